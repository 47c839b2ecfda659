// A company for the ledger rebuild tests: a temporary folder with the main and
// the company database (SQLite, built from the ERP schema), a registry file and
// a server profile that point the run at them, and a log folder.
//
// Run() drives a TdmRQX40 through RunBatch exactly as the controller does and
// returns the result texts and the log page. Rows() and Exec() work on the
// company database directly (a real SQLite file), so a test can seed source
// documents, add triggers and compare the ledger before and after.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kvl/Variant.h"
#include "platform/Edition.h"

namespace kvl {
class TdmRQX40;
}

namespace kvl::test {

inline constexpr const char* kCompany = "DEMO";
inline constexpr const char* kUser = "DS";

// The columns of a ledger row (ACRLB and ACPLB, up to LB026) and of a
// write-off row (ACRLC), in the order the inserts name them.
inline constexpr const char* kLedgerColumns =
    "LB001,LB002,LB003,LB004,LB005,LB006,LB007,LB008,LB009,LB010,LB011,LB012,LB013,LB014,LB015,"
    "LB016,LB017,LB018,LB019,LB020,LB021,LB022,LB023,LB024,LB025,LB026";
inline constexpr const char* kWriteOffColumns =
    "LC001,LC002,LC003,LC004,LC005,LC006,LC007,LC008,LC009,LC010,LC011,LC012,LC013,LC014,LC015,"
    "LC016,LC017,LC018,LC019,LC020,LC021,LC022,LC023,LC024,LC028,LC029,LC030,LC031,LC032,LC033,"
    "LC034,LC035";

struct RebuildRun {
  std::string resultCode;
  std::string resultMessage;
  std::string log;  // the log page, UTF-8
  bool raised = false;
  std::string error;  // the message of an error that left RunBatch
  // What the database engine did during the run (statement runs, VM steps).
  int64_t executions = 0;
  int64_t steps = 0;
};

// How the company database stores its amounts: as the ERP schema declares them
// (doubles), or as a production server does (ProductionShaped: amounts and
// rates in decimal columns of a fixed scale that round what is written, made
// by the demo generator's --production-shaped).
enum class CompanyShape { Plain, ProductionShaped };

class RebuildFixture {
 public:
  explicit RebuildFixture(CompanyShape shape = CompanyShape::Plain);
  ~RebuildFixture();
  RebuildFixture(const RebuildFixture&) = delete;
  RebuildFixture& operator=(const RebuildFixture&) = delete;

  const std::string& Folder() const { return folder_; }

  // Runs statements on the company database; raises std::runtime_error with the
  // engine's message on failure.
  void Exec(const std::string& sql) const;
  // The rows of a query on the company database, every value as text (null "").
  std::vector<std::vector<std::string>> Rows(const std::string& sql) const;
  // Like Rows(), but a floating-point value in its shortest form ("100", "-0.5",
  // "7"), so that amounts compare as written in a test.
  std::vector<std::vector<std::string>> Values(const std::string& sql) const;
  // Like Rows(), but a floating-point value with all 17 significant digits, so
  // that values that differ in their last bit differ.
  std::vector<std::vector<std::string>> ExactValues(const std::string& sql) const;
  // Points the server profile at an ODBC data source of the SQLite driver on
  // this company's main database.
  void UseOdbcDsn(const std::string& dsn) const;
  // One text holding every row of the four ledger tables, in a fixed order.
  std::string LedgerSnapshot() const;

  // Job parameters as the host passes them: ["", startYearMonth, filter, "Y", ""].
  static Variant JobParams(const Variant& startYearMonth, const Variant& customerFilter);
  static Variant MarkedRange(const std::string& low, const std::string& high);
  static Variant List(const std::vector<std::string>& members);

  // A full run of the rebuild in the given edition; `configure`, when given, is
  // called with the data module before the run.
  RebuildRun Run(const Variant& jobParams, Edition edition = Edition::V90,
                 const std::function<void(TdmRQX40&)>& configure = {}) const;

  // Document types with their natures: 61 (sales invoice), 6A, 62, 63
  // (receipt), 6C (advance receipt), 6D (refund).
  void SeedDocumentTypes() const;
  // An unposted sales invoice of type 61 numbered `invoice` (customer C1) and
  // the posted exchange-rate adjustment AD01 of 20040401 with a line of kind
  // "1" per (LE007, LE014 as SQL text) of `lines`, on invoices of type 61.
  void SeedAdjustmentLines(const std::string& invoice,
                           const std::vector<std::pair<std::string, std::string>>& lines) const;
  // Ledger rows of customer C1 in all four tables, dated 20040229 and 20040301
  // (kind "X", which no step writes); ACPLB/ACPLC rows belong to no document.
  void SeedExistingLedger() const;

 private:
  // Floating-point values with `digits` significant digits (0: as SQLite gives them).
  std::vector<std::vector<std::string>> Query(const std::string& sql, int digits) const;

  std::string folder_;
  std::string companyDb_;
  std::string previousRegistry_;
  bool hadRegistry_ = false;
};

// A run from the start year-month 200403 with the given customer filter, which
// must not raise (a test failure otherwise).
RebuildRun RunFrom200403(const RebuildFixture& company, const Variant& filter = Variant(""),
                         Edition edition = Edition::V90,
                         const std::function<void(TdmRQX40&)>& configure = {});

// A step made to fail on one row. `trigger` is the timing and the condition of
// a trigger that refuses the row with the message "row refused", e.g.
// "BEFORE INSERT ON ACRLB WHEN NEW.LB003='0002'"; `seedSql` the source
// documents; `failureLine` the step's failure message without its leading blanks;
// `notReached`, when given, a log text that must not appear (the banner of the
// sub-step after the failing one).
struct FailingRowCase {
  std::string name;
  std::string seedSql;
  std::string trigger;
  std::string failureLine;
  std::string notReached = "";
};

// Seeds the document types, the existing ledger and the case's documents, runs
// the rebuild from 200403 with the trigger in place and checks that the four
// ledger tables are exactly as before, that the log ends the step with
// "RollBack !!" and the failure line followed by the error text (on the same
// line where `withErrorText`, else on the next), and that the result holds the
// failure line with the error text and the counts entry with no commit.
void ExpectAllOrNothing(const FailingRowCase& failingCase, bool withErrorText = true);

// Values for seeding statements: text between single quotes with inner quotes
// doubled, and a number in its shortest form.
std::string SqlText(const std::string& text);
std::string SqlNumber(double value);

// The lines of a log page that contain `text`, in order.
std::vector<std::string> LogLinesWith(const std::string& log, const std::string& text);

}  // namespace kvl::test
