// Values from the data, the run or the options as rqx-host prints them for a
// person on a terminal: control characters are shown escaped (ShownName of
// platform/SafeFile.h: "\n", "\t", "\x1B", "\u009B"), so that no value can move
// the cursor, retitle or clear the terminal, or start a line of its own that
// looks like the host's.
//
// Contract:
// - Shown(text): every control character escaped; all else as it is.
// - ShownLine(text): a text of several lines (an engine's message) on one
//   line: each CR and LF a blank, every other control character escaped.
#pragma once

#include <string>
#include <string_view>

namespace kvl::host {

std::string Shown(std::string_view text);
std::string ShownLine(std::string_view text);

}  // namespace kvl::host
