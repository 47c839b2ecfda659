// Loading shared libraries, dialogs without a window system, GUIDs.
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/Dialogs.h"
#include "platform/Guid.h"

namespace kvl {
namespace {

TEST(DynamicLibraryTest, LoadsByNameAndLooksUpExports) {
  // Load takes a library name; the object converts to false on failure, and Error() then holds the
  // reason.
  DynamicLibrary library = DynamicLibrary::Load("libm.so.6");
  ASSERT_TRUE(library) << library.Error();
  using CosFunction = double (*)(double);
  // Function<T> returns the named export as a T; the next check shows that a missing export gives
  // nullptr.
  auto cosine = library.Function<CosFunction>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library.Symbol("NoSuchExport"), nullptr);

  // Moving hands the loaded library over, and the source reports that nothing is loaded.
  DynamicLibrary moved = std::move(library);
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_TRUE(moved.IsLoaded());
}

TEST(DynamicLibraryTest, FailedLoadCarriesTheLoadersText) {
  DynamicLibrary library = DynamicLibrary::Load("/nonexistent/RQX99S.so");
  EXPECT_FALSE(library);
  // The error keeps the loader's own text, which names the file that failed.
  EXPECT_NE(library.Error().find("RQX99S.so"), std::string::npos) << library.Error();
}

TEST(DialogsTest, UnattendedAnswersNeverWait) {
  const std::pair<MsgDlgButtons, ModalResult> cases[] = {
      {MsgDlgButtons::Ok, ModalResult::Ok},
      {MsgDlgButtons::OkCancel, ModalResult::Cancel},
      {MsgDlgButtons::AbortRetry, ModalResult::Abort},
      {MsgDlgButtons::AbortRetryIgnore, ModalResult::Abort},
      {MsgDlgButtons::YesNo, ModalResult::No},
      {MsgDlgButtons::RetryCancel, ModalResult::Cancel},
  };
  for (const auto& [buttons, answer] : cases) {
    // With no handler installed, MessageDlg returns at once with a fixed answer for each button
    // set: Ok, Cancel, Abort or No.
    EXPECT_EQ(MessageDlg("question", MsgDlgType::Confirmation, buttons), answer);
  }
}

TEST(DialogsTest, InstalledHandlerAnswers) {
  std::string seen;
  // The handler receives the request, and its return value becomes MessageDlg's result.
  SetMessageBoxHandler([&seen](const MessageBoxRequest& request) {
    seen = request.text;
    return ModalResult::Retry;
  });
  EXPECT_EQ(MessageDlg("download failed", MsgDlgType::Error, MsgDlgButtons::AbortRetry),
            ModalResult::Retry);
  EXPECT_EQ(seen, "download failed");
  // Passing nullptr removes the handler, so the unattended answer, Abort, comes back.
  SetMessageBoxHandler(nullptr);
  EXPECT_EQ(MessageDlg("x", MsgDlgType::Error, MsgDlgButtons::AbortRetry), ModalResult::Abort);
}

TEST(GuidTest, NewGuidsAreVersionFourAndDistinct) {
  // The pattern requires upper-case hex, a 4 as the version digit and 8, 9, A or B as the variant
  // digit.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::string first = CreateGuidText().value();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, CreateGuidText().value());
}

}  // namespace
}  // namespace kvl
