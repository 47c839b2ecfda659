// The ODBC engine's connection strings and how it is opened; see OdbcEngine.h.
#include "data/OdbcEngine.h"

#include "data/OdbcConnection.h"
#include "platform/Text.h"

namespace kvl {

namespace {

// A value of the connection string, in braces when it needs them.
std::string Braced(const std::string& value) {
  const bool plain = value.find_first_of(";{}") == std::string::npos && Trim(value) == value;
  if (plain) return value;
  std::string out = "{";
  for (char c : value) out += c == '}' ? std::string("}}") : std::string(1, c);
  return out + "}";
}

}  // namespace

std::string OdbcConnectionString(const ConnectionSettings& settings, const std::string& driver) {
  std::string text;
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) text += std::string(key) + "=" + Braced(value) + ";";
  };
  const std::string& source = settings.dataSource;
  if (IsOdbcDataSource(source)) {
    add("DSN", source.substr(kOdbcDataSourcePrefix.size()));
    add("UID", settings.userId);
    add("PWD", settings.password);
    return text;
  }
  std::string host = Trim(source), port = "1433";
  const size_t comma = host.find(',');
  if (comma != std::string::npos) {
    port = Trim(host.substr(comma + 1));
    host = Trim(host.substr(0, comma));
  }
  add("DRIVER", driver);
  add("SERVER", host);
  // With an instance name the server's browser service tells the port.
  if (host.find('\\') == std::string::npos || comma != std::string::npos) add("PORT", port);
  add("DATABASE", settings.initialCatalog);
  add("UID", settings.userId);
  add("PWD", settings.password);
  return text + "TDS_Version=7.4;ClientCharset=UTF-8;";
}

std::unique_ptr<DbEngine> OpenOdbcEngine(const ConnectionSettings& settings,
                                         const OdbcOptions& options) {
  return std::make_unique<OdbcConnection>(settings, options);
}

}  // namespace kvl
