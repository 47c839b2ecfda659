// The pairing of a preview's differing rows: which rows of a key become one
// changed row, and which stay removed and added, with the rows held at once.
#include "rebuild/ChangedRowPairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvl {
namespace {

using Lines = std::vector<std::string>;

// A row of two values: the key, then a value.
LedgerTableRow Row(const std::string& key, const std::string& value) {
  return {{key, value}};
}

struct Differing {
  const char* key;
  const char* value;
  long long before;
  long long after;
};

Lines Paired(const std::vector<Differing>& rows, long long* changed = nullptr,
             size_t* held = nullptr) {
  Lines lines;
  ChangedRowPairing pairing({0}, [&](const char* change, const LedgerTableRow& row) {
    lines.push_back(std::string(change) + " " + row.values[0].value_or("") + "/" +
                    row.values[1].value_or(""));
  });
  // One row filled anew for each, as the preview reads them.
  LedgerTableRow read;
  for (const Differing& row : rows) {
    read = Row(row.key, row.value);
    pairing.Take(read, row.before, row.after);
  }
  pairing.Finish();
  if (changed) *changed = pairing.Changed();
  if (held) *held = pairing.MostHeld();
  return lines;
}

TEST(ChangedRowPairingTest, OnlyOneRemovedAndOneAddedUnderAKeyArePaired) {
  const struct {
    const char* what;
    std::vector<Differing> rows;
    Lines lines;
    long long changed;
  } cases[] = {
      {"the new row first: the old one still goes first",
       {{"k", "new", 0, 1}, {"k", "old", 1, 0}},
       {"changed-from k/old", "changed-to k/new"},
       1},
      {"a key with one side only",
       {{"a", "x", 1, 0}, {"b", "y", 0, 1}},
       {"removed a/x", "added b/y"},
       0},
      {"two removed, one added: nothing is paired by guess",
       {{"k", "1", 1, 0}, {"k", "2", 1, 0}, {"k", "3", 0, 1}},
       {"removed k/1", "removed k/2", "added k/3"},
       0},
      {"a row removed twice (two equal rows before, none after)",
       {{"k", "1", 2, 0}, {"k", "3", 0, 1}},
       {"removed k/1", "removed k/1", "added k/3"},
       0},
      {"one of two equal rows removed, another row added: one pair",
       {{"k", "1", 2, 1}, {"k", "3", 0, 1}},
       {"changed-from k/1", "changed-to k/3"},
       1},
      {"pairs of consecutive keys stay apart",
       {{"a", "1", 1, 0}, {"a", "2", 0, 1}, {"b", "1", 0, 1}, {"b", "2", 1, 0}},
       {"changed-from a/1", "changed-to a/2", "changed-from b/2", "changed-to b/1"},
       2},
  };
  for (const auto& c : cases) {
    long long changed = -1;
    size_t held = 0;
    EXPECT_EQ(Paired(c.rows, &changed, &held), c.lines) << c.what;
    EXPECT_EQ(changed, c.changed) << c.what;
    EXPECT_LE(held, 2u) << c.what;
  }
}

// A key shared by many rows (the empty key of bank lines, say) holds no more
// than a pair while its rows go out.
TEST(ChangedRowPairingTest, AKeyOfManyRowsHoldsNoMoreThanAPair) {
  std::vector<Differing> rows;
  for (int i = 0; i < 1000; ++i)
    rows.push_back({"", i % 2 ? "after" : "before", i % 2 ? 0 : 1, i % 2});
  size_t held = 0;
  EXPECT_EQ(Paired(rows, nullptr, &held).size(), 1000u);
  EXPECT_LE(held, 2u);
}

}  // namespace
}  // namespace kvl
