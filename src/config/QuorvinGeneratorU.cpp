// Password scrambling and the alert logs.
#include "config/QuorvinGeneratorU.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <typeinfo>

#include "config/VelmoraINI.h"
#include "data/KvADO.h"
#include "platform/Env.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kvl {
namespace {

constexpr std::string_view kDashes = "----------------------------------";

uint8_t RotateRight(uint8_t byte, unsigned places) {
  // Places above 7 wrap around; for example, RotateRight(0x01, 1) is 0x80.
  places %= 8;
  if (places == 0) return byte;
  return static_cast<uint8_t>((byte >> places) | (byte << (8 - places)));
}

uint8_t RotateLeft(uint8_t byte, unsigned places) {
  // A left rotation by p equals a right rotation by (8 - p) mod 8: left by 3 is right by 5, and
  // left by 0 stays 0.
  return RotateRight(byte, (8 - places % 8) % 8);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%.2d" of the C library: at least two digits, zero-padded.
std::string TwoDigits(int n) {
  char buffer[16];
  // For example, 7 gives "07" and 12 gives "12".
  std::snprintf(buffer, sizeof buffer, "%.2d", n);
  return buffer;
}

std::string ClassNameOf(const std::exception& error) {
  // The library's own exceptions report their ClassName; other types give the demangled typeid
  // name, or the raw name when demangling fails. The buffer comes from malloc, hence std::free.
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->ClassName();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : typeid(error).name();
}

}  // namespace

std::string EncodeSQLSa(std::string_view password) {
  // An empty password is scrambled as kEmptyPasswordMarker, so the result is never empty.
  const std::string bytes = ToAnsi(password.empty() ? kEmptyPasswordMarker : password);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string scrambled;
  scrambled.reserve(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Byte i is rotated right by (i + 1) mod 8, so the eighth byte is unchanged and the ninth
    // rotates by 1 again. Each byte then gives two upper-case hex digits: 0x41 rotated by 1 is
    // 0xA0, written "A0".
    const uint8_t byte = RotateRight(static_cast<uint8_t>(bytes[i]), (i + 1) % 8);
    scrambled += kHex[byte >> 4];
    scrambled += kHex[byte & 0x0F];
  }
  return scrambled;
}

std::string DecodeSQLSa(std::string_view scrambled) {
  std::string bytes;
  // k counts pairs from 1, matching i + 1 in EncodeSQLSa, so rotating left by k mod 8 undoes the
  // scramble. An odd trailing character is ignored.
  for (size_t k = 1; scrambled.size() >= 2 * k; ++k) {
    const int high = HexDigit(scrambled[2 * k - 2]);
    const int low = HexDigit(scrambled[2 * k - 1]);
    if (high < 0 || low < 0) {
      // A pair that is not hex is logged, and kPasswordError is returned instead of throwing; the
      // log title is the scrambled form of the function name.
      const EConvertError error("'" + std::string(scrambled.substr(2 * k - 2, 2)) +
                                "' is not a valid hexadecimal byte");
      LogException(&error, EncodeSQLSa("DecodeSQLSa"), "解析 Sa 时发生错误!");
      return std::string(kPasswordError);
    }
    bytes += static_cast<char>(RotateLeft(static_cast<uint8_t>(high * 16 + low), k % 8));
  }
  // The marker decodes back to the empty password, reversing EncodeSQLSa.
  if (bytes == kEmptyPasswordMarker) return "";
  return FromAnsi(bytes);
}

std::string GetAlertLogRoot() {
  std::string root;
  try {
    TRegistry registry(RootKey::LocalMachine);
    // ClientPath is tried before ServerPath, then the temp folder; any exception clears the root,
    // so "/tmp" is used.
    if (registry.OpenKeyReadOnly(kVelmoraRegistryKey)) {
      root = registry.ReadString("ClientPath");
      if (root.empty()) root = registry.ReadString("ServerPath");
    }
    if (root.empty()) root = TempFolder();
  } catch (const std::exception&) {
    root.clear();
  }
  return root.empty() ? "/tmp" : root;
}

bool AppendAlertLine(std::string_view folder, std::string_view fileName, std::string_view text) {
  try {
    // A Windows folder does not exist here; creating it would make a relative folder.
    if (folder.empty() || IsWindowsAbsolute(folder)) return false;
    const std::string linuxFolder = ToLinuxSeparators(folder);
    Env& env = Env::Default();
    // Missing folders are created, including parents; if that fails, the line is not written and
    // false is returned.
    if (!env.DirectoryExists(linuxFolder) && !env.CreateDirectories(linuxFolder)) return false;
    // Each line is appended in ANSI with a CRLF ending.
    const std::string bytes = ToAnsi(text) + "\r\n";
    return env.AppendToFile(IncludeTrailingPathDelimiter(linuxFolder) + std::string(fileName),
                            bytes);
  } catch (const std::exception&) {
    return false;
  }
}

bool WriteAlertLog(std::string_view text) {
  try {
    const std::string root = GetAlertLogRoot();
    // A Windows root cannot be a folder here, so nothing is logged.
    if (IsWindowsAbsolute(root)) return false;
    const std::string folder = IncludeTrailingPathDelimiter(ToLinuxSeparators(root)) + "Log";
    const TDateTime now = Now();
    const std::string line = "[" + DefaultDateTimeText(now) + "] " + std::string(text);
    return AppendAlertLine(
        folder, "Alert_QuorvinGenerator_" + FormatDateTime("yyyymmdd", now) + ".log", line);
  } catch (const std::exception&) {
    return false;
  }
}

void LogException(const std::exception* error, std::string_view title,
                  std::string_view programmerMessage) {
  // A blank title gives a separator of dashes only.
  if (Trim(title).empty()) {
    WriteAlertLog(std::string(kDashes) + std::string(kDashes));
  } else {
    WriteAlertLog(std::string(kDashes) + " on " + std::string(title) + " " + std::string(kDashes));
  }
  if (error != nullptr) {
    WriteAlertLog("讯息信息:");
    int count = 0;
    // count is raised before the line is written, so the first error is numbered "01", and the
    // total line repeats the last number.
    const auto entryLine = [&count](std::string_view kind, int code, const std::string& message) {
      ++count;
      WriteAlertLog(std::string(kind) + " Error " + TwoDigits(count) +
                    ": Code: " + std::to_string(code) + ", Message: " + message);
    };
    // A database error writes one line per entry (a count of 0 when it has none); OS and I/O
    // errors write one line; any other exception writes a single combined line counted as 1.
    if (const auto* db = dynamic_cast<const EDBEngineError*>(error)) {
      for (const DBErrorEntry& entry : db->Entries()) {
        entryLine("EDBEngineError", entry.code, entry.message);
      }
    } else if (const auto* os = dynamic_cast<const EOSError*>(error)) {
      entryLine("EWin32Error", os->Code(), os->Message());
    } else if (const auto* io = dynamic_cast<const EInOutError*>(error)) {
      entryLine("EInOutError", io->Code(), io->Message());
    } else {
      count = 1;
      WriteAlertLog("Exception is " + ClassNameOf(*error) + "\r\nMessage " + TwoDigits(1) + ": " +
                    error->what());
    }
    WriteAlertLog("ErrorMessage Count: " + std::to_string(count));
  }
  if (!Trim(programmerMessage).empty()) {
    WriteAlertLog("Programer Message: " + std::string(programmerMessage));
  }
}

std::string NamedAlertLogFileName(std::string_view name, std::string_view period, TDateTime now) {
  std::string stamp;
  // The period sets the stamp: month, year, or anything else gives a daily stamp.
  if (period == kAlertPeriodMonth) {
    stamp = FormatDateTime("yyyymm", now);
  } else if (period == kAlertPeriodYear) {
    stamp = FormatDateTime("yyyy", now);
  } else {
    stamp = FormatDateTime("yyyymmdd", now);
  }
  std::string fileName = "Alert_" + std::string(name) + "_" + stamp;
  // ".log" is added only when the name has no dot: "Job" gives "Alert_Job_<stamp>.log", while
  // "Job.txt" gives "Alert_Job.txt_<stamp>".
  if (name.find('.') == std::string_view::npos) fileName += ".log";
  return fileName;
}

bool WriteNamedAlertLogTo(std::string_view baseFolder, std::string_view name, std::string_view text,
                          std::string_view period) {
  try {
    // Unlike WriteAlertLog, the base folder comes from the caller, and the stamp includes
    // milliseconds.
    if (baseFolder.empty() || IsWindowsAbsolute(baseFolder)) return false;
    const TDateTime now = Now();
    const std::string folder = IncludeTrailingPathDelimiter(ToLinuxSeparators(baseFolder)) + "Log";
    const std::string line =
        "[" + FormatDateTime("yyyy/mm/dd hh:nn:ss:zzz", now) + "] " + std::string(text);
    return AppendAlertLine(folder, NamedAlertLogFileName(name, period, now), line);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kvl
