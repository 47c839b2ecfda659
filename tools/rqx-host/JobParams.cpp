// The --job-params reader of rqx-host (JobParams.h).
#include "JobParams.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace kvl::host {
namespace {

// The entries a known job reads, by index.
struct KnownJob {
  const char* job;
  std::vector<const char*> entries;
};
const KnownJob kKnownJobs[] = {
    {"RQX40",
     {"not used", "start year-month", "customers", "log switch", "value for sibling jobs"}},
};

const KnownJob* FindJob(const std::string& job) {
  for (const KnownJob& known : kKnownJobs) {
    if (job == known.job) return &known;
  }
  return nullptr;
}

// "entry 2 (customers)" for a known job, "entry 2" otherwise.
std::string EntryLabel(const KnownJob* job, size_t index) {
  std::string label = "entry " + std::to_string(index);
  if (job != nullptr && index < job->entries.size()) {
    label += std::string(" (") + job->entries[index] + ")";
  }
  return label;
}

// Refuses arrays and objects nested too deep before the text is parsed: the
// parser and everything after it would recurse once per level.
void CheckNesting(const std::string& text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJobParamDepth) {
        throw UsageError("--job-params is nested more than " + std::to_string(kMaxJobParamDepth) +
                         " levels deep (arrays and objects within each other)");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

class Reader {
 public:
  explicit Reader(const KnownJob* job) : job_(job) {}

  Variant Entry(const nlohmann::json& value, size_t index) {
    label_ = EntryLabel(job_, index);
    // An entry that is a plain array is read by the condition helpers as a
    // range from its first element to its second.
    if (value.is_array() && value.size() >= 2) CheckRangeOrder(value);
    return ToVariant(value);
  }

 private:
  Variant ToVariant(const nlohmann::json& value) {
    switch (value.type()) {
      case nlohmann::json::value_t::null:
        return Variant::Null();
      case nlohmann::json::value_t::boolean:
        return Variant(value.get<bool>());
      case nlohmann::json::value_t::string:
        return Variant(Text(value));
      case nlohmann::json::value_t::number_integer:
      case nlohmann::json::value_t::number_unsigned: {
        if (value.is_number_unsigned() &&
            value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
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
        for (const auto& item : value) elements.push_back(ToVariant(item));
        return Variant::ArrayOf(std::move(elements));
      }
      case nlohmann::json::value_t::object:
        if (value.size() == 1 && value.contains("range")) {
          const auto& items = value.at("range");
          if (!items.is_array() || items.size() != 2) {
            throw UsageError("a range needs two values: " + value.dump());
          }
          CheckRangeOrder(items);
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

  // A text without control characters: a NUL would cut the statement it is
  // written into, and none belongs in a code, a month or a switch.
  std::string Text(const nlohmann::json& value) const {
    std::string text = value.get<std::string>();
    for (const char c : text) {
      const auto code = static_cast<unsigned char>(c);
      if (code >= 0x20 && code != 0x7F) continue;
      char hex[8];
      std::snprintf(hex, sizeof hex, "U+%04X", code);
      throw UsageError("job parameter " + label_ + " " + value.dump() +
                       " holds the control character " + hex);
    }
    return text;
  }

  void CheckRangeOrder(const nlohmann::json& items) {
    const nlohmann::json& low = items[0];
    const nlohmann::json& high = items[1];
    bool reversed = false;
    if (low.is_number() && high.is_number()) {
      reversed = low.get<double>() > high.get<double>();
    } else if ((low.is_string() || low.is_number()) && (high.is_string() || high.is_number())) {
      // Texts, or a text and a number, which the condition writes as its text:
      // compared as the database compares the two texts.
      const auto trimmed = [this](const nlohmann::json& end) {
        std::string text = end.is_string() ? end.get<std::string>() : ToVariant(end).ToString();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
      };
      const std::string lowText = trimmed(low);
      const std::string highText = trimmed(high);
      // An empty end leaves the range open on that side.
      reversed = !lowText.empty() && !highText.empty() && lowText > highText;
    }
    if (reversed) {
      throw UsageError("job parameter " + label_ + ": the range from " + low.dump() + " to " +
                       high.dump() + " is reversed (" + low.dump() + " sorts after " + high.dump() +
                       "), so it would select nothing");
    }
  }

  Variant MarkedArray(char marker, const nlohmann::json& items, const char* key) {
    if (!items.is_array()) {
      throw UsageError(std::string("\"") + key + "\" needs an array, not " + items.dump());
    }
    std::vector<Variant> elements{Variant(std::string(1, marker))};
    for (const auto& item : items) elements.push_back(ToVariant(item));
    return Variant::ArrayOf(std::move(elements));
  }

  const KnownJob* job_;
  std::string label_;
};

}  // namespace

std::string JobOfLibrary(const std::string& libraryPath) {
  const size_t slash = libraryPath.find_last_of('/');
  const std::string name = slash == std::string::npos ? libraryPath : libraryPath.substr(slash + 1);
  const std::string suffix = "S.so";
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return "";
  }
  return name.substr(0, name.size() - suffix.size());
}

Variant ParseJobParams(const std::string& text, const std::string& job) {
  CheckNesting(text);
  const KnownJob* known = FindJob(job);
  nlohmann::json parsed;
  // The entries of the outer array read so far: a number too large for a double
  // is refused while it is read, before its entry is handed over.
  size_t entriesRead = 0;
  const auto countEntries = [&entriesRead](int depth, nlohmann::json::parse_event_t event,
                                           nlohmann::json& /*value*/) {
    using Event = nlohmann::json::parse_event_t;
    if (depth == 1 &&
        (event == Event::value || event == Event::array_end || event == Event::object_end)) {
      ++entriesRead;
    }
    return true;
  };
  try {
    parsed = nlohmann::json::parse(text, countEntries);
  } catch (const nlohmann::json::parse_error& error) {
    throw UsageError("--job-params is no JSON: " + std::string(error.what()));
  } catch (const nlohmann::json::out_of_range& error) {
    // "number overflow parsing '1e400'": the number is the quoted part.
    const std::string what = error.what();
    const size_t open = what.find('\'');
    const size_t close = what.rfind('\'');
    const std::string number =
        open < close ? what.substr(open + 1, close - open - 1) : std::string("a number");
    throw UsageError("job parameter " + EntryLabel(known, entriesRead) + ": " + number +
                     " is too large for a number (beyond the range of a double)");
  }
  if (!parsed.is_array()) throw UsageError("--job-params must be a JSON array: " + text);
  if (known != nullptr && parsed.size() < known->entries.size()) {
    const size_t count = parsed.size();
    throw UsageError("--job-params has " + std::to_string(count) +
                     (count == 1 ? " entry" : " entries") + ", but " + job + " reads " +
                     std::to_string(known->entries.size()) + ": " + EntryLabel(known, count) +
                     " is missing");
  }
  Reader reader(known);
  std::vector<Variant> entries;
  for (size_t index = 0; index < parsed.size(); ++index) {
    entries.push_back(reader.Entry(parsed[index], index));
  }
  return Variant::ArrayOf(std::move(entries));
}

}  // namespace kvl::host
