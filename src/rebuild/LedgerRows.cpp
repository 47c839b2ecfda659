// The row formats of the ledger rebuild: positional value arrays of the inserts
// and the rows the receipt-family steps share.
#include "rebuild/LedgerRows.h"

#include <initializer_list>

#include "platform/Text.h"

namespace kvl {

namespace {

// Sets `values` to the columns' values in order, each copied once, then the
// `more` ones; a text is copied into the storage the array already holds.
void AssignValues(std::vector<Variant>& values, std::initializer_list<const Variant*> columns,
                  std::initializer_list<const Variant*> more = {}) {
  // Resizing keeps the elements already there, and assigning into them lets a text reuse the
  // storage its element already holds.
  values.resize(columns.size() + more.size());
  auto at = values.begin();
  for (const Variant* column : columns) *at++ = *column;
  for (const Variant* column : more) *at++ = *column;
}

// LB001..LB026, which every ledger row has, then `more`.
void AssignLedgerValues(std::vector<Variant>& values, const LedgerRow& r,
                        std::initializer_list<const Variant*> more) {
  // 26 values, LB001 through LB026 in column order, followed by `more`.
  AssignValues(values, {&r.LB001, &r.LB002, &r.LB003, &r.LB004, &r.LB005, &r.LB006, &r.LB007,
                        &r.LB008, &r.LB009, &r.LB010, &r.LB011, &r.LB012, &r.LB013, &r.LB014,
                        &r.LB015, &r.LB016, &r.LB017, &r.LB018, &r.LB019, &r.LB020, &r.LB021,
                        &r.LB022, &r.LB023, &r.LB024, &r.LB025, &r.LB026},
               more);
}

// LC001..LC024 and LC028..LC035, which every write-off row has, then `more`.
void AssignWriteOffValues(std::vector<Variant>& values, const WriteOffRow& r,
                          std::initializer_list<const Variant*> more) {
  // 32 values: LC001..LC024, then LC028..LC035, followed by `more`.
  AssignValues(values,
               {&r.LC001, &r.LC002, &r.LC003, &r.LC004, &r.LC005, &r.LC006, &r.LC007, &r.LC008,
                &r.LC009, &r.LC010, &r.LC011, &r.LC012, &r.LC013, &r.LC014, &r.LC015, &r.LC016,
                &r.LC017, &r.LC018, &r.LC019, &r.LC020, &r.LC021, &r.LC022, &r.LC023, &r.LC024,
                &r.LC028, &r.LC029, &r.LC030, &r.LC031, &r.LC032, &r.LC033, &r.LC034, &r.LC035},
               more);
}

}  // namespace

// The order must match the column list of the insert for the edition: 26 values for edition 7.0,
// otherwise 27 with LB033 last.
void AssignACRLBValues(std::vector<Variant>& values, const LedgerRow& r, Edition edition) {
  if (edition == Edition::V70) {
    AssignLedgerValues(values, r, {});
  } else {
    AssignLedgerValues(values, r, {&r.LB033});
  }
}

void AssignACPLBValues(std::vector<Variant>& values, const LedgerRow& r) {
  // 28 values, ending with LB027 and LB028 as the $$ACPLB insert lists them.
  AssignLedgerValues(values, r, {&r.LB027, &r.LB028});
}

void AssignACRLCValues(std::vector<Variant>& values, const WriteOffRow& r) {
  // 32 values for the $$ACRLC insert.
  AssignWriteOffValues(values, r, {});
}

void AssignACPLCValues(std::vector<Variant>& values, const WriteOffRow& r) {
  // 34 values, ending with LC036 and LC037 as the $$ACPLC insert lists them.
  AssignWriteOffValues(values, r, {&r.LC036, &r.LC037});
}

std::string WriteOffKey(std::string_view docType, std::string_view docNumber) {
  // Only the type is trimmed, on both sides. The number keeps its blanks, the same as the
  // RTRIM(TK001)+'-'+TK002 keys compared in the clearing step.
  return Trim(docType) + "-" + std::string(docNumber);
}

Variant FieldText(TKvADOQuery& query, std::string_view column) {
  TField& field = query.FieldByName(column);
  Variant value = field.Value();
  // A text value goes back as it is; any other kind is rebuilt from the field's AsString, so the
  // result is always a text Variant.
  if (value.IsText()) return value;  // what AsString would give, without two more copies
  return Variant(field.AsString());
}

double FieldAmount(TKvADOQuery& query, std::string_view column) {
  return query.FieldByName(column).AsFloat();
}

LedgerRow LedgerRowOf(const SourceRow& row, std::string_view kind, int direction,
                      std::string_view mark23, const LedgerColumns& columns) {
  const auto read = [&row](std::string_view column, Variant& into) {
    // An empty column name skips the read, so that column keeps its start value (empty text, or
    // integer 0).
    if (!column.empty()) into = row.Text(column);
  };
  LedgerRow lb;
  lb.LB001 = std::string(kind);
  read(columns.type, lb.LB002);
  read(columns.number, lb.LB003);
  read(columns.date, lb.LB004);
  read(columns.customer, lb.LB005);
  read(columns.reference, lb.LB006);
  read(columns.currency, lb.LB007);
  // The rate is read through Amount, so it is stored as a double and bound as a number, not as
  // text.
  if (!columns.rate.empty()) lb.LB008 = row.Amount(columns.rate);
  read(columns.movedType, lb.LB009);
  read(columns.movedNumber, lb.LB010);
  lb.LB011 = direction;
  // LB020 is read from the same column as LB004; step 1 deletes ledger rows by LB020 against the
  // start date.
  read(columns.date, lb.LB020);
  read(columns.attribute21, lb.LB021);
  lb.LB022 = "N";
  lb.LB023 = std::string(mark23);
  read(columns.reference24, lb.LB024);
  read(columns.account25, lb.LB025);
  read(columns.account26, lb.LB026);
  read(columns.attribute33, lb.LB033);
  return lb;
}

LedgerRow DocumentLedgerRow(const SourceRow& row, std::string_view kind, int sign) {
  // TK001 and TK002 fill both LB002/LB003 and LB009/LB010, so the moved document is the document
  // itself.
  LedgerRow lb = LedgerRowOf(row, kind, -1, "V",
                             {.type = "TK001",
                              .number = "TK002",
                              .date = "TK003",
                              .customer = "TK004",
                              .reference = "TK022",
                              .currency = "TK007",
                              .rate = "TK008",
                              .movedType = "TK001",
                              .movedNumber = "TK002",
                              .attribute21 = "TK030",
                              .reference24 = "TK009",
                              .account25 = "TK005",
                              .account26 = "TK006",
                              .attribute33 = "TK029"});
  // With sign -1 each amount is negated, and a zero stays 0 rather than -0.
  lb.LB013 = row.Signed("TK032", sign);
  lb.LB014 = row.Signed("TK033", sign);
  return lb;
}

namespace {

// A write-off row with the columns that come from the settling document
// whatever the level: kind, key, customer, dates, TK030, TK023.
WriteOffRow WriteOffOfDocument(const SourceRow& row, std::string_view kind, const Variant& key) {
  WriteOffRow lc;
  lc.LC001 = std::string(kind);
  lc.LC002 = key;
  lc.LC006 = row.Text("TK004");
  lc.LC007 = row.Text("TK003");
  lc.LC028 = row.Text("TK030");
  // LC029 repeats the document date TK003 given to LC007; step 1 deletes write-off rows by LC029
  // against the start date.
  lc.LC029 = row.Text("TK003");
  lc.LC030 = row.Text("TK023");
  lc.LC031 = "N";
  return lc;
}

}  // namespace

WriteOffRow DocumentWriteOff(const SourceRow& row, std::string_view kind, const Variant& key) {
  WriteOffRow lc = WriteOffOfDocument(row, kind, key);
  // At header level the settled document in LC003/LC004 is the settling document itself.
  lc.LC003 = row.Text("TK001");
  lc.LC004 = row.Text("TK002");
  lc.LC008 = row.Text("TK007");
  lc.LC009 = row.Amount("TK008");
  lc.LC010 = row.Text("TK005");
  lc.LC011 = row.Text("TK006");
  lc.LC034 = row.Text("TK009");
  lc.LC035 = row.Text("TK029");
  return lc;
}

WriteOffRow LineWriteOff(const SourceRow& row, std::string_view kind, const Variant& key,
                         int sign) {
  WriteOffRow lc = WriteOffOfDocument(row, kind, key);
  // The settled document comes from the line (TL005..TL007), while customer, dates, TK030 and
  // TK023 still come from the document's columns in the same source row.
  lc.LC003 = row.Text("TL005");
  lc.LC004 = row.Text("TL006");
  lc.LC005 = row.Text("TL007");
  lc.LC008 = row.Text("TL013");
  lc.LC009 = row.Amount("TL014");
  lc.LC010 = row.Text("TL011");
  lc.LC011 = row.Text("TL012");
  lc.LC012 = row.Text("TL008");
  // The six line amounts TL017..TL022 go to LC013..LC018 in order, each with the same sign.
  lc.LC013 = row.Signed("TL017", sign);
  lc.LC014 = row.Signed("TL018", sign);
  lc.LC015 = row.Signed("TL019", sign);
  lc.LC016 = row.Signed("TL020", sign);
  lc.LC017 = row.Signed("TL021", sign);
  lc.LC018 = row.Signed("TL022", sign);
  lc.LC022 = row.Text("TL015");
  lc.LC034 = row.Text("TL023");
  lc.LC035 = row.Text("TL024");
  return lc;
}

}  // namespace kvl
