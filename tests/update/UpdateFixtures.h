// Fixtures of the updater tests: a private folder tree, files with a chosen
// modification time, and zip archives written with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kvl::testing {

// A folder of its own under the test's temporary folder, removed at the end.
// Its name carries upper-case letters, so paths that get lower-cased differ.
class TempTree {
 public:
  TempTree() {
    std::string pattern = ::testing::TempDir() + "KvlUpdate-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    root_ = pattern + "/";
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The root folder, with a trailing "/".
  const std::string& Root() const { return root_; }
  // A folder below the root, created, with a trailing "/".
  std::string Folder(const std::string& relative) const {
    std::filesystem::create_directories(root_ + relative);
    return root_ + relative + "/";
  }

 private:
  std::string root_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Sets the modification time to a local date and time.
inline void SetModificationTime(const std::string& path, int year, int month, int day, int hour,
                                int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&parts), 0}, {std::mktime(&parts), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// An archive entry: a file with content, or a symbolic link to a target.
struct ZipEntry {
  std::string name;
  std::string content;
  std::string linkTarget;  // non-empty: a symbolic link
};

// With `stored`, file contents are stored as they are (not compressed), so a
// test can find and damage them.
inline void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries,
                     bool stored = false) {
  archive* zip = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(zip), ARCHIVE_OK);
  if (stored) {
    ASSERT_EQ(archive_write_set_options(zip, "zip:compression=store"), ARCHIVE_OK);
  }
  ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK) << path;
  for (const ZipEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    if (!item.name.empty() && item.name.back() == '/') {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (item.linkTarget.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
    } else {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, item.linkTarget.c_str());
    }
    EXPECT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << item.name;
    if (!item.content.empty()) archive_write_data(zip, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(zip);
  archive_write_free(zip);
}

// Sets an environment variable for the lifetime of this object.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvVar() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace kvl::testing
