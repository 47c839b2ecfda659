// String lists.
#include "platform/StringList.h"

#include "platform/Text.h"

namespace kvl {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // A line ends at CR or at LF; the text before the break is kept without the break.
      lines.emplace_back(text.substr(start, i - start));
      // The LF of a CR LF is skipped, so "a\r\nb" gives "a" and "b", while "a\n\rb" gives "a", ""
      // and "b".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // A last line with no break is added; "a\n" gives just "a", and "" gives no lines.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

void TStringList::Insert(int index, std::string line) {
  // The index is not checked here; it must be from 0 to Count().
  lines_.insert(lines_.begin() + index, std::move(line));
}

// The index must be below Count().
void TStringList::Delete(int index) { lines_.erase(lines_.begin() + index); }

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    // Every line, the last one too, gets CR LF, so {"a"} gives "a\r\n" and SetText of that gives
    // {"a"} back.
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(std::string_view text) { lines_ = SplitLines(text); }

int TStringList::IndexOf(std::string_view line) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i] == line) return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& line = lines_.at(index);
  const size_t eq = line.find('=');
  // The name ends at the first "=": "a=b=c" has the name "a" and the value "b=c"; a line without
  // "=" gives "" for both.
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& line = lines_.at(index);
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const size_t eq = lines_[i].find('=');
    // Only lines that hold "=" are compared, and the first match wins.
    if (eq != std::string::npos && SameText(std::string_view(lines_[i]).substr(0, eq), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TStringList::Value(std::string_view name) const {
  const int i = IndexOfName(name);
  // A missing name and an empty value both give "".
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  // An empty value removes only the first line of that name; later ones stay.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  if (i >= 0) {
    // The whole line is replaced, so the name takes the caller's spelling: setting "KEY" on
    // "Key=1" gives "KEY=2".
    lines_[i] = std::move(line);
  } else {
    lines_.push_back(std::move(line));
  }
}

}  // namespace kvl
