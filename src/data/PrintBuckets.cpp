// Row fingerprints gathered into buckets (PrintBuckets.h): the aggregate that
// gathers them and the functions that read its blob.
#include "data/PrintBuckets.h"

#include <sqlite3.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kvl {

namespace {

constexpr size_t kFingerprintBytes = 16;
constexpr size_t kBucketBlobBytes = kPrintBuckets / 8;

// Per bucket: the rows of the first set less those of the second, and the same
// for a 64-bit part of their fingerprints (wrapping). Equal multisets leave
// both at zero.
struct BucketSums {
  std::array<int64_t, kPrintBuckets> rows;
  std::array<uint64_t, kPrintBuckets> prints;
};

// The fingerprint of an argument, or nullptr (with the error set) when it is
// no fingerprint.
const unsigned char* FingerprintOf(sqlite3_context* context, sqlite3_value* value,
                                   const char* function) {
  if (sqlite3_value_type(value) == SQLITE_BLOB &&
      static_cast<size_t>(sqlite3_value_bytes(value)) == kFingerprintBytes) {
    return static_cast<const unsigned char*>(sqlite3_value_blob(value));
  }
  sqlite3_result_error(context,
                       (std::string(function) + ": a fingerprint is a 16-byte blob").c_str(), -1);
  return nullptr;
}

// The buckets blob of an argument, or nullptr (with the error set).
const unsigned char* BucketsOf(sqlite3_context* context, sqlite3_value* value,
                               const char* function) {
  if (sqlite3_value_type(value) == SQLITE_BLOB &&
      static_cast<size_t>(sqlite3_value_bytes(value)) == kBucketBlobBytes) {
    return static_cast<const unsigned char*>(sqlite3_value_blob(value));
  }
  sqlite3_result_error(
      context, (std::string(function) + ": the buckets are a blob of kvl_print_buckets").c_str(),
      -1);
  return nullptr;
}

// The bucket of a fingerprint: its first 17 bits.
size_t BucketOf(const unsigned char* print) {
  static_assert(kPrintBuckets == size_t{1} << 17);
  return (size_t{print[0]} << 9) | (size_t{print[1]} << 1) | (size_t{print[2]} >> 7);
}

// The part of a fingerprint summed per bucket: its last 8 bytes, which the
// bucket does not depend on.
uint64_t SummedPartOf(const unsigned char* print) {
  uint64_t part;
  std::memcpy(&part, print + 8, sizeof part);
  return part;
}

}  // namespace

void PrintBucketsStep(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2) return sqlite3_result_error(context, "kvl_print_buckets: two arguments", -1);
  const unsigned char* print = FingerprintOf(context, argv[0], "kvl_print_buckets");
  if (print == nullptr) return;
  const int64_t side = sqlite3_value_int64(argv[1]);
  if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || (side != 0 && side != 1)) {
    return sqlite3_result_error(context, "kvl_print_buckets: the side is 1 or 0", -1);
  }
  auto* sums = static_cast<BucketSums*>(sqlite3_aggregate_context(context, sizeof(BucketSums)));
  if (sums == nullptr) return sqlite3_result_error_nomem(context);
  const size_t bucket = BucketOf(print);
  const uint64_t part = SummedPartOf(print);
  if (side == 1) {
    sums->rows[bucket] += 1;
    sums->prints[bucket] += part;
  } else {
    sums->rows[bucket] -= 1;
    sums->prints[bucket] -= part;
  }
}

void PrintBucketsFinal(sqlite3_context* context) {
  const auto* sums = static_cast<const BucketSums*>(sqlite3_aggregate_context(context, 0));
  std::vector<unsigned char> bits(kBucketBlobBytes, 0);
  if (sums != nullptr) {
    for (size_t bucket = 0; bucket < kPrintBuckets; ++bucket) {
      if (sums->rows[bucket] != 0 || sums->prints[bucket] != 0) {
        bits[bucket / 8] |= static_cast<unsigned char>(1u << (bucket % 8));
      }
    }
  }
  sqlite3_result_blob(context, bits.data(), static_cast<int>(bits.size()), SQLITE_TRANSIENT);
}

void PrintBucketsSetFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1) return sqlite3_result_error(context, "kvl_print_buckets_set: one argument", -1);
  const unsigned char* buckets = BucketsOf(context, argv[0], "kvl_print_buckets_set");
  if (buckets == nullptr) return;
  int64_t set = 0;
  for (size_t i = 0; i < kBucketBlobBytes; ++i) set += std::popcount(buckets[i]);
  sqlite3_result_int64(context, set);
}

void PrintInBucketsFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2) return sqlite3_result_error(context, "kvl_print_in_buckets: two arguments", -1);
  const unsigned char* print = FingerprintOf(context, argv[0], "kvl_print_in_buckets");
  if (print == nullptr) return;
  const unsigned char* buckets = BucketsOf(context, argv[1], "kvl_print_in_buckets");
  if (buckets == nullptr) return;
  const size_t bucket = BucketOf(print);
  sqlite3_result_int(context, (buckets[bucket / 8] >> (bucket % 8)) & 1);
}

}  // namespace kvl
