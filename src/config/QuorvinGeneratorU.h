// Password scrambling of the configuration files and the alert logs, the
// diagnostics written outside a batch run's own log.
//
// Alert logs are append-only files of time-stamped lines in the machine's ANSI
// code page, lines ended by CR LF, in a folder "Log" that is created when missing.
// Writers never raise: they report whether the line was written.
// - General log: <GetAlertLogRoot()>/Log/Alert_QuorvinGenerator_YYYYMMDD.log,
//   lines "[" + default date-time text + "] " + text.
// - Named log: <base>/Log/Alert_<name>_<period stamp>[.log], lines
//   "[" + "yyyy/mm/dd hh:nn:ss:zzz" + "] " + text; the stamp is YYYYMM for period
//   "M" (kAlertPeriodMonth), YYYY for "Y" (kAlertPeriodYear), YYYYMMDD otherwise;
//   ".log" is not added to a name with a dot.
//
// Scrambling works on the bytes of the text in the ANSI code page: byte i (from 1)
// is rotated right by i mod 8 and written as two upper-case hex digits.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace kvl {

// Stands for an empty password in a scrambled value.
inline constexpr std::string_view kEmptyPasswordMarker = "KV_Say_NoPassWord_ThePassWordIsEmpty";
// The result of unscrambling a malformed value.
inline constexpr std::string_view kPasswordError = "KV_Say_Password_Error";

std::string EncodeSQLSa(std::string_view password);
// An empty or one-digit text gives ""; a pair that is no hex number gives
// kPasswordError and leaves one entry in the general alert log.
std::string DecodeSQLSa(std::string_view scrambled);

// The base folder of the general alert log, never empty: registry "ClientPath",
// else "ServerPath" (key Software\KVL\Velmora), else the temporary folder, else /tmp.
std::string GetAlertLogRoot();
// Appends one line to the general alert log; false when it could not be written.
bool WriteAlertLog(std::string_view text);
// Writes the header, the exception's details (EDBEngineError entries, EOSError,
// EInOutError, any other exception) and the programmer's message to the general
// alert log, one WriteAlertLog call per line. `error` may be null.
void LogException(const std::exception* error, std::string_view title,
                  std::string_view programmerMessage);

// The periods of a named alert log: one file a day, a month or a year. Any other
// period text is taken as a day.
inline constexpr const char* kAlertPeriodDay = "D";
inline constexpr const char* kAlertPeriodMonth = "M";
inline constexpr const char* kAlertPeriodYear = "Y";

// The named alert log's file name (without folder) for a name, a period and a day.
std::string NamedAlertLogFileName(std::string_view name, std::string_view period, TDateTime now);
// Appends one line to the named alert log under baseFolder + "Log/"; false when it
// could not be written. WriteNamedAlertLog passes the host program's folder.
bool WriteNamedAlertLogTo(std::string_view baseFolder, std::string_view name, std::string_view text,
                          std::string_view period);

// Appends text + CR LF, converted to the ANSI code page, to folder/fileName,
// creating the folder with its parents when missing; false on any failure.
bool AppendAlertLine(std::string_view folder, std::string_view fileName, std::string_view text);

}  // namespace kvl
