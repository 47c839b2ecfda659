// The row formats of the ledger rebuild: positional value arrays of the inserts.
#include "rebuild/LedgerRows.h"

#include "platform/Text.h"

namespace kvl {

std::vector<Variant> ACRLBValues(const LedgerRow& r, Edition edition) {
  std::vector<Variant> values{r.LB001, r.LB002, r.LB003, r.LB004, r.LB005, r.LB006, r.LB007,
                              r.LB008, r.LB009, r.LB010, r.LB011, r.LB012, r.LB013, r.LB014,
                              r.LB015, r.LB016, r.LB017, r.LB018, r.LB019, r.LB020, r.LB021,
                              r.LB022, r.LB023, r.LB024, r.LB025, r.LB026};
  if (edition == Edition::V90) values.push_back(r.LB033);
  return values;
}

std::vector<Variant> ACPLBValues(const LedgerRow& r) {
  return {r.LB001, r.LB002, r.LB003, r.LB004, r.LB005, r.LB006, r.LB007, r.LB008, r.LB009, r.LB010,
          r.LB011, r.LB012, r.LB013, r.LB014, r.LB015, r.LB016, r.LB017, r.LB018, r.LB019, r.LB020,
          r.LB021, r.LB022, r.LB023, r.LB024, r.LB025, r.LB026, r.LB027, r.LB028};
}

std::vector<Variant> ACRLCValues(const WriteOffRow& r) {
  return {r.LC001, r.LC002, r.LC003, r.LC004, r.LC005, r.LC006, r.LC007, r.LC008,
          r.LC009, r.LC010, r.LC011, r.LC012, r.LC013, r.LC014, r.LC015, r.LC016,
          r.LC017, r.LC018, r.LC019, r.LC020, r.LC021, r.LC022, r.LC023, r.LC024,
          r.LC028, r.LC029, r.LC030, r.LC031, r.LC032, r.LC033, r.LC034, r.LC035};
}

std::vector<Variant> ACPLCValues(const WriteOffRow& r) {
  std::vector<Variant> values = ACRLCValues(r);
  values.push_back(r.LC036);
  values.push_back(r.LC037);
  return values;
}

std::string WriteOffKey(std::string_view docType, std::string_view docNumber) {
  return Trim(docType) + "-" + std::string(docNumber);
}

Variant FieldText(TKvADOQuery& query, std::string_view column) {
  return Variant(query.FieldByName(column).AsString());
}

double FieldAmount(TKvADOQuery& query, std::string_view column) {
  return query.FieldByName(column).AsFloat();
}

}  // namespace kvl
