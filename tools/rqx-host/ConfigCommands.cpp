// rqx-host encode-password and show-config: the administrator's view of the
// server configuration.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "HostCommands.h"
#include "config/IniFile.h"
#include "config/MissingConfiguration.h"
#include "config/QuorvinGeneratorU.h"
#include "config/VelmoraINI.h"
#include "data/DbEngine.h"
#include "platform/Env.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kvl::host {
namespace {

// Turns the terminal's echo off while a password is typed; nothing when the
// standard input is no terminal.
class EchoOff {
 public:
  // Echo is turned off only when standard input is a terminal whose settings could be read, and
  // active_ records whether the change actually took effect, so the destructor touches the
  // terminal only in that case.
  EchoOff() {
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
  }
  // The saved settings are put back at once; the newline goes to standard error because the Enter
  // that ended the password was not echoed, and later output would otherwise continue the prompt's
  // line.
  ~EchoOff() {
    if (active_) {
      ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
      std::fputc('\n', stderr);
    }
  }
  // Copying is deleted because two objects holding the same saved_ would each restore the terminal
  // when destroyed.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// Only the state of the password is shown: empty, the kPasswordError value, or eight asterisks
// whatever its length.
std::string MaskedPassword(const std::string& password) {
  if (password.empty()) return "(empty)";
  if (password == kPasswordError) return "(not valid scrambled text)";
  return "********";
}

// An empty or null cell reads as an empty text; ini.Loaded() is not tested here, and
// ShowConfigCommand reaches PrintSettings only after that test.
std::string Setting(const TVelmoraIniS& ini, int row, int column) {
  const Variant& value = ini.DBSettings.At(row, column);
  return value.IsEmptyOrNull() ? std::string() : value.ToString();
}

// The time-out a connection attempt of a run uses, and where it comes from.
std::string ConnectTimeoutText(const TVelmoraIniS& ini) {
  const std::string configured = Setting(ini, dbMain, dbConnectTimeOut);
  // Read as the connection string's Connect Timeout is read.
  const int seconds = static_cast<int>(std::clamp<long long>(IntegerPrefix(configured).value,
                                                             std::numeric_limits<int>::min(),
                                                             std::numeric_limits<int>::max()));
  // Example: MainConnectionTimeOut "0" gives seconds 0, and when EffectiveConnectTimeout returns a
  // different value the text becomes "N s (the limit; MainConnectionTimeOut=0 sets none)"; a
  // configured value it keeps is credited to MainConnectionTimeOut.
  const int effective = EffectiveConnectTimeout(seconds);
  std::string text = std::to_string(effective) + " s (";
  if (effective == seconds) {
    text += "MainConnectionTimeOut";
  } else {
    text += "the limit; MainConnectionTimeOut=" + configured +
            (seconds > 0 ? " is not shorter" : " sets none");
  }
  // The note is chosen by the server name alone, so it appears whenever that setting selects
  // embedded SQLite.
  const std::string server = Setting(ini, dbMain, dbServerName);
  if (IsSqliteDataSource(server)) text += "; embedded SQLite does not wait";
  return text + ")";
}

void PrintSettings(const TVelmoraIniS& ini) {
  // With unscrambled set, type, database and the server-name column are added, labelled server for
  // the main row and driver for any other; only the temporary-database row adds its two time-outs.
  const auto row = [&ini](const char* title, int r, bool unscrambled) {
    std::cout << "  " << title << ": alias=" << Setting(ini, r, dbAlias)
              << ", user=" << Setting(ini, r, dbUserName)
              << ", password=" << MaskedPassword(Setting(ini, r, dbPassword));
    if (unscrambled) {
      std::cout << ", type=" << Setting(ini, r, dbType) << ", database=" << Setting(ini, r, dbName)
                << (r == dbMain ? ", server=" : ", driver=") << Setting(ini, r, dbServerName);
    }
    if (r == dbTemp) {
      std::cout << ", connect time-out=" << Setting(ini, r, dbConnectTimeOut)
                << ", command time-out=" << Setting(ini, r, dbCommandTimeOut);
    }
    std::cout << "\n";
  };
  std::cout << "Database settings:\n";
  row("main", dbMain, true);
  std::cout << "  connection time-out: " << ConnectTimeoutText(ini) << "\n";
  // Read from the file as the configuration always was, but nothing a run does
  // depends on them.
  std::cout << "Legacy settings (read, not used by a run):\n"
            << "  main command time-out: " << Setting(ini, dbMain, dbCommandTimeOut) << "\n";
  row("temporary database", dbTemp, true);
  // The password-control row has no alias or password columns, so its cells 0 to 3 are printed by
  // position.
  std::cout << "  password control: host=" << Setting(ini, dbPasswordCtrl, 0)
            << ", server port=" << Setting(ini, dbPasswordCtrl, 1)
            << ", client socket port=" << Setting(ini, dbPasswordCtrl, 2)
            << ", code order=" << Setting(ini, dbPasswordCtrl, 3) << "\n";
  // The EDI row passes unscrambled as false: only alias, user and the masked password are shown.
  row("EDI database", dbEDI, false);
  std::cout << "  support call-back: " << (ini.SupportCallBack ? "yes" : "no") << "\n"
            << "  system control address: " << ini.SystemControlAddress << "\n"
            << "  other system control address: " << ini.OtherSystemControlAddress << "\n";
}

}  // namespace

// Both an unknown file name and a named file that does not exist give "", so a missing profile
// reads as no log folder rather than an error.
std::string ConfiguredLogFolder(const TVelmoraIniS& ini) {
  if (ini.IniFileName.empty() || !FileExists(ini.IniFileName)) return "";
  return ConfiguredBatchLogFolder(ini.IniFileName);
}

int EncodePasswordCommand() {
  std::string password;
  {
    // EchoOff is scoped to this block so echo is restored, and its newline written, before the
    // scrambled form is printed.
    const EchoOff echoOff;
    // The prompt appears only on a terminal and on standard error, so standard output carries
    // nothing but the scrambled text.
    if (::isatty(STDIN_FILENO)) std::fputs("Password: ", stderr);
    std::getline(std::cin, password);
  }
  // A carriage return left by CRLF input is dropped so it is not scrambled into the password; an
  // empty line is still encoded and the status is 0.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  std::cout << EncodeSQLSa(password) << "\n";
  return 0;
}

int ShowConfigCommand() {
  try {
    TVelmoraIniS ini;
    std::cout << "Registry file: " << RegistryFilePath() << "\n";
    // A missing registry key is reported but the remaining fields are still printed.
    if (!ini.ErrorCode.empty()) {
      std::cout << "Error code: " << ini.ErrorCode << " (registry key HKEY_LOCAL_MACHINE\\"
                << kVelmoraRegistryKey << " not found)\n";
    }
    std::cout << "Server folder: " << ini.ServerPath << "\n"
              << "Profile type: " << ini.ProfileType << ", user: " << ini.ProfileUser << "\n"
              << "Profile folder: " << ini.ProfileFolder << "\n"
              << "Configuration file: " << ini.IniFileName
              << (ini.IniFileName.empty() || FileExists(ini.IniFileName)
                      ? ""
                      : " (missing: every setting is its default)")
              << "\n";
    std::cout << "Code pages: system " << ini.SystemCodePage << ", interface " << ini.UICodePage
              << ", database " << ini.DBCodePage << "\n"
              << "Conversion modes: interface " << int{ini.UIConvertMode} << ", database "
              << int{ini.DBConvertMode} << "\n";
    // missing is computed before the Loaded test so the load-failure message can say what is
    // absent.
    const std::string missing = MissingConfiguration(ini);
    if (!ini.Loaded()) {
      std::cerr << "rqx-host show-config: the server configuration could not be loaded: " << missing
                << "\n";
      return 1;
    }
    std::cout << "Version: " << ini.Version << "\n"
              << "Module folders:\n";
    for (const std::string& folder : ini.WorkDLLPaths.Lines()) std::cout << "  " << folder << "\n";
    std::cout << "Database kind: " << int{ini.DBKind} << "\n";
    PrintSettings(ini);
    // A copy carries the masked password into the printed connection string; an empty or invalid
    // password is left as it is, so the string shows that state.
    TVelmoraIniS masked = ini;
    const std::string password = Setting(ini, dbMain, dbPassword);
    if (!password.empty() && password != kPasswordError) {
      masked.DBSettings.At(dbMain, dbPassword) = "********";
    }
    std::cout << "Connection string: " << masked.GetConnectionString() << "\n";
    // The engine is described from the unmasked connection string; a malformed one raises
    // EDatabaseError, which becomes one line while the rest still prints.
    try {
      std::cout << "Engine: "
                << DescribeEngine(ParseConnectionString(ini.GetConnectionString()),
                                  ReadRunSettings(Env::Default()))
                << "\n";
    } catch (const EDatabaseError& error) {
      std::cout << "Engine: none, the connection string is malformed: " << error.what() << "\n";
    }
    const std::string logFolder = ConfiguredLogFolder(ini);
    std::cout << "Log folder: "
              << (logFolder.empty() ? "(none: no BATCHPath in [BATCH Setting]; runs write no log)"
                                    : logFolder)
              << "\n";
    // The status is 1 when a run could not connect, but only after everything has been printed.
    if (!missing.empty()) {
      std::cerr << "rqx-host show-config: a run cannot connect: " << missing << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "rqx-host show-config: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace kvl::host
