// rqx-host run LIBRARY [--queue-id Q] [--company C] [--user U] [--connection DB]
//                      [--run-tag T] [--job-params JSON]
//
// Loads a job library, gets its controller from GetSvrController, runs it once
// with the six-element run parameter array and prints the result on two lines,
// "ResultCode: " and "ResultMessage: ". Exit status 0 when Execute returned, 1
// when it raised (its message on standard error), 2 for a usage error or a
// library that cannot be loaded or has no GetSvrController.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "HostCommands.h"
#include "TerminalProgress.h"
#include "kvl/SvrController.h"
#include "kvl/Variant.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

namespace kvl::host {
namespace {

constexpr const char* kDefaultJobParams = R"(["", "", "", "Y", ""])";
constexpr int kUsageError = 2;

// A command line that cannot be used; the text says what is wrong with it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunOptions {
  std::string library;
  std::string queueId;
  std::string company;
  std::string user;
  std::string connection;
  std::string runTag;
  std::string jobParams = kDefaultJobParams;
};

RunOptions ParseRunOptions(int argc, char** argv) {
  RunOptions options;
  const std::map<std::string, std::string RunOptions::*> valueOptions = {
      {"--queue-id", &RunOptions::queueId}, {"--company", &RunOptions::company},
      {"--user", &RunOptions::user},        {"--connection", &RunOptions::connection},
      {"--run-tag", &RunOptions::runTag},   {"--job-params", &RunOptions::jobParams},
  };
  bool haveLibrary = false;
  for (int i = 0; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--", 0) != 0) {
      if (haveLibrary) throw UsageError("more than one library given: '" + argument + "'");
      options.library = argument;
      haveLibrary = true;
      continue;
    }
    std::string value;
    bool haveValue = false;
    if (const size_t equals = argument.find('='); equals != std::string::npos) {
      value = argument.substr(equals + 1);
      argument.resize(equals);
      haveValue = true;
    }
    const auto option = valueOptions.find(argument);
    if (option == valueOptions.end()) throw UsageError("unknown option '" + argument + "'");
    if (!haveValue) {
      if (i + 1 >= argc) throw UsageError("option '" + argument + "' needs a value");
      value = argv[++i];
    }
    options.*(option->second) = value;
  }
  if (!haveLibrary || options.library.empty()) throw UsageError("no LIBRARY given");
  return options;
}

// A marked range or list: element 0 is the one-character marker text.
Variant MarkedArray(char marker, const nlohmann::json& items, const char* key);

Variant JsonToVariant(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return Variant::Null();
    case nlohmann::json::value_t::boolean:
      return Variant(value.get<bool>());
    case nlohmann::json::value_t::string:
      return Variant(value.get<std::string>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        throw UsageError("job parameter " + value.dump() + " is too large for an integer");
      }
      const int64_t number = value.get<int64_t>();
      if (number >= INT32_MIN && number <= INT32_MAX) return Variant(static_cast<int>(number));
      return Variant(number);
    }
    case nlohmann::json::value_t::number_float:
      return Variant(value.get<double>());
    case nlohmann::json::value_t::array: {
      std::vector<Variant> elements;
      for (const auto& item : value) elements.push_back(JsonToVariant(item));
      return Variant::ArrayOf(std::move(elements));
    }
    case nlohmann::json::value_t::object:
      if (value.size() == 1 && value.contains("range")) {
        const auto& items = value.at("range");
        if (!items.is_array() || items.size() != 2) {
          throw UsageError("a range needs two values: " + value.dump());
        }
        return MarkedArray('\x04', items, "range");
      }
      if (value.size() == 1 && value.contains("list")) {
        return MarkedArray('\x05', value.at("list"), "list");
      }
      throw UsageError("job parameter " + value.dump() +
                       " is neither {\"range\": [lo, hi]} nor {\"list\": [...]}");
    default:
      throw UsageError("job parameter " + value.dump() + " has no variant form");
  }
}

Variant MarkedArray(char marker, const nlohmann::json& items, const char* key) {
  if (!items.is_array()) {
    throw UsageError(std::string("\"") + key + "\" needs an array, not " + items.dump());
  }
  std::vector<Variant> elements{Variant(std::string(1, marker))};
  for (const auto& item : items) elements.push_back(JsonToVariant(item));
  return Variant::ArrayOf(std::move(elements));
}

Variant ParseJobParams(const std::string& text) {
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    throw UsageError("--job-params is no JSON: " + std::string(error.what()));
  }
  if (!parsed.is_array()) throw UsageError("--job-params must be a JSON array: " + text);
  return JsonToVariant(parsed);
}

}  // namespace

int RunJobCommand(int argc, char** argv) {
  RunOptions options;
  Variant jobParams;
  try {
    options = ParseRunOptions(argc, argv);
    jobParams = ParseJobParams(options.jobParams);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "rqx-host run: %s\n", error.what());
    std::fprintf(stderr,
                 "usage: rqx-host run LIBRARY [--queue-id Q] [--company C] [--user U]\n"
                 "                [--connection DB] [--run-tag T] [--job-params JSON]\n");
    return kUsageError;
  }

  DynamicLibrary library = DynamicLibrary::Load(options.library);
  if (!library) {
    std::fprintf(stderr, "rqx-host run: cannot load library '%s': %s\n", options.library.c_str(),
                 library.Error().c_str());
    return kUsageError;
  }
  const auto getController = library.Function<GetSvrControllerProc>("GetSvrController");
  if (!getController) {
    std::fprintf(stderr, "rqx-host run: library '%s' does not export GetSvrController\n",
                 options.library.c_str());
    return kUsageError;
  }

  const Variant runParams =
      Variant::ArrayOf({Variant(options.queueId), Variant(options.company), Variant(options.user),
                        jobParams, Variant(options.connection), Variant(options.runTag)});
  int status = 0;
  std::string resultCode;
  std::string resultMessage;
  try {
    // The controller is freed before the library is unloaded.
    std::unique_ptr<TDLLBaseSvrController> controller(getController());
    try {
      ScopedTerminalProgress progress;
      controller->Execute(runParams);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "rqx-host run: %s\n", error.what());
      status = 1;
    }
    resultCode = Utf16ToUtf8(controller->GetResultCode());
    resultMessage = Utf16ToUtf8(controller->GetResultMessage());
  } catch (const std::exception& error) {  // GetSvrController itself failed
    std::fprintf(stderr, "rqx-host run: %s\n", error.what());
    status = 1;
  }
  std::cout << "ResultCode: " << resultCode << "\n"
            << "ResultMessage: " << resultMessage << std::endl;
  return status;
}

}  // namespace kvl::host
