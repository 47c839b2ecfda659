// The progress window. (Placeholder bodies: range and position only.)
#include "batch/StatusForm.h"

namespace kvl {

TfrmStatus::TfrmStatus() : TComponent("frmStatus") {}
TfrmStatus::~TfrmStatus() = default;

void TfrmStatus::Start(const std::string& kind, const std::string& label, int minimum,
                       int maximum) {
  state_.caption = kind;
  state_.label = label;
  state_.minimum = minimum;
  state_.maximum = maximum;
  state_.position = minimum;
  state_.visible = true;
}

void TfrmStatus::Step() {
  if (state_.position < state_.maximum) ++state_.position;
}

}  // namespace kvl
