// The run report page: one self-contained HTML file for an administrator,
// written beside the log when `rqx-host run --report` asks for it.
//
// Contract:
// - HtmlEscaped: the text with & < > " ' replaced by their character
//   references; every text of the database, the parameters or the run goes
//   through it, in element content and in attribute values alike. Bytes that
//   are no UTF-8 become U+FFFD.
// - RunReportPageHtml: the page of a finished run, UTF-8, with no scripts and
//   no assets from elsewhere (inline CSS, inline SVG): the outcome in one line;
//   the parameters (company, connection, queue, tag, user, job parameters,
//   library, mode, edition); the rows of each ledger table before and after
//   and, in a preview, per kind with its name (KindName); the seconds of each
//   step as a bar chart (one bar per step and sub-step the run timed); the
//   wait for the company's run lock; what became of step 3; and, in a
//   preview, the differing rows of the preview file grouped by customer and
//   document, at most kPageRowLimit of them (the page says how many it
//   leaves out). The preview file and the log are linked by paths relative
//   to the page's folder.
// - ReportPageName: "<queue id><run tag>-report.html".
// - ReportPageFolder: the log folder of the run when it has one of this
//   system's form; else the folder of the preview file when the run wrote
//   one; else a new folder of this user's own under the temporary folder.
// - WriteRunReportPage: writes the page there through platform/SafeFile.h
//   (replaced whole, never written through a link at the name) and returns
//   its path; raises Exception naming the name or folder when it cannot (a
//   queue id and run tag that make no file name, a folder that cannot be
//   made or written).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "HostCommands.h"
#include "RunSummary.h"

namespace kvl::host {

inline constexpr std::size_t kPageRowLimit = 1000;

std::string HtmlEscaped(std::string_view text);
std::string ReportPageName(const RunOptions& options);
std::string ReportPageFolder(const nlohmann::json& report);
// pageFolder: the folder the page goes to (links are relative to it).
std::string RunReportPageHtml(const RunOptions& options, const RunOutcome& outcome,
                              const std::string& pageFolder);
std::string WriteRunReportPage(const RunOptions& options, const RunOutcome& outcome);

}  // namespace kvl::host
