// TfrmStatus: the run's progress window, here a progress reporter with the same
// operations, texts and ranges (see platform/Progress.h).
//
// Contract:
// - Before the first Start the window is invisible and shows its designed texts:
//   caption "批处理进度显示", label "批处理处理进度", range 0 to 100, position 0.
// - Start(kind, label, min, max): the kind, upper-cased, picks the caption and
//   the label word ("B" batch, "R" report, "T" approval, any other kind: the kind
//   as given in front of the general words); each word comes from GetMessage
//   (the language package of the class "TfrmStatus" when it has one, else the
//   built-in text). The label reads word + "-[" + label + "]". The gauge range
//   becomes [min, max] (max raised to min when below it) and the progress is
//   reset to 0, kept within the range like every gauge value. The window
//   becomes visible and the attached renderer is told.
// - Step(): the progress moves up by one and stays within the range; the
//   attached renderer, if any, is told.
// - Destroying a window that was shown tells the renderer it has finished.
// - The window is invisible until the first Start and stays visible after it.
// - Every Start counts one phase (ProgressState::phase, 1 for the first);
//   SetPhaseCount tells how many phases the run expects (0: unknown).
#pragma once

#include <string>

#include "platform/Component.h"
#include "platform/Progress.h"

namespace kvl {

class TfrmStatus : public TComponent {
 public:
  TfrmStatus();
  ~TfrmStatus() override;
  const char* ClassName() const override { return "TfrmStatus"; }

  void Start(const std::string& kind, const std::string& label, int minimum, int maximum);
  void Step();
  void SetPhaseCount(int count) { state_.phaseCount = count; }

  const std::string& Caption() const { return state_.caption; }
  const std::string& LabelText() const { return state_.label; }
  int Min() const { return state_.minimum; }
  int Max() const { return state_.maximum; }
  int Progress() const { return state_.position; }
  bool Visible() const { return state_.visible; }

 protected:
  // A caption or label word of the window: the language package's text for the
  // key, else the built-in text (client-side packages, class "TfrmStatus").
  virtual std::string GetMessage(const std::string& key, const std::string& builtIn);
  // Runs once per Start, before the window is shown: the place where the form's
  // own language package (its properties) and the Chinese text conversion of its
  // texts apply. Nothing is converted here yet.
  virtual void ConvertTexts();

 private:
  ProgressState state_;
};

}  // namespace kvl
