// Companies of one data folder rebuilt at the same moment, each by a host
// process of its own: every run commits and leaves the ledger its company gets
// when rebuilt alone, and a company started twice is still rebuilt once at a
// time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

namespace fs = std::filesystem;

using DbHandle = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

DbHandle OpenDb(const std::string& path) {
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  return DbHandle(raw, sqlite3_close);
}

void ExecOn(const std::string& path, const std::string& sql) {
  DbHandle db = OpenDb(path);
  ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db.get());
}

// The rows of the four ledger tables without their audit columns (which hold
// the time of the run), sorted.
std::string Ledger(const std::string& path) {
  static const std::vector<std::string> kAudit = {
      "COMPANY", "CREATOR", "USR_GROUP", "CREATE_DATE", "MODIFIER", "MODI_DATE", "FLAG"};
  DbHandle db = OpenDb(path);
  std::string ledger;
  for (const char* table : {"ACRLB", "ACRLC", "ACPLB", "ACPLC"}) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db.get(), (std::string("SELECT * FROM ") + table).c_str(), -1, &raw,
                       nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    std::vector<std::string> rows;
    while (sqlite3_step(raw) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        if (std::count(kAudit.begin(), kAudit.end(), sqlite3_column_name(raw, i)) != 0) continue;
        const auto* text = sqlite3_column_text(raw, i);
        row += std::string(text ? reinterpret_cast<const char*>(text) : "") + "|";
      }
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    ledger += std::string("[") + table + "] " + std::to_string(rows.size()) + " rows\n";
    for (const std::string& row : rows) ledger += row + "\n";
  }
  return ledger;
}

class CompaniesAtOnceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::string(KVL_BUILD_BIN_DIR) + "/rqx-host";
    library_ = std::string(KVL_BUILD_LIB_DIR) + "/RQX40S.so";
    if (!fs::exists(host_) || !fs::exists(library_))
      GTEST_SKIP() << "host or job library not built";
    fixture_.SeedDocumentTypes();
    // Companies of different sizes and customers, large enough that their runs
    // overlap; each starts from a copy of its seeded file.
    for (size_t c = 0; c < std::size(kCompanies); ++c) {
      const std::string path = CompanyDb(kCompanies[c]);
      fs::copy_file(CompanyDb(kCompany), path);
      std::string seed =
          "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA083,TA029) VALUES ";
      const int invoices = 1500 + 500 * static_cast<int>(c);
      for (int i = 1; i <= invoices; ++i) {
        seed += std::string(i > 1 ? "," : "") + "('61','SI" + std::to_string(i) + "','2004031" +
                std::to_string(i % 10) + "','C" + std::to_string(i % (c + 2)) + "','Y','1','N'," +
                std::to_string(i * (c + 1) % 97 + 1) + ")";
      }
      ExecOn(path, seed);
      fs::copy_file(path, path + ".seeded");
    }
  }

  std::string CompanyDb(const std::string& company) const {
    return fixture_.Folder() + "/data/" + company + ".db";
  }

  void RestoreSeeded() const {
    for (const char* company : kCompanies) {
      fs::copy_file(CompanyDb(company) + ".seeded", CompanyDb(company),
                    fs::copy_options::overwrite_existing);
    }
  }

  // Starts one host run per entry (company, queue), all at the same moment, and
  // waits for them; returns each run's output by queue.
  std::map<std::string, std::string> RunAtOnce(
      const std::vector<std::pair<std::string, std::string>>& runs) const {
    std::string command;
    for (const auto& [company, queue] : runs) {
      command += "(KVL_REGISTRY_FILE=" + fixture_.Folder() + "/registry.reg " + host_ + " run " +
                 library_ + " --queue-id " + queue + " --company " + company +
                 " --user DS --connection " + company +
                 " --run-tag T --job-params '[\"\", \"200403\", \"\", \"Y\", \"\"]' > " +
                 fixture_.Folder() + "/" + queue + ".out 2>&1) & ";
    }
    command += "wait";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::map<std::string, std::string> outputs;
    for (const auto& run : runs) {
      std::ifstream in(fixture_.Folder() + "/" + run.second + ".out");
      outputs[run.second] = std::string((std::istreambuf_iterator<char>(in)), {});
    }
    return outputs;
  }

  static constexpr const char* kCompanies[] = {"CO1", "CO2", "CO3"};
  RebuildFixture fixture_;
  std::string host_;
  std::string library_;
};

TEST_F(CompaniesAtOnceTest, EveryCompanyCommitsTheLedgerItGetsAlone) {
  std::map<std::string, std::string> alone;
  for (const char* company : kCompanies) {
    const auto outputs = RunAtOnce({{company, std::string("S") + company}});
    ASSERT_NE(outputs.begin()->second.find("Commits: 1 Records, RollBacks: 0 Records"),
              std::string::npos)
        << company << ": " << outputs.begin()->second;
    alone[company] = Ledger(CompanyDb(company));
    ASSERT_EQ(alone[company].find("[ACRLB] 0 rows"), std::string::npos) << company;
  }

  RestoreSeeded();
  // CO1 is started twice: its two runs take turns, and the second leaves the
  // same ledger.
  const auto outputs = RunAtOnce({{"CO1", "T1"}, {"CO2", "T2"}, {"CO3", "T3"}, {"CO1", "U1"}});
  for (const auto& [queue, output] : outputs) {
    EXPECT_NE(output.find("Commits: 1 Records, RollBacks: 0 Records"), std::string::npos)
        << queue << ": " << output;
  }
  for (const char* company : kCompanies) {
    EXPECT_EQ(Ledger(CompanyDb(company)), alone[company]) << company;
  }
}

}  // namespace
}  // namespace kvl::test
