// The two editions of a job library. The edition is fixed when a library target
// is built (RQX40S.so is 9.0, ed70/RQX40S.so is 7.0) and handed to the code that
// behaves differently; the two never mix within one run.
#pragma once

namespace kvl {

enum class Edition { V90, V70 };

inline const char* EditionName(Edition edition) { return edition == Edition::V90 ? "9.0" : "7.0"; }

}  // namespace kvl
