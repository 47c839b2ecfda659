// TfrmStatus: the run's progress window, here a progress reporter with the same
// operations, texts and ranges (see platform/Progress.h).
//
// Contract:
// - Start(kind, label, min, max): the kind, upper-cased, picks the caption and
//   the label word ("B" batch, "R" report, "T" approval, any other kind: the kind
//   itself in front of the general words); each word comes from the language
//   package of the class "TfrmStatus" when it has one, else the built-in text.
//   The label reads word + "-[" + label + "]". The gauge range becomes [min, max],
//   the position min, and the window becomes visible.
// - Step(): the position moves up by one and stays within the range; the
//   attached renderer, if any, is told.
// - The window is invisible until the first Start and stays visible after it.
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

  const std::string& Caption() const { return state_.caption; }
  const std::string& LabelText() const { return state_.label; }
  int Min() const { return state_.minimum; }
  int Max() const { return state_.maximum; }
  int Progress() const { return state_.position; }
  bool Visible() const { return state_.visible; }

 private:
  ProgressState state_;
};

}  // namespace kvl
