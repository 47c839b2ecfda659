// Automatic update of server module files: the registry switch, the FILELIST
// look-up and the download-and-unpack sequence through KVDownLoad.so.
#include "update/KVDownLoadNewFileU.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "config/QuorvinGeneratorU.h"
#include "data/KvADO.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace kvl {
namespace {

constexpr const char* kUpgraderRegistryKey = "Software\\PLQR\\Tavimor";
constexpr const char* kFileListQuery = " select * from FILELIST where FILENAME=:FILENAME ";

std::string& DownloadLibraryName() {
  static std::string name = kDownloadLibraryName;
  return name;
}

// A module file reached over the network: "\\server\share\..." as written, or
// "//server/share/..." once its separators were turned.
bool IsNetworkPath(const std::string& path) {
  return path.find("\\\\") != std::string::npos || path.rfind("//", 0) == 0;
}

// Reads the reason out of a message buffer the library filled, never past its end.
std::string BufferText(const char (&buffer)[TKVDownLoad::kMessageBufferSize]) {
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

// Runs one library call until it succeeds; on failure, asks Abort/Retry when
// interactive. Returns the failure text, or nothing on success.
template <typename Attempt>
std::optional<std::string> RunWithRetry(const std::string& failureFormatPrefix,
                                        const std::string& filePath, bool interactive,
                                        Attempt attempt) {
  for (;;) {
    std::string reason;
    if (attempt(reason)) return std::nullopt;
    std::string text = failureFormatPrefix + "[" + filePath + "] failed. " + reason;
    if (!interactive ||
        MessageDlg(text, MsgDlgType::Error, MsgDlgButtons::AbortRetry) != ModalResult::Retry) {
      return text;
    }
  }
}

// One attempt at a function of the download library that writes why it failed
// into a message buffer: `call` gets the buffer and answers whether it
// succeeded; a function the library lacks fails with `missing`.
template <typename Call>
bool AttemptCall(bool present, const char* missing, std::string& reason, const Call& call) {
  if (!present) {
    reason = missing;
    return false;
  }
  char buffer[TKVDownLoad::kMessageBufferSize] = {};
  if (call(buffer)) return true;
  reason = BufferText(buffer);
  return false;
}

// A folder of one update's own under the temporary folder (CreatePrivateFolder:
// mode 0700, a name no one can foresee, so nothing can be planted in it), removed
// with everything in it when the update ends.
class PrivateTemporaryFolder {
 public:
  PrivateTemporaryFolder() {
    try {
      path_ = CreatePrivateFolder(TempFolder(), "kvupdate-");
    } catch (const std::exception& error) {
      problem_ = error.what();
    }
  }
  ~PrivateTemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
  PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

  // The folder with a trailing "/"; "" when it could not be made (Problem says why).
  const std::string& Path() const { return path_; }
  const std::string& Problem() const { return problem_; }

 private:
  std::string path_;
  std::string problem_;
};

}  // namespace

bool WriteNamedAlertLog(const std::string& name, const std::string& text,
                        const std::string& period) {
  // Beside the general alert log, where the configuration says; never into the
  // program's own folder, which an installed copy shares with the system.
  return WriteNamedAlertLogTo(GetAlertLogRoot(), name, text, period);
}

bool UpdatesSwitchedOn() {
  TRegistry registry(RootKey::LocalMachine);
  // A machine without the updater's key is one without updates: the usual case,
  // nothing to report.
  if (!registry.OpenKeyReadOnly(kUpgraderRegistryKey)) return false;
  return Trim(registry.ReadString("GoAhead")) == "1";
}

std::string SetDownloadLibraryName(std::string name) {
  return std::exchange(DownloadLibraryName(), std::move(name));
}

TKVDownLoad::TKVDownLoad(const std::string& libraryName)
    : library_(DynamicLibrary::Load(libraryName)) {
  KVDownLoadFileEx = library_.Function<DownLoadFileExFn>("KVDownLoadFileEx");
  UnZipFilesOrDir = library_.Function<UnZipFilesOrDirFn>("UnZipFilesOrDir");
  CompareFileToDown = library_.Function<CompareFileToDownFn>("CompareFileToDown");
  CompareFileToDownEx = library_.Function<UnusedEntryFn>("CompareFileToDownEx");
  NeedDownLoad = library_.Function<UnusedEntryFn>("NeedDownLoad");
  UnZipFilesList = library_.Function<UnusedEntryFn>("UnZipFilesList");
  UnZipFilesXML = library_.Function<UnusedEntryFn>("UnZipFilesXML");
  GetFileList = library_.Function<UnusedEntryFn>("GetFileList");
}

bool CheckFileVersion(const std::string& filePath, TKvADOConnection& connection,
                      std::string& message) {
  if (!UpdatesSwitchedOn()) return true;
  std::string stamp;
  std::string remoteFolder;
  {
    TKvADOQuery query;
    query.SetConnection(&connection);
    query.SetSQLText(kFileListQuery);
    query.ParamByName("FILENAME").SetAsString(LowerCase(ExtractFileName(filePath)));
    query.Open();
    if (query.Eof()) return true;
    remoteFolder = Trim(query.FieldByName("PATH").AsString());
    stamp = Trim(query.FieldByName("MODIFY").AsString());
  }
  return UpdateFile(stamp, remoteFolder, filePath, true, message);
}

bool UpdateFile(const std::string& stamp, const std::string& remoteFolder,
                const std::string& filePath, bool interactive, std::string& message) {
  if (!UpdatesSwitchedOn()) return true;
  const auto fail = [&](std::string text) {
    message = std::move(text);
    WriteNamedAlertLog(kUpdaterLogName, message, kAlertPeriodDay);
    return false;
  };

  const TKVDownLoad download(DownloadLibraryName());
  if (!download.CompareFileToDown) {
    return fail("function KvDownLoad.CompareFileToDown not found!");
  }
  if (download.CompareFileToDown(stamp.c_str(), filePath.c_str()) == 0) return true;

  if (IsNetworkPath(filePath)) return fail("Net File can't update![" + filePath + "]");

  const std::string fileName = ExtractFileName(filePath);
  const std::string remotePacked = LowerCase(
      IncludeTrailingPathDelimiter(ToLinuxSeparators(Trim(remoteFolder))) + fileName + ".zip");
  const PrivateTemporaryFolder downloadFolder;
  if (downloadFolder.Path().empty()) return fail(downloadFolder.Problem());
  const std::string localPacked = downloadFolder.Path() + fileName + ".zip";

  const auto downloadFailure =
      RunWithRetry("DownLoad new file", filePath, interactive, [&](std::string& reason) {
        return AttemptCall(
            download.KVDownLoadFileEx != nullptr, "function KvDownLoad.KVDownLoadFile not found!",
            reason, [&](char* buffer) {
              int bytesCopied = 0;
              int errorCode = 0;
              return download.KVDownLoadFileEx(0, download.EmptyText.c_str(), "PLQR", "60",
                                               remotePacked.c_str(), localPacked.c_str(),
                                               &bytesCopied, buffer, &errorCode, 0) != 0;
            });
      });
  if (downloadFailure) return fail(*downloadFailure);

  std::string destination = ExtractFilePath(filePath);
  if (destination.empty()) destination = "./";
  const auto unzipFailure =
      RunWithRetry("Unzip new file", filePath, interactive, [&](std::string& reason) {
        return AttemptCall(
            download.UnZipFilesOrDir != nullptr, "function KvDownLoad.UnZipFilesOrDir not found!",
            reason, [&](char* buffer) {
              int entryCount = 0;
              return download.UnZipFilesOrDir(localPacked.c_str(), destination.c_str(), buffer,
                                              &entryCount) != 0;
            });
      });
  if (unzipFailure) return fail(*unzipFailure);
  return true;
}

}  // namespace kvl
