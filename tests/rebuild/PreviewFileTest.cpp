// The preview's CSV file as a spreadsheet opens it: read back with a strict
// RFC 4180 reader, every row complete, no cell a formula, the text valid UTF-8;
// and the file stays in its folder under the name it was given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kvl/Exception.h"
#include "platform/Text.h"
#include "rebuild/RQX40SD_Preview.h"
#include "support/ScratchFolder.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::optional<std::string>>;
using Row = std::vector<std::string>;

// RFC 4180: records end in CR LF, a quoted field may hold commas, quotes
// (doubled) and line breaks. Anything else after a closing quote is an error.
std::vector<Row> ReadCsv(const std::string& text) {
  // Rows collects finished records, and row gathers fields until a CR LF closes it; text that ends
  // with an unterminated record throws, and empty text gives no rows.
  std::vector<Row> rows;
  Row row;
  std::string field;
  size_t i = 0;
  while (i < text.size()) {
    // A field that opens with a quote is read up to its closing quote. The loop below then goes on
    // with the same field, so the quoted part and any plain text after it join.
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) throw std::runtime_error("unclosed quote");
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    }
    // Unquoted text runs to the next comma or CR. A bare quote or LF there throws, so a line break
    // can only pass inside quotes.
    while (i < text.size() && text[i] != ',' && text[i] != '\r') {
      if (text[i] == '"' || text[i] == '\n') throw std::runtime_error("stray quote or LF");
      field += text[i++];
    }
    if (i >= text.size()) throw std::runtime_error("record without CR LF");
    row.push_back(std::move(field));
    field.clear();
    // After a comma the next field belongs to the same row; only CR LF moves the row into rows.
    if (text[i] == ',') {
      ++i;
      continue;
    }
    // compare with a count past the end compares the shorter tail, so a lone CR at the very end
    // also fails.
    if (text.compare(i, 2, "\r\n") != 0) throw std::runtime_error("CR without LF");
    i += 2;
    rows.push_back(std::move(row));
    row.clear();
  }
  return rows;
}

class PreviewFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Guards the initializer order: scratch_ is declared before root_ and folder_, so root_ is
    // read from an already created scratch folder, and an empty path would make every later path
    // relative.
    ASSERT_FALSE(root_.empty());
    // Creates the nested a/b/logs folder, parents included, so the writer always gets an existing
    // folder one level below several others.
    fs::create_directories(folder_);
  }
  static std::string Read(const std::string& path) { return testing::ReadFileBytes(path); }
  // Lists every path under the whole scratch root, sorted, so comparing two snapshots finds a file
  // written anywhere, even outside folder_.
  std::vector<std::string> Tree() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Builds two tables with different key columns: ACRLB gets one added change per given row, and
  // ACRLC gets a fixed removed row. The written header therefore joins both column sets, and each
  // row leaves the other table's columns empty.
  static std::vector<TableDifferences> Differences(const std::vector<Values>& rows) {
    TableDifferences table{"ACRLB", {"LB001", "LB002", "LB019"}, {}};
    for (const Values& values : rows) table.changes.push_back({"added", {values}});
    TableDifferences other{"ACRLC", {"LC001", "LC013"}, {}};
    other.changes.push_back({"removed", {{"2", "-2.5"}}});
    return {table, other};
  }

  const testing::ScratchFolder scratch_{"previewfile"};
  const std::string root_ = scratch_.Path();
  const std::string folder_ = root_ + "a/b/logs/";
};

// The result is the cell as it appears in the line. A leading =, +, -, @, tab or CR gets an
// apostrophe unless the text is a plain number (-2.5, +3, -1e5). Fields holding quotes or CR are
// quoted with inner quotes doubled, and a leading space is quoted but not prefixed. A null writes
// nothing, while an empty string writes "", so the two stay apart.
TEST_F(PreviewFileTest, CellsNeverStartAFormulaAndNumbersStayNumbers) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-1+2", "'-1+2"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},
      {"-2.5", "-2.5"},
      {"+3", "+3"},
      {"-1e5", "-1e5"},
      {"a=b", "a=b"},
      {" =1", "\" =1\""},
      {std::nullopt, ""},
      {"", "\"\""},
  };
  for (const auto& [value, cell] : cases) {
    // value_or names the null case in the failure message.
    EXPECT_EQ(CsvLine({"x", value}), "x," + cell + "\r\n") << value.value_or("(null)");
  }
  // Bytes that are no UTF-8 never pass through: one U+FFFD each.
  EXPECT_EQ(CsvLine({std::string("a\xff"
                                 "b\xc3",
                                 4),
                     "\xe5\x90\x8d"}),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD,\xe5\x90\x8d\r\n");
}

// Each row hits one rule: a formula, a comma with quotes, an embedded CR LF, invalid bytes, a null
// and a leading tab.
TEST_F(PreviewFileTest, FileReadsBackWithEveryRowCompleteAndNoFormula) {
  const std::vector<Values> rows = {
      {"1", "=1+1", "-2.5"},
      {"1", "a,b \"quoted\"", "line\r\nbreak"},
      {"1", std::string("bad \xff\xfe bytes", 12), "@x"},
      {"1", std::nullopt, "\t-tab"},
  };
  // The returned path is folder_ plus the name unchanged.
  const std::string path = WriteDifferences(folder_, "Q101-preview.csv", Differences(rows));
  EXPECT_EQ(path, folder_ + "Q101-preview.csv");
  const std::string text = Read(path);
  // rfind with position 0 only matches at the start, so this checks for the byte order mark; body
  // drops those 3 bytes.
  ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "starts with a UTF-8 mark";
  const std::string body = text.substr(3);
  // The loop has no increment: pos moves only through NextCodePoint, and any invalid sequence
  // stops the test.
  for (size_t pos = 0; pos < body.size();) {
    ASSERT_NE(NextCodePoint(body, pos), kInvalidCodePoint) << "no valid UTF-8 at byte " << pos;
  }
  std::vector<Row> read;
  ASSERT_NO_THROW(read = ReadCsv(body)) << body;
  // Six records: the header, four added ACRLB rows and the one removed ACRLC row.
  ASSERT_EQ(read.size(), 6u) << body;
  EXPECT_EQ(read[0], (Row{"table", "change", "LB001", "LB002", "LB019", "LC001", "LC013"}));
  for (const Row& row : read) {
    EXPECT_EQ(row.size(), read[0].size()) << body;
    for (const std::string& cell : row) {
      // A cell passes if it is a plain number, empty, or starts with none of the formula
      // characters, which is why "-2.5" stays bare.
      const bool number = ParsePlainNumber(cell).has_value();
      EXPECT_TRUE(number || cell.empty() ||
                  std::string("=+-@\t\r").find(cell[0]) == std::string::npos)
          << "[" << cell << "]";
    }
  }
  // read[1] is the first added row; index 3 is LB002, after table, change and LB001.
  EXPECT_EQ(read[1][3], "'=1+1");
  EXPECT_EQ(read[1][4], "-2.5");
  EXPECT_EQ(read[2][3], "a,b \"quoted\"");
  EXPECT_EQ(read[2][4], "line\r\nbreak");
  // The two bad bytes become two replacement characters of three bytes each.
  EXPECT_EQ(read[3][3], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  EXPECT_EQ(read[4][4], "'\t-tab");
  EXPECT_EQ(read[5], (Row{"ACRLC", "removed", "", "", "", "2", "-2.5"}));
  EXPECT_EQ(fs::directory_iterator(folder_)->path().filename(), "Q101-preview.csv")
      << "no temporary file is left";
}

// The name comes from the queue id and run tag: one that would leave the
// folder, or is no file name, writes nothing anywhere and says why.
TEST_F(PreviewFileTest, HostileNamesWriteNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"../../outside/PQ..-preview.csv", "\"/\""},
      {"/tmp/PQ-preview.csv", "\"/\""},
      {"..\\..\\PQ-preview.csv", "\"\\\""},
      {std::string("PQ\0/x-preview.csv", 17), "NUL"},
      {"PQ\r\n-preview.csv", "control character"},
      {std::string(300, 'P') + "-preview.csv", "longer than 255 bytes"},
  };
  // The snapshot covers the whole root, so the final comparison fails if a hostile name wrote
  // outside folder_ as well.
  const std::vector<std::string> before = Tree();
  for (const auto& [name, reason] : cases) {
    try {
      // Reaching the next line means the write returned. Any exception other than Exception
      // escapes the catch and fails the test.
      WriteDifferences(folder_, name, Differences({}));
      ADD_FAILURE() << "written: " << name;
    } catch (const Exception& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("No preview file written"), std::string::npos) << message;
      EXPECT_NE(message.find(reason), std::string::npos) << message;
      EXPECT_NE(message.find("(folder '" + folder_ + "')"), std::string::npos) << message;
    }
  }
  EXPECT_EQ(Tree(), before);
}

// A link planted at the file's name is replaced; its target keeps its bytes.
TEST_F(PreviewFileTest, LinkAtTheNameIsReplacedNotFollowed) {
  const std::string victim = root_ + "victim.txt";
  std::ofstream(victim) << "precious";
  // A symlink at the target name points at a file outside the folder; following it would overwrite
  // victim.
  fs::create_symlink(victim, folder_ + "Q101-preview.csv");
  WriteDifferences(folder_, "Q101-preview.csv", Differences({{"1", "x", "2"}}));
  // After the write the name is a regular file, and the victim still reads "precious".
  EXPECT_FALSE(fs::is_symlink(folder_ + "Q101-preview.csv"));
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_NE(Read(folder_ + "Q101-preview.csv").find("ACRLB,added,1,x,2"), std::string::npos);
}

}  // namespace
}  // namespace kvl
