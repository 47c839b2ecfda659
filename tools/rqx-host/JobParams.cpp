// The --job-params reader of rqx-host (JobParams.h).
#include "JobParams.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace kvl::host {
namespace {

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

}  // namespace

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

}  // namespace kvl::host
