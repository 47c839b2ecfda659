// GUIDs: a new random (version 4) identifier in its standard text form without
// braces: 8-4-4-4-12 upper-case hexadecimal digits (36 characters).
#pragma once

#include <optional>
#include <string>

namespace kvl {

// The text of a new GUID; nullopt when the system's random source fails.
std::optional<std::string> CreateGuidText();

}  // namespace kvl
