// The rows the ledger rebuild writes: a receivable or payable ledger row
// ($$ACRLB / $$ACPLB) and a write-off row ($$ACRLC / $$ACPLC), held by column
// name, and the positional value arrays of the four insert statements.
//
// A step builds a fresh row for every insert, sets the columns it fills and
// turns the row into the statement's value array with the matching function.
// Text columns start as empty text; amount, rate and direction columns start as
// the integer 0, which is how the steps pass a zero. A value's kind decides how
// it is bound (text, number or integer), so a step stores text as text
// (Variant(std::string)), amounts as double and fixed integers as int.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/KvADO.h"
#include "kvl/Variant.h"
#include "platform/Edition.h"

namespace kvl {

// A ledger row. LB001..LB026 and LB033 are the columns of $$ACRLB; $$ACPLB has
// LB001..LB026 plus LB027 and LB028.
struct LedgerRow {
  Variant LB001{""}, LB002{""}, LB003{""}, LB004{""}, LB005{""};
  Variant LB006{""}, LB007{""}, LB008{0}, LB009{""}, LB010{""};
  Variant LB011{0}, LB012{""}, LB013{0}, LB014{0}, LB015{0}, LB016{0};
  Variant LB017{0}, LB018{0}, LB019{0}, LB020{""}, LB021{""};
  Variant LB022{""}, LB023{""}, LB024{""}, LB025{""}, LB026{""};
  Variant LB027{""}, LB028{""};  // $$ACPLB only
  Variant LB033{""};             // $$ACRLB only (not in edition 7.0)
};

// A write-off row. LC001..LC024, LC028..LC035 are the columns of $$ACRLC;
// $$ACPLC adds LC036 and LC037.
struct WriteOffRow {
  Variant LC001{""}, LC002{""}, LC003{""}, LC004{""}, LC005{""};
  Variant LC006{""}, LC007{""}, LC008{""}, LC009{0}, LC010{""};
  Variant LC011{""}, LC012{""}, LC013{0}, LC014{0}, LC015{0};
  Variant LC016{0}, LC017{0}, LC018{0}, LC019{0}, LC020{""};
  Variant LC021{""}, LC022{""}, LC023{""}, LC024{""}, LC028{""};
  Variant LC029{""}, LC030{""}, LC031{""}, LC032{""}, LC033{""};
  Variant LC034{""}, LC035{""};
  Variant LC036{""}, LC037{""};  // $$ACPLC only
};

// The value arrays, element i for the insert's i-th parameter:
// $$ACRLB 27 values (26 in edition 7.0, without LB033), $$ACPLB 28,
// $$ACRLC 32, $$ACPLC 34. Each is set into an array a step keeps from row to
// row: its elements' storage is reused.
void AssignACRLBValues(std::vector<Variant>& values, const LedgerRow& row, Edition edition);
void AssignACPLBValues(std::vector<Variant>& values, const LedgerRow& row);
void AssignACRLCValues(std::vector<Variant>& values, const WriteOffRow& row);
void AssignACPLCValues(std::vector<Variant>& values, const WriteOffRow& row);

// The key of a settling document in LC002: the document type without leading
// and trailing blanks, "-", the document number as stored ("61  ", "001" gives
// "61-001").
std::string WriteOffKey(std::string_view docType, std::string_view docNumber);

// Reading the current row of a source statement: a column's text form (null
// reads as ""), or its amount (null reads as 0). A missing column raises.
Variant FieldText(TKvADOQuery& query, std::string_view column);
double FieldAmount(TKvADOQuery& query, std::string_view column);

// The current row of a source statement, read by column name: texts (null reads
// as ""), amounts (null reads as 0) and the text of a column for comparisons.
class SourceRow {
 public:
  explicit SourceRow(TKvADOQuery& query) : query_(query) {}
  Variant Text(std::string_view column) const { return FieldText(query_, column); }
  std::string Str(std::string_view column) const { return FieldText(query_, column).ToString(); }
  double Amount(std::string_view column) const { return FieldAmount(query_, column); }
  // The amount with its sign reversed; a zero stays a plain zero (not -0).
  double Negated(std::string_view column) const { return 0.0 - Amount(column); }
  // The amount as read (sign 1) or with its sign reversed (sign -1).
  double Signed(std::string_view column, int sign) const {
    return sign < 0 ? Negated(column) : Amount(column);
  }

 private:
  TKvADOQuery& query_;
};

// Where the columns of a ledger row come from: the source columns that give
// them (an empty name leaves the column at its start value). The ledger date
// LB020 is the document date.
struct LedgerColumns {
  std::string_view type{}, number{}, date{}, customer{};  // LB002..LB005
  std::string_view reference{}, currency{}, rate{};       // LB006..LB008 (the rate an amount)
  std::string_view movedType{}, movedNumber{};            // LB009, LB010
  std::string_view attribute21{}, reference24{}, account25{}, account26{}, attribute33{};
};

// A ledger row of kind LB001 and direction LB011, marked LB022 "N" and LB023
// `mark23`, its columns read from the source row as `columns` names them; the
// amounts LB013..LB019 are left at 0.
LedgerRow LedgerRowOf(const SourceRow& row, std::string_view kind, int direction,
                      std::string_view mark23, const LedgerColumns& columns);

// The rows of the receivable documents ($$ACRTK) and their lines ($$ACRTL)
// that the receipt-family steps (advance receipts, receipts, refunds, offset
// documents) have in common; a step sets the columns that are its own after.
//
// The ledger row of the document: kind LB001, the document's type, number,
// date, customer and attributes, direction -1, LB023 "V", LB013 and LB014 the
// amounts TK032 and TK033 with `sign`; LB017 to LB019 are left at 0.
LedgerRow DocumentLedgerRow(const SourceRow& row, std::string_view kind, int sign);
// The header-level write-off row of the document: kind LC001, the key LC002,
// the document itself as the settled document, its customer, date, currency,
// rate, attributes; every amount column is left at 0.
WriteOffRow DocumentWriteOff(const SourceRow& row, std::string_view kind, const Variant& key);
// The line-level write-off row of the current line: kind LC001, the key LC002,
// the document the line settles (TL005, TL006, TL007), the line's currency,
// rate and attributes, LC013 to LC018 the amounts TL017 to TL022 with `sign`,
// LC028 the document's TK030.
WriteOffRow LineWriteOff(const SourceRow& row, std::string_view kind, const Variant& key, int sign);

}  // namespace kvl
