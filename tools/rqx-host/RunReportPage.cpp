// The run report page (RunReportPage.h): HTML of a finished run, from the run
// report, the options of the run and the preview file it wrote.
#include "RunReportPage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "kvl/Exception.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace kvl::host {
namespace {

// Formats one double through a printf format. The 64-byte buffer bounds the text, which is ample
// for the short "%.3f s" and "%.2f" formats used here.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Gives the string at key, or "" when the value is no object, lacks the key or holds a non-string.
// Callers can then read optional report fields without checks of their own.
std::string Text(const nlohmann::json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) return "";
  return object.at(key).get<std::string>();
}

// Gives the array at key, or a shared empty array in the same cases. The static keeps the returned
// reference valid after the call, so callers can loop over the result directly.
const nlohmann::json& Array(const nlohmann::json& object, const char* key) {
  static const nlohmann::json empty = nlohmann::json::array();
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_array()) return empty;
  return object.at(key);
}

// A path as a relative URL from the page's folder: every byte but the
// unreserved ones and "/" percent-encoded.
std::string RelativeLink(const std::string& path, const std::string& pageFolder) {
  std::filesystem::path target(path);
  std::filesystem::path base(pageFolder.empty() ? "." : pageFolder);
  // lexically_relative works on the text alone, without touching the file system. A log at
  // "/var/log/rqx/a.log" under page folder "/var/log/rqx" gives "a.log", and "/var/tmp/x.csv"
  // gives "../../tmp/x.csv".
  std::string relative = target.lexically_normal().lexically_relative(base.lexically_normal());
  // lexically_relative yields an empty path when no relative form exists, as when the roots
  // differ. The link then falls back to the normalized target as written.
  if (relative.empty()) relative = target.lexically_normal().string();
  std::string url;
  for (const unsigned char c : relative) {
    // Bytes are tested one at a time as unsigned char, so each byte of a multi-byte UTF-8
    // character is percent-encoded on its own. A space becomes "%20" and "%" itself becomes "%25".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      char escaped[4];
      // "%%" writes one literal percent sign and %02X the byte as two uppercase hex digits; the
      // buffer holds those three characters plus the terminator.
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

// One record of the preview file (RFC 4180 quoting, fields may span lines);
// false at the end of the file.
bool ReadCsvRecord(std::istream& in, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  bool quoted = false;
  bool any = false;
  char c;
  // Reads byte by byte so that quoted commas and newlines stay inside their field. Example: the
  // line a,"b""c",d gives the fields a, b"c and d.
  while (in.get(c)) {
    any = true;
    if (quoted) {
      if (c == '"') {
        // Inside quotes, a doubled quote is one literal quote. A single quote ends the quoted
        // part, and any later bytes before the comma join the same field.
        if (in.peek() == '"') {
          in.get(c);
          field += '"';
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      // A CR just before the record's newline is dropped, so CRLF files read like LF ones. A CR
      // inside a still-open quoted field is kept.
      if (!field.empty() && field.back() == '\r') field.pop_back();
      fields.push_back(std::move(field));
      return true;
    } else {
      field += c;
    }
  }
  // any tells an empty read apart from a last record with no newline. The file's final line is
  // still returned, and only a read that got no byte at all ends the caller's loop.
  if (!any) return false;
  fields.push_back(std::move(field));
  return true;
}

// Where a ledger table keeps its kind, customer and document.
struct TableColumns {
  const char* table;
  const char* kind;
  const char* customer;
  const char* documentType;  // "" when the document is one column
  const char* document;
};
// Lists the tables whose kind, customer and document columns are known by name. Rows of any other
// table get no kind and are grouped under an empty customer and document.
constexpr TableColumns kTableColumns[] = {
    {"ACRLB", "LB001", "LB005", "LB002", "LB003"},
    {"ACRLC", "LC001", "LC006", "", "LC002"},
    {"ACPLB", "LB001", "LB005", "LB002", "LB003"},
    {"ACPLC", "LC001", "LC006", "", "LC002"},
};

struct DifferingRow {
  std::string table;
  std::string change;
  std::string kind;
  std::string values;  // the other non-empty columns, "COLUMN=value" apart
};

// byCustomer groups rows by customer, then by document. std::map orders both by byte value, so the
// page lists them sorted and an empty customer comes first. shown counts kept rows; total counts
// every non-blank data row.
struct PreviewRows {
  std::map<std::string, std::map<std::string, std::vector<DifferingRow>>> byCustomer;
  std::size_t shown = 0;
  std::size_t total = 0;
  std::string error;
};

// Reads the whole file even past the limit, so total can say how many rows differ. An unreadable
// file sets error; a file without even a header gives no rows and no error.
PreviewRows ReadPreviewRows(const std::string& file) {
  PreviewRows rows;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    rows.error = "the preview file '" + file + "' cannot be read";
    return rows;
  }
  std::vector<std::string> header;
  if (!ReadCsvRecord(in, header)) return rows;
  // Drops a UTF-8 byte order mark from the first header name so that column still matches by name.
  if (!header.empty() && header[0].rfind("\xEF\xBB\xBF", 0) == 0) header[0].erase(0, 3);
  // Finds a column by its exact header name; the first match wins and a missing name gives
  // nullopt.
  const auto column = [&](std::string_view name) -> std::optional<std::size_t> {
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end()) return std::nullopt;
    return static_cast<std::size_t>(at - header.begin());
  };
  // An index past the end of a short record reads as "", so ragged rows never index out of range.
  const auto value = [](const std::vector<std::string>& fields, std::optional<std::size_t> at) {
    return at && *at < fields.size() ? fields[*at] : std::string();
  };
  std::vector<std::string> fields;
  while (ReadCsvRecord(in, fields)) {
    // An empty line parses as one empty field; it is skipped and not counted in total.
    if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
    ++rows.total;
    // Past kPageRowLimit kept rows the loop still runs, to count total, but builds no row.
    if (rows.shown >= kPageRowLimit) continue;  // counted, not kept
    ++rows.shown;
    DifferingRow row;
    // Columns 0 and 1 are taken as the table and the change by position, whatever the header calls
    // them. This is why the values loop below starts at column 2.
    row.table = value(fields, 0);
    row.change = value(fields, 1);
    const TableColumns* columns = nullptr;
    for (const TableColumns& candidate : kTableColumns) {
      if (row.table == candidate.table) columns = &candidate;
    }
    std::string customer;
    std::string document;
    std::vector<std::size_t> shownApart;
    if (columns) {
      row.kind = value(fields, column(columns->kind));
      customer = value(fields, column(columns->customer));
      document = value(fields, column(columns->document));
      // A non-empty documentType is joined to the document with "-". For ACRLB with LB002 "INV"
      // and LB003 "42", the document is "INV-42". The write-off tables use one column.
      if (*columns->documentType) {
        document = value(fields, column(columns->documentType)) + "-" + document;
      }
      // Columns already shown as kind, customer or document are left out of values, so nothing
      // appears twice.
      for (const char* name :
           {columns->kind, columns->customer, columns->documentType, columns->document}) {
        if (const auto at = column(name)) shownApart.push_back(*at);
      }
    }
    // Stops at the shorter of the record and the header, so extra fields without a name are not
    // shown. Empty fields are skipped as well.
    for (std::size_t c = 2; c < fields.size() && c < header.size(); ++c) {
      if (fields[c].empty() ||
          std::find(shownApart.begin(), shownApart.end(), c) != shownApart.end()) {
        continue;
      }
      // Values are joined by two spaces, for example "A=1  B=2".
      if (!row.values.empty()) row.values += "  ";
      row.values += header[c] + "=" + fields[c];
    }
    rows.byCustomer[customer][document].push_back(std::move(row));
  }
  return rows;
}

// Statuses are checked in this order. Any status other than committed, preview or raised reads as
// not committed, followed by the reason when set, else the error text.
std::string OutcomeLine(const RunOutcome& outcome) {
  if (outcome.status == kStatusCommitted) return "Committed.";
  if (outcome.status == kStatusPreview) {
    return "Preview: the comparison completed and nothing was written.";
  }
  if (outcome.status == kStatusRaised) return "Not committed: the job raised: " + outcome.error;
  return "Not committed: " + (outcome.reason.empty() ? outcome.error : outcome.reason);
}

// Each cell's text goes through HtmlEscaped. cell is the tag name: "td" by default, or "th" for a
// header row.
std::string Row(std::initializer_list<std::string> cells, const char* cell = "td") {
  std::string html = "<tr>";
  for (const std::string& text : cells) {
    html += std::string("<") + cell + ">" + HtmlEscaped(text) + "</" + cell + ">";
  }
  return html + "</tr>\n";
}

// A number is shown as an integer. Any non-number, such as the null that value() yields below for
// a missing key, reads "unchanged".
std::string Count(const nlohmann::json& value) {
  return value.is_number() ? std::to_string(value.get<long long>()) : std::string("unchanged");
}

std::string ParametersSection(const RunOptions& options, const RunOutcome& outcome) {
  // The edition comes from the run report, so it is unknown when the run wrote none.
  const std::string edition = Text(outcome.report, "edition");
  std::string html = "<h2>Parameters</h2>\n<table class=\"params\">\n";
  html += Row({"Company", options.company});
  html += Row({"Connection", options.connection});
  html += Row({"Queue", options.queueId});
  html += Row({"Tag", options.runTag});
  html += Row({"User", options.user});
  html += Row({"Job parameters", options.jobParams});
  html += Row({"Library", options.library});
  html += Row({"Mode", options.preview ? "preview" : "commit"});
  html += Row({"Edition", edition.empty() ? "unknown (the run wrote no report)" : edition});
  return html + "</table>\n";
}

std::string LedgerSection(const RunOutcome& outcome) {
  // Writes one row per table with its name, before and after counts, followed by one row per kind
  // with removed, added and kept. A missing kind count shows 0.
  const nlohmann::json& tables = Array(outcome.report, "tables");
  std::string html = "<h2>Ledger rows in the rebuilt scope</h2>\n";
  if (tables.empty()) return html + "<p>The run counted no ledger rows.</p>\n";
  html += "<table class=\"ledger\">\n";
  html += Row({"Table", "Kind", "Before", "After", "Removed", "Added", "Kept"}, "th");
  for (const auto& table : tables) {
    const std::string name = Text(table, "table");
    // The "table" class makes this row bold in kStyle, setting it apart from its kind rows.
    html += "<tr class=\"table\">";
    html += "<td>" + HtmlEscaped(name) + "</td><td></td><td>" +
            HtmlEscaped(Count(table.value("before", nlohmann::json()))) + "</td><td>" +
            HtmlEscaped(Count(table.value("after", nlohmann::json()))) +
            "</td><td></td><td></td><td></td></tr>\n";
    for (const auto& kind : Array(table, "kinds")) {
      html +=
          Row({"", KindName(name, Text(kind, "kind")), "", "",
               std::to_string(kind.value("removed", 0LL)), std::to_string(kind.value("added", 0LL)),
               std::to_string(kind.value("kept", 0LL))});
    }
  }
  return html + "</table>\n";
}

// One bar per timed step; a sub-step's label is indented under its step.
std::string StepChart(const RunOutcome& outcome) {
  const nlohmann::json& steps = Array(outcome.report, "steps");
  std::string html = "<h2>Time of each step</h2>\n";
  if (steps.empty()) return html + "<p>The run timed no steps.</p>\n";
  double longest = 0;
  // Bars are scaled to the longest step, whose bar spans kBarWidth. longest takes the raw values;
  // a negative value is clamped to 0 only for its own bar below.
  for (const auto& step : steps) longest = std::max(longest, step.value("seconds", 0.0));
  constexpr int kRowHeight = 24;
  constexpr int kLabelWidth = 560;
  constexpr int kBarWidth = 440;
  // Each step gets a 24-pixel row, plus 4 pixels above and below: 10 steps give 248. The width
  // leaves 90 pixels right of the bar area for the seconds text.
  const int height = static_cast<int>(steps.size()) * kRowHeight + 8;
  html += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"steps\" width=\"" +
          std::to_string(kLabelWidth + kBarWidth + 90) + "\" height=\"" + std::to_string(height) +
          "\" role=\"img\" aria-label=\"seconds of each step\">\n";
  int y = 4;
  for (const auto& step : steps) {
    const double seconds = std::max(0.0, step.value("seconds", 0.0));
    const bool subStep = step.value("level", 1) > 1;
    // Example: with a longest step of 10 s, a 2.5 s step gives 2.5 / 10 × 440 + 0.5 = 110.5, cut
    // to 110 pixels. Every bar gets at least 1 pixel, so a zero-second step still shows; when all
    // steps took 0 s, all bars are 1 pixel.
    const int width =
        longest > 0 ? std::max(1, static_cast<int>(seconds / longest * kBarWidth + 0.5)) : 1;
    const std::string title = Text(step, "title");
    // The title element gives each bar a hover text with the step's name and seconds.
    html += "<g><title>" + HtmlEscaped(title) + ": " + Format("%.3f s", seconds) + "</title>";
    // Sub-steps (level above 1) have their label 20 pixels further right. The text baseline sits
    // 16 pixels into the 24-pixel row.
    html += "<text x=\"" + std::to_string(subStep ? 24 : 4) + "\" y=\"" + std::to_string(y + 16) +
            "\" class=\"label\">" + HtmlEscaped(title) + "</text>";
    html += "<rect class=\"bar" + std::string(subStep ? " sub" : "") + "\" x=\"" +
            std::to_string(kLabelWidth) + "\" y=\"" + std::to_string(y + 3) + "\" width=\"" +
            std::to_string(width) + "\" height=\"" + std::to_string(kRowHeight - 6) + "\"/>";
    // The seconds text starts 6 pixels past the bar's end, so its place follows the bar's width.
    html += "<text x=\"" + std::to_string(kLabelWidth + width + 6) + "\" y=\"" +
            std::to_string(y + 16) + "\" class=\"seconds\">" + Format("%.3f s", seconds) +
            "</text></g>\n";
    y += kRowHeight;
  }
  return html + "</svg>\n";
}

std::string LockAndStepThree(const RunOutcome& outcome) {
  std::string html = "<h2>Run lock and step 3</h2>\n<table class=\"params\">\n";
  const nlohmann::json& report = outcome.report;
  if (report.is_object() && report.contains("lockWaitSeconds") &&
      report.at("lockWaitSeconds").is_number()) {
    const double waited = report.at("lockWaitSeconds").get<double>();
    // Waits under a hundredth of a second read as no wait, the same threshold SummaryText uses.
    html += Row({"Lock wait",
                 waited >= 0.01 ? Format("waited %.2f s for another rebuild of the company", waited)
                                : "did not wait for another rebuild of the company"});
  } else {
    html += Row({"Lock wait", "unknown (the run wrote no report)"});
  }
  std::string decision;
  // A skipped entry for step "3" decides first; when there are several, the last one's reason is
  // shown.
  for (const auto& step : Array(report, "skipped")) {
    if (Text(step, "step") == "3") decision = "left out: " + Text(step, "reason");
  }
  if (decision.empty()) {
    // Without a skip, a timed step whose title begins "3." means step 3 ran. With neither, the run
    // stopped before reaching it.
    for (const auto& step : Array(report, "steps")) {
      if (Text(step, "title").rfind("3.", 0) == 0) {
        decision = "ran: the monthly statistics of the customers were recomputed";
      }
    }
  }
  if (decision.empty()) decision = "not reached";
  html += Row({"Step 3 (monthly statistics)", decision});
  return html + "</table>\n";
}

std::string DifferencesSection(const RunOutcome& outcome, const std::string& pageFolder) {
  const std::string file = Text(outcome.report, "differencesFile");
  std::string html = "<h2>Differing rows</h2>\n";
  if (file.empty()) return html + "<p>The run wrote no preview file.</p>\n";
  // The link points at the whole file, and it stays even when the table below is cut at
  // kPageRowLimit rows or the file cannot be read.
  html += "<p>All rows: <a href=\"" + HtmlEscaped(RelativeLink(file, pageFolder)) + "\">" +
          HtmlEscaped(ExtractFileName(file)) + "</a></p>\n";
  const PreviewRows rows = ReadPreviewRows(file);
  // For an unreadable file the page keeps the link above and states the problem in place of the
  // rows.
  if (!rows.error.empty()) return html + "<p>" + HtmlEscaped(rows.error) + "</p>\n";
  if (rows.total == 0)
    return html + "<p>No row differs: the ledger agrees with its documents.</p>\n";
  if (rows.shown < rows.total) {
    html += "<p class=\"cap\">The first " + std::to_string(rows.shown) + " of " +
            std::to_string(rows.total) + " differing rows are shown; the file has them all.</p>\n";
  } else {
    html += "<p>" + std::to_string(rows.total) + " differing rows.</p>\n";
  }
  // Writes one heading per customer and one table per document, in the sorted order of the maps.
  for (const auto& [customer, documents] : rows.byCustomer) {
    html += "<h3>Customer " + HtmlEscaped(customer.empty() ? "(none)" : customer) + "</h3>\n";
    for (const auto& [document, changes] : documents) {
      html += "<table class=\"diff\"><caption>Document " +
              HtmlEscaped(document.empty() ? "(none)" : document) + "</caption>\n";
      html += Row({"Table", "Change", "Kind", "Other columns"}, "th");
      for (const DifferingRow& row : changes) {
        // The change value becomes the row's class, so kStyle colours "removed", "added",
        // "changed-from" and "changed-to" rows. It is escaped because it comes from the file.
        html += "<tr class=\"" + HtmlEscaped(row.change) + "\">" + "<td>" + HtmlEscaped(row.table) +
                "</td><td>" + HtmlEscaped(row.change) + "</td><td>" +
                HtmlEscaped(KindName(row.table, row.kind)) + "</td><td>" + HtmlEscaped(row.values) +
                "</td></tr>\n";
      }
      html += "</table>\n";
    }
  }
  return html;
}

// This inline style is the page's only styling, so the page needs no other file. Its class names
// match those written in this file, including outcomeClass.
constexpr const char* kStyle =
    R"(body{font-family:sans-serif;margin:24px;color:#1b1b1b;background:#fff}
h1{font-size:22px}h2{font-size:18px;margin-top:28px;border-bottom:1px solid #ccc}
h3{font-size:15px}
.outcome{font-size:17px;padding:10px 14px;border-radius:4px;border:1px solid #888}
.committed{background:#dff3df}.preview{background:#e2ecfa}.failed{background:#fbe0dc}
table{border-collapse:collapse;margin:6px 0}td,th{border:1px solid #bbb;padding:3px 8px;text-align:left;vertical-align:top}
th{background:#eee}tr.table td{font-weight:bold}caption{text-align:left;font-weight:bold;padding:4px 0}
.diff td:last-child{font-family:monospace;font-size:12px}
tr.removed td{background:#fdeeee}tr.added td{background:#eef8ee}tr.changed-from td,tr.changed-to td{background:#fdf6e0}
svg.steps .bar{fill:#3a6fb0}svg.steps .bar.sub{fill:#7fa7d6}svg.steps text{font-size:12px;fill:#1b1b1b}
)";

}  // namespace

std::string HtmlEscaped(std::string_view text) {
  // The page is UTF-8: bytes of the data that are no UTF-8 become U+FFFD.
  const std::string valid = Utf16ToUtf8(Utf8ToUtf16(text));
  // The five replaced characters are all ASCII, so the bytes of multi-byte characters pass through
  // the default branch unchanged.
  std::string escaped;
  escaped.reserve(valid.size());
  for (const char c : valid) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string ReportPageName(const RunOptions& options) {
  // The queue id and run tag are joined with no separator: queue "Q7" and tag "b" give
  // "Q7b-report.html". WriteRunReportPage checks the result as a file name.
  return options.queueId + options.runTag + "-report.html";
}

std::string ReportPageFolder(const nlohmann::json& report) {
  const std::string logFolder = Text(report, "logFolder");
  // The log folder is used only when it is neither a Windows absolute path nor starts with "//".
  // Otherwise, or when there is none, the page goes to the preview file's folder, then to a new
  // folder under the temporary folder.
  if (!logFolder.empty() && !IsWindowsAbsolute(logFolder) && logFolder.rfind("//", 0) != 0) {
    return IncludeTrailingPathDelimiter(logFolder);
  }
  const std::string differences = Text(report, "differencesFile");
  if (!differences.empty()) return ExtractFilePath(differences);
  return CreatePrivateFolder(TempFolder(), "rqx-host-report-");
}

std::string RunReportPageHtml(const RunOptions& options, const RunOutcome& outcome,
                              const std::string& pageFolder) {
  // The class picks the outcome line's background in kStyle: green for committed, blue for
  // preview, red for anything else.
  const char* outcomeClass = outcome.status == kStatusCommitted ? "committed"
                             : outcome.status == kStatusPreview ? "preview"
                                                                : "failed";
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Run " +
      HtmlEscaped(options.queueId + options.runTag) + " of " + HtmlEscaped(options.company) +
      "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n";
  html += "<h1>Run " + HtmlEscaped(options.queueId + options.runTag) + " of company " +
          HtmlEscaped(options.company) + "</h1>\n";
  html += "<p class=\"outcome " + std::string(outcomeClass) + "\" id=\"outcome\">" +
          HtmlEscaped(OutcomeLine(outcome)) + "</p>\n";
  html += "<p>" + HtmlEscaped(Format("%.2f", outcome.seconds)) + " seconds in all.</p>\n";
  html += ParametersSection(options, outcome);
  html += LedgerSection(outcome);
  html += StepChart(outcome);
  html += LockAndStepThree(outcome);
  // Only a preview gets the differing rows. Its file link also appears in the Files list below.
  if (outcome.preview) html += DifferencesSection(outcome, pageFolder);
  html += "<h2>Files</h2>\n<ul>\n";
  // The log and preview paths come from the run report, so a run without a report lists no log.
  const std::string logFile = Text(outcome.report, "logFile");
  if (logFile.empty()) {
    html += "<li>No log file was written.</li>\n";
  } else {
    html += "<li>Log: <a href=\"" + HtmlEscaped(RelativeLink(logFile, pageFolder)) + "\">" +
            HtmlEscaped(ExtractFileName(logFile)) + "</a></li>\n";
  }
  const std::string differences = Text(outcome.report, "differencesFile");
  if (!differences.empty()) {
    html += "<li>Preview file: <a href=\"" + HtmlEscaped(RelativeLink(differences, pageFolder)) +
            "\">" + HtmlEscaped(ExtractFileName(differences)) + "</a></li>\n";
  }
  return html + "</ul>\n</body>\n</html>\n";
}

std::string WriteRunReportPage(const RunOptions& options, const RunOutcome& outcome) {
  const std::string name = ReportPageName(options);
  // The name is checked before a folder is chosen or created, so an unusable queue id and run tag
  // leave nothing on disk.
  const std::string problem = FileNameProblem(name);
  if (!problem.empty()) {
    throw Exception("its name [" + ShownName(name) +
                    "] (queue id and run tag) cannot be used: " + problem);
  }
  // This may be a new temporary folder when the report names no usable log folder or preview file.
  const std::string folder = ReportPageFolder(outcome.report);
  if (!ForceDirectories(folder)) throw Exception("cannot create the folder '" + folder + "'");
  // The HTML is built for the same folder it is written to, so its relative links resolve from the
  // page's place.
  return WriteFileSafely(folder, name, RunReportPageHtml(options, outcome, folder));
}

}  // namespace kvl::host
