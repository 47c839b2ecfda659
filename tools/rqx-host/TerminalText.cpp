// Values as rqx-host prints them on a terminal (TerminalText.h).
#include "TerminalText.h"

#include "platform/SafeFile.h"

namespace kvl::host {

std::string Shown(std::string_view text) {
  return ShownName(text);
}

std::string ShownLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return ShownName(line);
}

}  // namespace kvl::host
