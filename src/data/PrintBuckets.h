// Row fingerprints (RowFingerprint.h) gathered into buckets, for SQLite: which
// fingerprints may differ between two sets of rows, found in one pass over the
// rows and without sorting them. Grouping the fingerprints instead would sort
// every row of both sets, which costs most of a comparison where they agree.
//
// Contract (the functions SQLite connections get with the SQL Server ones):
// - kvl_print_buckets(fingerprint, side), an aggregate: side 1 for a row of the
//   first set, 0 for one of the second. Its value is a blob of one bit per
//   bucket (kPrintBuckets buckets, by the fingerprint's first bits), set where
//   the fingerprints of the two sets in that bucket differ as multisets: a row
//   stored twice in one set and once in the other sets its bucket. Two
//   multisets that differ leave their bucket unset only by a chance of 2^-64.
//   Over no row, no bit is set.
// - kvl_print_buckets_set(buckets): how many bits of such a blob are set.
// - kvl_print_in_buckets(fingerprint, buckets): 1 when the fingerprint's bucket
//   is set, else 0. So the rows that differ are among those it selects; those
//   that only share a bucket with them are told apart by their fingerprints.
// - A fingerprint that is no 16-byte blob, a side other than 0 or 1 and a
//   bucket blob of another size raise an error naming the function.
// - The aggregate holds 16 bytes per bucket while it runs (2 MiB), whatever
//   the number of rows.
#pragma once

#include <cstddef>

struct sqlite3_context;
struct sqlite3_value;

namespace kvl {

inline constexpr size_t kPrintBuckets = size_t{1} << 17;

void PrintBucketsStep(sqlite3_context* context, int argc, sqlite3_value** argv);
void PrintBucketsFinal(sqlite3_context* context);
void PrintBucketsSetFunction(sqlite3_context* context, int argc, sqlite3_value** argv);
void PrintInBucketsFunction(sqlite3_context* context, int argc, sqlite3_value** argv);

}  // namespace kvl
