// Connection opening and the statement services. (Placeholder bodies: no
// connection is opened; statements are set and run without audit columns.)
#include "batch/BaseBatchSD.h"

namespace kvl {

void TdmBatch::OpenDatabaseConnection() {}
void TdmBatch::ResolveTablePrefix(const std::string&) {}
void TdmBatch::ResolveMessagePrefix(const std::string&) {}
std::string TdmBatch::GetUserGroup() { return ""; }
void TdmBatch::DetectServerVersion() {}
std::string TdmBatch::AddAuditColumns(const std::string& sql) { return sql; }
std::string TdmBatch::GetServerDateTime() { return StampText; }

bool TdmBatch::SetQuerySQL(TKvADOQuery* query, const std::string& sql) {
  query->Close();
  query->SetSQLText(sql);
  query->Prepare();
  return true;
}

bool TdmBatch::ExecQuery(TKvADOQuery*, const std::vector<Variant>&) { return false; }

}  // namespace kvl
