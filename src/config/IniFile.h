// Read-only profile (INI) files with the Windows profile rules:
// - "[Section]" lines open a section; "key=value" lines belong to the last
//   opened section; lines starting with ";" are comments; other lines are kept
//   as keys without a value (ReadString then gives the default).
// - Section and key names match without regard to case; blanks around section
//   names, keys and values are trimmed; one pair of enclosing quotes (" or ') is
//   removed from a value; the first of duplicate keys wins (a repeated section
//   continues the first one).
// - The file is read once, at construction, and decoded from the machine's ANSI
//   code page (bytes invalid there become "?"); a UTF-8 or UTF-16LE byte-order
//   mark selects that encoding instead. A missing or unreadable file is an empty
//   file: every read gives its default. Nothing is ever written.
// - Problem(): why the file could not be read, naming it ("" when it was read
//   or is missing): a file larger than Env::kReadFileLimit bytes is "<file> is
//   larger than 67108864 bytes", a FIFO or a folder is named as such.
// - Reading takes time in proportion to the file's size, and each look-up a
//   constant time, however many sections and keys the file holds.
//   NamesCompared() counts the names compared so far, for tests that guard
//   that growth.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/StringList.h"

namespace kvl {

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }
  const std::string& Problem() const { return problem_; }
  size_t NamesCompared() const { return *namesCompared_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // Decimal text, or hexadecimal after "0x"; text that is no number gives the default.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // The key names of a section, in file order (duplicates included).
  void ReadSection(std::string_view section, TStringList& keys) const;
  // The section names, in file order.
  void ReadSections(TStringList& sections) const;
  // "key=value" for every key of a section, in file order; the value is that of
  // the first line with the key.
  void ReadSectionValues(std::string_view section, TStringList& lines) const;

 private:
  struct Entry {
    std::string key;
    std::optional<std::string> value;
  };
  // Names upper-cased, so that they match without regard to case, counted as
  // they are compared.
  struct CountedEqual {
    std::shared_ptr<size_t> count;
    bool operator()(const std::string& a, const std::string& b) const {
      ++*count;
      return a == b;
    }
  };
  using NameIndex = std::unordered_map<std::string, size_t, std::hash<std::string>, CountedEqual>;
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    NameIndex firstEntry;  // the first entry of each key
  };

  NameIndex NewIndex() const;
  const Section* FindSection(std::string_view name) const;
  const Entry* FindEntry(const Section& section, std::string_view key) const;
  const Entry* FindEntry(std::string_view section, std::string_view key) const;
  void Parse(std::string_view text);

  std::string fileName_;
  std::string problem_;
  std::shared_ptr<size_t> namesCompared_ = std::make_shared<size_t>(0);
  std::vector<Section> sections_;
  NameIndex sectionIndex_ = NewIndex();
};

}  // namespace kvl
