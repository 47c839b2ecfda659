// String lists, as the class library has them: an ordered list of lines, with
// name=value access for lists of settings (SysInfo, caches).
//
// Contract:
// - Text() joins the lines, each followed by CR LF; SetText splits at CR LF, CR
//   or LF (a final line break does not make an empty last line).
// - A line "name=value" has the name before the first "="; names are compared
//   without regard to case. Value() of a missing name is "". SetValue replaces
//   the value of the first line with that name, adds a line when there is none,
//   and removes the line when the value is empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvl {

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](int index) const { return lines_.at(index); }
  std::string& operator[](int index) { return lines_.at(index); }
  const std::vector<std::string>& Lines() const { return lines_; }

  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Insert(int index, std::string line);
  void Delete(int index);
  void Clear() { lines_.clear(); }
  void Assign(const TStringList& other) { lines_ = other.lines_; }

  std::string Text() const;
  void SetText(std::string_view text);

  int IndexOf(std::string_view line) const;  // exact match; -1 when absent
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOfName(std::string_view name) const;
  std::string Value(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);

 private:
  std::vector<std::string> lines_;
};

// Splits a text into lines at CR LF, CR or LF, as SetText does.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace kvl
