// A fingerprint of a row's values (RowFingerprint.h): the expression for each
// dialect, and the function SQLite computes it with.
#include "data/RowFingerprint.h"

#include <sqlite3.h>
#include <xxhash.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kvl {

std::string SqlServerRowFingerprint(const std::vector<FingerprintedValue>& values) {
  // Each value with its length (a text) or a mark (a number), so that no two
  // rows give the same bytes: ('ab', 'c') and ('a', 'bc') differ, and so do
  // a null and an empty text.
  std::string bytes;
  for (const FingerprintedValue& value : values) {
    if (!bytes.empty()) bytes += '+';
    if (value.text) {
      const std::string trimmed = "RTRIM(" + value.expression + ")";
      bytes += "ISNULL(CAST(CAST(DATALENGTH(" + trimmed + ") AS INT) AS BINARY(4))+CAST(" +
               trimmed + " AS VARBINARY(MAX)),0xFFFFFFFF)";
    } else {
      bytes += "ISNULL(0x00+CAST(CAST(" + value.expression + " AS FLOAT) AS BINARY(8)),0x01)";
    }
  }
  return "HASHBYTES('MD5'," + (bytes.empty() ? std::string("0x") : bytes) + ")";
}

std::string SqliteRowFingerprint(const std::vector<FingerprintedValue>& values) {
  std::string kinds;
  std::string arguments;
  for (const FingerprintedValue& value : values) {
    kinds += value.text ? 'T' : 'V';
    arguments += "," + value.expression;
  }
  return "kvl_row_fingerprint('" + kinds + "'" + arguments + ")";
}

namespace {

enum ValueTag : unsigned char { kNull = 0, kInteger = 1, kReal = 2, kText = 3, kBlob = 4 };

// The bytes of a row's values, gathered for the hash: in a buffer on the
// stack, so that a fingerprint per row allocates nothing; a row too long for
// it moves on to the heap.
class HashedBytes {
 public:
  void Append(const void* data, size_t size) {
    if (heap_.empty() && used_ + size <= sizeof buffer_) {
      std::memcpy(buffer_ + used_, data, size);
      used_ += size;
      return;
    }
    if (heap_.empty()) heap_.assign(buffer_, used_);
    heap_.append(static_cast<const char*>(data), size);
  }
  void Tag(ValueTag tag) { Append(&tag, 1); }

  XXH128_hash_t Digest() const {
    return heap_.empty() ? XXH3_128bits(buffer_, used_) : XXH3_128bits(heap_.data(), heap_.size());
  }

 private:
  char buffer_[2048];
  size_t used_ = 0;
  std::string heap_;
};

void AppendInteger(HashedBytes& bytes, int64_t value) {
  bytes.Tag(kInteger);
  bytes.Append(&value, sizeof value);
}

void AppendSized(HashedBytes& bytes, ValueTag tag, std::string_view data) {
  const uint32_t size = static_cast<uint32_t>(data.size());
  bytes.Tag(tag);
  bytes.Append(&size, sizeof size);
  bytes.Append(data.data(), data.size());
}

// A real with a whole value that an integer holds exactly is that integer: the
// database finds 1 and 1.0 equal.
void AppendReal(HashedBytes& bytes, double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value == std::floor(value) && value >= -kTwoTo63 && value < kTwoTo63) {
    return AppendInteger(bytes, static_cast<int64_t>(value));
  }
  bytes.Tag(kReal);
  bytes.Append(&value, sizeof value);
}

std::string_view Data(sqlite3_value* value, bool text) {
  const void* data =
      text ? static_cast<const void*>(sqlite3_value_text(value)) : sqlite3_value_blob(value);
  const int size = sqlite3_value_bytes(value);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<size_t>(size))
              : std::string_view();
}

}  // namespace

void RowFingerprintFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT ||
      static_cast<size_t>(sqlite3_value_bytes(argv[0])) != static_cast<size_t>(argc - 1)) {
    return sqlite3_result_error(
        context, "kvl_row_fingerprint: the first argument must name the kind of each value", -1);
  }
  const std::string_view kinds = Data(argv[0], true);
  HashedBytes bytes;
  for (int i = 1; i < argc; ++i) {
    sqlite3_value* value = argv[i];
    switch (sqlite3_value_type(value)) {
      case SQLITE_NULL:
        bytes.Tag(kNull);
        break;
      case SQLITE_INTEGER:
        AppendInteger(bytes, sqlite3_value_int64(value));
        break;
      case SQLITE_FLOAT:
        AppendReal(bytes, sqlite3_value_double(value));
        break;
      case SQLITE_TEXT: {
        std::string_view text = Data(value, true);
        if (kinds[static_cast<size_t>(i - 1)] == 'T') {
          while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        }
        AppendSized(bytes, kText, text);
        break;
      }
      default:
        AppendSized(bytes, kBlob, Data(value, false));
        break;
    }
  }
  const XXH128_hash_t hash = bytes.Digest();
  unsigned char digest[16];
  std::memcpy(digest, &hash.high64, 8);
  std::memcpy(digest + 8, &hash.low64, 8);
  sqlite3_result_blob(context, digest, sizeof digest, SQLITE_TRANSIENT);
}

}  // namespace kvl
