// Modal message boxes. There is no window system: a message box goes to the
// handler that the host (or a test) installed. With none installed the text is
// written to standard error and a question gets its abort/cancel answer at once,
// so a batch server never waits for a dialog that nobody sees.
#pragma once

#include <functional>
#include <string>

namespace kvl {

enum class MsgDlgType { Warning, Error, Information, Confirmation };
// The buttons offered; the handler answers with one of them.
enum class MsgDlgButtons { Ok, OkCancel, AbortRetryIgnore, AbortRetry, YesNo, RetryCancel };
enum class ModalResult { None, Ok, Cancel, Abort, Retry, Ignore, Yes, No };

struct MessageBoxRequest {
  std::string text;
  MsgDlgType type = MsgDlgType::Information;
  MsgDlgButtons buttons = MsgDlgButtons::Ok;
};

using MessageBoxHandler = std::function<ModalResult(const MessageBoxRequest&)>;

// Installs a handler for the whole process (an empty function removes it);
// returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Shows a message box and returns the answer: the handler's, or, with none, Ok
// for Ok, Cancel for OkCancel/RetryCancel, Abort for AbortRetry(Ignore), No for YesNo.
ModalResult MessageDlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons);

// ShowMessage: an information box with an Ok button.
void ShowMessage(const std::string& text);

}  // namespace kvl
