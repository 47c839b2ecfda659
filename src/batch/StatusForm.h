// TfrmStatus: the run's progress window, here a progress reporter with the same
// operations, texts and ranges (see platform/Progress.h). It is a TKVForm: its
// controls (Bevel1, StatusBar, Label1) take language packages and the Chinese
// code conversion of the client configuration, and the renderer draws the
// window's caption and Label1's caption.
//
// Contract:
// - Creation fails when the client configuration asks for a conversion and the
//   conversion library cannot be loaded (the translator's error).
// - Before the first Start the window is invisible and shows its designed texts:
//   caption "批处理进度显示", label "批处理处理进度", range 0 to 100, position 0.
// - Start(kind, label, min, max): the kind, upper-cased, picks the caption and
//   the label word ("B" batch, "R" report, "T" approval, any other kind: the kind
//   as given in front of the general words); each word comes from GetMessage
//   (the language package of the class "TfrmStatus" when it has one, else the
//   built-in text). The label reads word + "-[" + label + "]". The gauge range
//   becomes [min, max] (max raised to min when below it) and the progress is
//   reset to 0, kept within the range like every gauge value. Once the texts
//   have been converted, a later Start converts the window's text
//   (ConvertControlText) and the label (ConvertUI) again; ConvertOnce; the
//   window becomes visible (the first time its language packages are applied)
//   and the attached renderer is told.
// - Step(): the progress moves up by one and stays within the range; the
//   attached renderer, if any, is told.
// - Destroying a window that was shown tells the renderer it has finished.
// - The window is invisible until the first Start and stays visible after it.
// - Every Start counts one phase (ProgressState::phase, 1 for the first);
//   SetPhaseCount tells how many phases the run expects (0: unknown).
// - Start with a counting function calls it only when a renderer is attached.
// - Describe(stepName, unit) tells the renderer what the next Start's phase
//   does and what its steps count (the name converted as the label is); it
//   changes none of the window's texts and
//   holds for that one Start only (a later Start without it has no step name
//   and counts rows).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "language/KVForm.h"
#include "platform/Progress.h"

namespace kvl {

class TfrmStatus : public TKVForm {
 public:
  TfrmStatus();
  ~TfrmStatus() override;
  const char* ClassName() const override { return "TfrmStatus"; }
  std::vector<std::string> ClassChain() const override { return {"TKVForm", "TfrmStatus"}; }

  void Start(const std::string& kind, const std::string& label, int minimum, int maximum);
  // Start with a maximum that costs work to know (a statement's row count): it
  // only sizes the gauge, so it is asked for only when a renderer draws it;
  // otherwise the gauge's maximum is its minimum.
  void Start(const std::string& kind, const std::string& label, int minimum,
             const std::function<int()>& countMaximum);
  void Step();
  void SetPhaseCount(int count) { phaseCount_ = count; }
  void Describe(std::string stepName, ProgressUnit unit = ProgressUnit::Rows) {
    stepName_ = std::move(stepName);
    unit_ = unit;
  }

  const std::string& Caption() const { return TControl::Caption; }
  const std::string& LabelText() const { return Label1->Caption; }
  int Min() const { return minimum_; }
  int Max() const { return maximum_; }
  int Progress() const { return position_; }

  TControl* Bevel1 = nullptr;     // owned
  TControl* StatusBar = nullptr;  // owned: the gauge
  TControl* Label1 = nullptr;     // owned

 protected:
  // A caption or label word of the window: the language package's text for the
  // key, else the built-in text (class "TfrmStatus", no conversion).
  virtual std::string GetMessage(const std::string& key, const std::string& builtIn);

 private:
  ProgressState State() const;
  // What the renderer was told at the last Start; a step moves its position
  // only, so a step copies no text.
  ProgressState started_;
  int minimum_ = 0;
  int maximum_ = 100;
  int position_ = 0;
  int phase_ = 0;
  int phaseCount_ = 0;
  std::string stepName_;  // of the next Start (Describe)
  ProgressUnit unit_ = ProgressUnit::Rows;
};

}  // namespace kvl
