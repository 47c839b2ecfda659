// Modal message boxes routed to the host's handler, or to standard error.
#include "platform/Dialogs.h"

#include <cstdio>
#include <utility>

namespace kvl {
namespace {

MessageBoxHandler& CurrentHandler() {
  // One handler for the whole process, created empty on first use.
  static MessageBoxHandler handler;
  return handler;
}

// The answer given when no handler is installed, chosen from the buttons alone.
ModalResult UnattendedAnswer(MsgDlgButtons buttons) {
  switch (buttons) {
    case MsgDlgButtons::Ok:
      return ModalResult::Ok;
    case MsgDlgButtons::OkCancel:
    case MsgDlgButtons::RetryCancel:
      return ModalResult::Cancel;
    case MsgDlgButtons::AbortRetryIgnore:
    case MsgDlgButtons::AbortRetry:
      return ModalResult::Abort;
    case MsgDlgButtons::YesNo:
      return ModalResult::No;
  }
  // Reached only for a buttons value outside the listed enumerators.
  return ModalResult::Cancel;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  // Swaps the handlers in one step and returns the one that was installed.
  return std::exchange(CurrentHandler(), std::move(handler));
}

ModalResult MessageDlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons) {
  // An empty std::function tests false, so a removed handler falls through to standard error.
  if (const MessageBoxHandler& handler = CurrentHandler()) {
    return handler(MessageBoxRequest{text, type, buttons});
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  // Flushed before the answer returns.
  std::fflush(stderr);
  return UnattendedAnswer(buttons);
}

void ShowMessage(const std::string& text) {
  MessageDlg(text, MsgDlgType::Information, MsgDlgButtons::Ok);
}

}  // namespace kvl
