// Automatic update of server module files before they are loaded.
//
// The main database's table FILELIST names the module files under central
// management (FILENAME, lower case), the folder holding the packed current
// version (PATH, one "<file name>.zip" per file) and the version's stamp
// (MODIFY). When updates are switched on for the machine (registry value
// "GoAhead" = "1" under HKEY_LOCAL_MACHINE\Software\PLQR\Tavimor), the outside
// download library KVDownLoad.so decides whether the local copy is older,
// copies the packed file into a folder of the update's own under the temporary
// folder (mode 0700, a name no one can foresee; removed with its content when
// the update ends) and unpacks it over the module's folder.
//
// Contract:
// - CheckFileVersion / UpdateFile return true when the file may be used as it
//   is (updates off, file not listed, file current, update done) and false when
//   an update was needed and failed; `message` then holds the reason, which is
//   also written to the named alert log "KVDownLoadNewFileU" (one file per day,
//   beside the general alert log).
// - The download library is loaded by bare name through the dynamic loader's
//   search path for one update and unloaded at its end; a missing library shows
//   up as a missing entry point.
// - Texts handed to the download library are the program's own (UTF-8) paths,
//   as the Linux file system names them.
// - A failure of the FILELIST query is not caught: it leaves CheckFileVersion as
//   the data layer's EDBEngineError.
// - Interactive failures ask through MessageDlg (Abort/Retry); with no handler
//   installed the answer is Abort, so a server never waits.
#pragma once

#include <string>

#include "platform/DynamicLibrary.h"

namespace kvl {

class TKvADOConnection;

// The name of the log that the updater writes to.
inline constexpr const char* kUpdaterLogName = "KVDownLoadNewFileU";
// The download library's file name, searched by the dynamic loader.
inline constexpr const char* kDownloadLibraryName = "KVDownLoad.so";

// Appends "[YYYY/MM/DD hh:nn:ss:zzz] text" to the file
// "Alert_<name>_<period stamp>[.log]" in the folder "Log" beside the general
// alert log, under GetAlertLogRoot() (the configured client or server folder,
// else the temporary folder), never under the program's own folder (period
// "M": YYYYMM, "Y": YYYY, otherwise YYYYMMDD; ".log" is added unless the name
// contains a "."). False when the line could not be written; raises nothing.
bool WriteNamedAlertLog(const std::string& name, const std::string& text,
                        const std::string& period);

// True when updates are switched on for the machine ("GoAhead", trimmed, is "1").
// An absent registry key counts as off, as a machine without the updater is the
// usual case, and is not logged; a "GoAhead" value of a non-text type raises
// ERegistryException naming it.
bool UpdatesSwitchedOn();

// Brings the module file at `filePath` up to date when FILELIST lists it.
// `connection` is the batch's connection to the main database.
bool CheckFileVersion(const std::string& filePath, TKvADOConnection& connection,
                      std::string& message);

// Fetches and unpacks "<remoteFolder>/<file name>.zip" when the download library
// finds the local file older than `stamp`. `interactive` offers Abort/Retry on
// a failed download or unpack.
bool UpdateFile(const std::string& stamp, const std::string& remoteFolder,
                const std::string& filePath, bool interactive, std::string& message);

// The loaded download library with its eight entry points (each null when the
// library lacks it). Only the first three are called.
class TKVDownLoad {
  DynamicLibrary library_;  // first: loaded before the entry points are looked up

 public:
  using DownLoadFileExFn = int (*)(int, const char*, const char*, const char*, const char*,
                                   const char*, int*, char*, int*, int);
  using UnZipFilesOrDirFn = int (*)(const char*, const char*, char*, int*);
  using CompareFileToDownFn = int (*)(const char*, const char*);
  using UnusedEntryFn = int (*)();

  // Message buffers handed to the library hold this many bytes.
  static constexpr int kMessageBufferSize = 256;

  // Loads the library (kDownloadLibraryName, or a path or name given by a test).
  explicit TKVDownLoad(const std::string& libraryName = kDownloadLibraryName);
  TKVDownLoad(const TKVDownLoad&) = delete;
  TKVDownLoad& operator=(const TKVDownLoad&) = delete;
  ~TKVDownLoad() = default;  // the library is unloaded with its handle

  bool Loaded() const { return library_.IsLoaded(); }
  const std::string& LoadError() const { return library_.Error(); }

  DownLoadFileExFn KVDownLoadFileEx = nullptr;
  UnZipFilesOrDirFn UnZipFilesOrDir = nullptr;
  CompareFileToDownFn CompareFileToDown = nullptr;
  UnusedEntryFn CompareFileToDownEx = nullptr;
  UnusedEntryFn NeedDownLoad = nullptr;
  UnusedEntryFn UnZipFilesList = nullptr;
  UnusedEntryFn UnZipFilesXML = nullptr;
  UnusedEntryFn GetFileList = nullptr;
  // Always empty; handed to the download entry.
  const std::string EmptyText;
};

// Replaces the library name that UpdateFile loads, for tests; returns the
// previous name.
std::string SetDownloadLibraryName(std::string name);

}  // namespace kvl
