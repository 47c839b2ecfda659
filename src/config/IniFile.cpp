// Read-only profile files with the Windows profile rules.
#include "config/IniFile.h"

#include <cstdlib>
#include <limits>

#include "platform/ByteOrderMark.h"
#include "platform/Env.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace kvl {
namespace {

// The file's bytes as UTF-8 text: a byte-order mark chooses UTF-8 or UTF-16LE,
// anything else is in the machine's ANSI code page.
std::string DecodeProfileText(const std::string& bytes) {
  // A byte-order mark decides the encoding first; only bytes without one go through the machine's
  // ANSI conversion.
  if (std::optional<std::string> marked = DecodeByteOrderMark(bytes)) return *std::move(marked);
  try {
    return FromAnsi(bytes);
  } catch (const std::exception&) {
    // When the default conversion throws, the bytes are converted as code page 437 instead, so a
    // file still reads as text rather than failing.
    return FromAnsi(bytes, 437);  // a code page iconv does not know: one byte, one character
  }
}

std::string Unquoted(std::string value) {
  // Only a matching pair is removed: "abc" loses its quotes, "abc' is kept as it is, a lone quote
  // character stays, and "" becomes an empty value.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::string bytes;
  // An empty name or a failed read leaves sections_ empty, so every read gives its default;
  // problem_ is handed to the reader to record why.
  if (!fileName_.empty() &&
      Env::Default().ReadRegularFile(fileName_, Env::kReadFileLimit, bytes, problem_)) {
    Parse(DecodeProfileText(bytes));
  }
}

TIniFile::NameIndex TIniFile::NewIndex() const {
  // Every index gets a copy of the same shared counter, so NamesCompared() sums comparisons made
  // in the section index and in all key indexes.
  return NameIndex(0, std::hash<std::string>(), CountedEqual{namesCompared_});
}

void TIniFile::Parse(std::string_view text) {
  Section* current = nullptr;
  for (const std::string& rawLine : SplitLines(text)) {
    const std::string line = Trim(rawLine);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      std::string name =
          Trim(close == std::string::npos ? line.substr(1) : line.substr(1, close - 1));
      // A repeated section continues the first one.
      const auto [at, added] = sectionIndex_.try_emplace(UpperCase(name), sections_.size());
      if (added) sections_.push_back(Section{std::move(name), {}, NewIndex()});
      // The pointer is taken only after push_back, because push_back may move the sections; it is
      // reassigned here before any later push_back.
      current = &sections_[at->second];
      continue;
    }
    if (current == nullptr) continue;  // lines before the first section belong to none
    const size_t equals = line.find('=');
    // A line without "=" keeps no value, so ValueExists finds it but ReadString gives the default.
    // A value is trimmed before unquoting, so blanks inside quotes stay: k=" a " gives " a ".
    Entry entry = equals == std::string::npos ? Entry{line, std::nullopt}
                                              : Entry{Trim(line.substr(0, equals)),
                                                      Unquoted(Trim(line.substr(equals + 1)))};
    // The first of duplicate keys wins.
    current->firstEntry.try_emplace(UpperCase(entry.key), current->entries.size());
    current->entries.push_back(std::move(entry));
  }
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
  const auto found = sectionIndex_.find(UpperCase(name));
  return found == sectionIndex_.end() ? nullptr : &sections_[found->second];
}

const TIniFile::Entry* TIniFile::FindEntry(const Section& section, std::string_view key) const {
  const auto found = section.firstEntry.find(UpperCase(key));
  return found == section.firstEntry.end() ? nullptr : &section.entries[found->second];
}

const TIniFile::Entry* TIniFile::FindEntry(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  return found == nullptr ? nullptr : FindEntry(*found, key);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  const Entry* entry = FindEntry(section, key);
  // A missing key and a key without "=" both give the default, but "k=" gives "".
  if (entry == nullptr || !entry->value) return std::string(defaultValue);
  return *entry->value;
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  const std::string text = Trim(ReadString(section, key, ""));
  if (text.empty()) return defaultValue;
  // Exactly "0x" is not taken as hexadecimal: it is parsed as decimal, stops at 'x' and gives the
  // default.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = std::string_view(text).substr(hex ? 2 : 0);
  if (hex && (digits[0] == '-' || digits[0] == '+')) return defaultValue;
  const NumberPrefix<long long> number = IntegerPrefix(digits, hex ? 16 : 10);
  // The digits must fill the whole text: "12ab" gives the default, not 12.
  if (number.used == 0 || number.used != digits.size() || number.outOfRange) return defaultValue;
  const long long value = number.value;
  if (hex) {
    // Hexadecimal text is a 32-bit pattern: 0xFFFFFFFF is -1.
    if (value > 0xFFFFFFFFLL) return defaultValue;
    return static_cast<int>(static_cast<uint32_t>(value));
  }
  // Decimal text outside int, such as "3000000000", gives the default rather than wrapping.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return defaultValue;
  }
  return static_cast<int>(value);
}

bool TIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindEntry(section, key) != nullptr;
}

void TIniFile::ReadSection(std::string_view section, TStringList& keys) const {
  keys.Clear();
  if (const Section* found = FindSection(section)) {
    for (const Entry& entry : found->entries) keys.Add(entry.key);
  }
}

void TIniFile::ReadSections(TStringList& sections) const {
  sections.Clear();
  for (const Section& section : sections_) sections.Add(section.name);
}

void TIniFile::ReadSectionValues(std::string_view section, TStringList& lines) const {
  lines.Clear();
  if (const Section* found = FindSection(section)) {
    for (const Entry& entry : found->entries) {
      // Each line, duplicates included, shows the first entry's value: "a=1" then "a=2" lists
      // "a=1" twice. The look-up always finds an entry because Parse indexed every key. A key-only
      // line shows "key=".
      const Entry* first = FindEntry(*found, entry.key);
      lines.Add(entry.key + "=" + first->value.value_or(""));
    }
  }
}

}  // namespace kvl
