// Document-type look-ups. (Placeholder bodies: no document type is configured,
// so the look-ups leave their result untouched.)
#include "batch/BaseBatchSD.h"

namespace kvl {

void TdmBatch::GetDocTypeSettings(const std::string&, const std::string&, Variant&, int) {}
void TdmBatch::GetDocTypeNumbering(const std::string&, const std::string&, Variant&) {}

}  // namespace kvl
