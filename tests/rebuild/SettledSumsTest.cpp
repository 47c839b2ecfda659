// The write-off state of receipt lines from running figures of the settled
// documents: the decision against the sum's rounding interval, the figures kept
// and reloaded, and the states of a whole run against those of the sum
// statement run for every line.
#include "rebuild/SettledSums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rebuild/RQX40SD.h"
#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

SettledFigure Figure(int64_t lines, std::vector<double> amounts) {
  SettledFigure figure;
  figure.lines = lines;
  for (double amount : amounts) figure.Add(amount);
  return figure;
}

TEST(SettledSumsTest, StateAgainstTheSumsTheStatementCanReturn) {
  const double huge = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    double lineAmount;
    SettledFigure figure;
    WriteOffState state;
  };
  const Case cases[] = {
      {"nothing written off", 100, Figure(1, {}), WriteOffState::Open},
      {"no line names the document", 100, Figure(0, {150}), WriteOffState::Open},
      {"a negative line against nothing", -5, Figure(0, {}), WriteOffState::Covered},
      {"written off in part", 100, Figure(1, {60}), WriteOffState::Open},
      {"written off in full", 100, Figure(1, {70, 30}), WriteOffState::Covered},
      {"tenths that do not add up exactly", 0.3, Figure(1, {0.1, 0.2}), WriteOffState::Covered},
      {"within 1e-10 of the line", 100, Figure(1, {99.99999999999}), WriteOffState::Covered},
      {"each row counts once per line", 100, Figure(2, {60}), WriteOffState::Covered},
      {"a cent short of the line", 100, Figure(2, {49.995}), WriteOffState::Open},
      {"far beyond the line", 100, Figure(12000, std::vector<double>(1500, 1e4)),
       WriteOffState::Covered},
      // The empty key of a large company: 10^10 terms in the engine's sum.
      {"named by 360,000 lines", 100, Figure(360000, std::vector<double>(30000, 25.5)),
       WriteOffState::Covered},
      {"too many terms to bound", 100, Figure(30000000, std::vector<double>(400000, 1)),
       WriteOffState::Undecided},
      // 3,000,000.6 in three large rows: the engine's rounding (about 1e-9 over
      // these terms) may land on either side of 1e-10.
      {"within rounding of the threshold", 3000000.6, Figure(1, {1000000.1, 1000000.2, 1000000.3}),
       WriteOffState::Undecided},
      {"a sum beyond the range of a double", 1, Figure(4, {huge, huge}), WriteOffState::Undecided},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StateAgainst(c.lineAmount, c.figure), c.state) << c.name;
  }
}

TEST(SettledSumsTest, StateAgainstTheSumAsTheEngineGivesItBack) {
  SettledFigure unknown = Figure(1, {10});
  unknown.Add(std::nullopt);  // a row whose stored LC015 cannot be told
  EXPECT_EQ(StateAgainst(100, unknown), WriteOffState::Undecided);
  EXPECT_EQ(StateAgainst(0.3, Figure(1, {0.1, 0.2}), 15), WriteOffState::Covered);
  EXPECT_EQ(StateAgainst(100, Figure(1, {100}), 15), WriteOffState::Covered);
  EXPECT_EQ(StateAgainst(100, Figure(1, {2e13}), 15), WriteOffState::Undecided);
}

TEST(SettledSumsTest, FiguresAreLoadedOnceKeptUpToDateAndDroppedLeastRecentlyUsedFirst) {
  std::vector<std::string> loaded;
  std::map<std::string, SettledFigure> tables = {
      {"61|A", Figure(3, {10})}, {"61|B", Figure(1, {})}, {"|", Figure(40, {1, 2})}};
  SettledSums sums(
      [&](const std::string& type, const std::string& number) {
        loaded.push_back(type + "|" + number);
        return tables.at(loaded.back());
      },
      2);

  EXPECT_EQ(sums.Of("61", "A").lines, 3);
  sums.Written("61", "A", 5);                 // held: counted
  sums.Written("61", "B", 7);                 // not held: the tables have it when it is loaded
  EXPECT_EQ(sums.Of("61  ", "A").total, 15);  // trailing blanks do not count
  EXPECT_EQ(sums.Of("61", "A  ").rows, 2);
  EXPECT_EQ(sums.Of("", "").magnitude, 3);
  EXPECT_EQ(sums.Of("61", "B").rows, 0);  // the least recently used (61-A) goes
  EXPECT_EQ(sums.Of("61", "A").total, 10);
  EXPECT_EQ(loaded, (std::vector<std::string>{"61|A", "|", "61|B", "61|A"}));
  EXPECT_EQ(sums.Held(), 2u);
  EXPECT_EQ(sums.Loads(), 4);

  // A pass over the tables: its figures replace those loaded, are not loaded
  // again, and are kept up to date.
  sums.HoldWriteOff("61", "A", 3, 10);
  sums.HoldWriteOff("61", "C", 2, std::nullopt);
  sums.HoldWriteOff("61  ", "A", 3, -4);
  sums.Written("61", "A", 1);
  EXPECT_EQ(sums.Held(), 1u);  // 61-B
  EXPECT_EQ(sums.HeldForTheStep(), 2u);
  EXPECT_EQ(sums.Of("61", "A").total, 7);
  EXPECT_EQ(sums.Of("61", "A").rows, 3);
  EXPECT_EQ(sums.Of("61", "C").lines, 2);
  EXPECT_EQ(sums.Of("61", "C").rows, 0);
  EXPECT_EQ(sums.Loads(), 4);
}

TEST(SettledSumsTest, FiguresAreLoadedWithThoseOfTheDocumentsAhead) {
  std::vector<std::vector<std::string>> blocks;
  SettledSums sums([](const std::string&, const std::string&) {
    ADD_FAILURE() << "loaded one at a time";
    return SettledFigure{};
  });
  sums.LoadInBlocks(
      [&](const std::vector<SettledSums::Document>& documents) {
        blocks.emplace_back();
        std::vector<SettledFigure> figures;
        for (const auto& [type, number] : documents) {
          blocks.back().push_back(number);
          figures.push_back(Figure(1, {10}));
        }
        return figures;
      },
      // The lines ahead name every other document, some more than once.
      [](const SettledSums::Document& document, size_t) {
        std::vector<SettledSums::Document> ahead{document};
        for (const char* number : {"A", "B", "B  ", "C", "D", "E"}) ahead.push_back({"61", number});
        return ahead;
      },
      3);

  EXPECT_EQ(sums.Of("61", "A").total, 10);
  sums.Written("61", "C", 5);  // held since A's block: counted
  EXPECT_EQ(sums.Of("61", "B  ").total, 10);
  EXPECT_EQ(sums.Of("61", "C").total, 15);
  EXPECT_EQ(sums.Of("61", "D").total, 10);
  EXPECT_EQ(blocks, (std::vector<std::vector<std::string>>{{"A", "B", "C"}, {"D", "E"}}));
  EXPECT_EQ(sums.Loads(), 5);
}

TEST(SettledSumsTest, FiguresAreHeldInOnePassOnceTheLoadsReadManyPagesEach) {
  struct Case {
    const char* name;
    int64_t pagesPerLoad;
    bool atOnce;
    int64_t loadsBeforePass;  // -1: no pass
  };
  const Case cases[] = {
      {"loads that read few pages", 7, false, -1},
      {"loads that read many pages, judged after 256 loads", 8, false, 256},
      {"held at once when asked", 0, true, 0},
  };
  for (const Case& c : cases) {
    int64_t pages = 0;
    int passes = 0;
    int64_t loadsBeforePass = -1;
    SettledSums sums([&](const std::string&, const std::string&) {
      pages += c.pagesPerLoad;
      return SettledFigure{};
    });
    sums.HoldInOnePassWhenItPays(
        [&](SettledSums& held) {
          ++passes;
          loadsBeforePass = held.Loads();
          held.HoldWriteOff("61", "PASS", 3, 4.0);
        },
        [&] { return pages; }, c.atOnce);
    for (int i = 0; i < 400; ++i) sums.Of("61", std::to_string(i));
    EXPECT_EQ(passes, c.loadsBeforePass < 0 ? 0 : 1) << c.name;
    EXPECT_EQ(loadsBeforePass, c.loadsBeforePass) << c.name;
    EXPECT_EQ(sums.Of("61", "PASS").lines, c.loadsBeforePass < 0 ? 0 : 3) << c.name;
  }
}

// A company whose receipt lines name the empty key (bank and cash lines), a few
// shared documents, one with a document type ending in blanks, with write-off
// rows before the run whose amounts make the sums round: the write-off states
// of a run must be exactly those of the sum statement run for every line.
void SeedSharedAndEmptyKeys(const RebuildFixture& company) {
  company.SeedDocumentTypes();
  std::string seed = "BEGIN;";
  const auto writtenOff = [&](const std::string& type, const std::string& number, double amount) {
    seed += "INSERT INTO ACRLC(LC001,LC002,LC003,LC004,LC006,LC029,LC015) VALUES ('X','63-OLD'," +
            SqlText(type) + "," + SqlText(number) + ",'C1','20040101'," + SqlNumber(amount) + ");";
  };
  for (double amount : {0.1, 0.2}) writtenOff("", "", amount);
  for (double amount : {1000000.1, 1000000.2, 1000000.3}) writtenOff("61", "BIG", amount);
  for (double amount : {0.1, 0.2}) writtenOff("61", "TENTHS", amount);
  writtenOff("6A  ", "P1", 333.33);
  writtenOff("61", "P2", 49.99);

  unsigned state = 7;
  const auto next = [&](unsigned range) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % range;
  };
  const auto line = [&](int receipt, int index, const std::string& kind, const std::string& type,
                        const std::string& number, double tl017, double tl019) {
    seed +=
        "INSERT INTO ACRTL(TL001,TL002,TL003,TL004,TL005,TL006,TL017,TL019,TL020) VALUES "
        "('63','R" +
        std::to_string(1000 + receipt) + "','" + std::to_string(index) + "'," + SqlText(kind) +
        "," + SqlText(type) + "," + SqlText(number) + "," + SqlNumber(tl017) + "," +
        SqlNumber(tl019) + "," + SqlNumber(tl019 * 7) + ");";
  };
  for (int receipt = 0; receipt < 60; ++receipt) {
    seed += "INSERT INTO ACRTK(TK001,TK002,TK003,TK004,TK020,TK025) VALUES ('63','R" +
            std::to_string(1000 + receipt) + "','200404" + std::to_string(10 + receipt % 18) +
            "','C1','Y','');";
    // A bank line; most carry no settled amount.
    const double bank = 100 + next(5000) / 100.0;
    line(receipt, 1, "1", "", "", bank, next(4) == 0 ? bank : 0);
    const double part = next(200000) / 100.0;
    switch (receipt % 5) {
      case 0:  // one line names BIG: its state is within rounding of the threshold
        line(receipt, 2, "2", "61", receipt == 0 ? "BIG" : "U" + std::to_string(receipt), 3000000.6,
             3000000.6);
        break;
      case 1:
        line(receipt, 2, "2", receipt % 2 ? "6A" : "6A  ", "P1", part, part);
        break;
      case 2:
        line(receipt, 2, "2", "61", "P2", 50 + part, 50);
        break;
      case 3:
        line(receipt, 2, "2", "61", "TENTHS", 0.3, 0.3);
        line(receipt, 3, "9", "", "", part, part);
        break;
      default:
        line(receipt, 2, "2", "61", "U" + std::to_string(receipt), part, part);
        break;
    }
  }
  company.Exec(seed + "COMMIT;");
}

TEST(SettledSumsTest, StatesOfARunAreThoseOfTheSumStatementForEveryLine) {
  using Rows = std::vector<std::vector<std::string>>;
  const std::string receiptRows =
      std::string("SELECT ") + kWriteOffColumns + " FROM ACRLC WHERE LC001='6' ORDER BY rowid";
  // One company at a time: a fixture points the run at its own folder.
  // Loaded one at a time (the embedded engine's choice), or as the lines ahead
  // need them, in blocks of 256 documents (a server's) or of two.
  enum class Figures { None, Loaded, LoadedInBlocks, LoadedInBlocksOfTwo, HeldAtOnce };
  const auto rowsOfARun = [&](Figures figures) {
    RebuildFixture company;
    SeedSharedAndEmptyKeys(company);
    const RebuildRun run =
        RunFrom200403(company, Variant(""), Edition::V90, [figures](TdmRQX40& module) {
          module.WriteOffStateByStatement = figures == Figures::None;
          module.HoldSettledFiguresAtOnce = figures == Figures::HeldAtOnce;
          if (figures == Figures::LoadedInBlocks) module.KeysPerBlockRead = 256;
          if (figures == Figures::LoadedInBlocksOfTwo) module.KeysPerBlockRead = 2;
        });
    EXPECT_NE(run.log.find("2-4.重计收款单完成！"), std::string::npos);
    // Both states occur, on the empty key as on shared documents.
    for (const char* settled : {"LC003=''", "LC003 IN ('61','6A')"}) {
      EXPECT_EQ(company.Rows(std::string("SELECT DISTINCT LC028 FROM ACRLC WHERE LC001='6' AND ") +
                             settled + " ORDER BY 1"),
                (Rows{{"2"}, {"3"}}))
          << settled;
    }
    return company.Rows(receiptRows);
  };
  const Rows byStatement = rowsOfARun(Figures::None);
  ASSERT_EQ(byStatement.size(), 60u + 60u + 60u + 12u);
  EXPECT_EQ(rowsOfARun(Figures::Loaded), byStatement);
  EXPECT_EQ(rowsOfARun(Figures::LoadedInBlocks), byStatement);
  EXPECT_EQ(rowsOfARun(Figures::LoadedInBlocksOfTwo), byStatement);
  EXPECT_EQ(rowsOfARun(Figures::HeldAtOnce), byStatement);
}

}  // namespace
}  // namespace kvl::test
