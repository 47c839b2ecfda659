// The progress window as a progress reporter (see StatusForm.h).
#include "batch/StatusForm.h"

#include <algorithm>

#include "language/LangCommon.h"
#include "platform/Text.h"

namespace kvl {
namespace {

struct KindTexts {
  const char* kind;
  const char* captionKey;
  const char* caption;
  const char* labelKey;
  const char* label;
};

constexpr KindTexts kKinds[] = {
    {"B", "CaptionB", "批处理进度显示", "LblB", "批处理处理进度"},
    {"R", "CaptionR", "报表作业进度显示", "LblR", "报表作业处理进度"},
    {"T", "CaptionT", "审核作业进度显示", "LblT", "审核作业处理进度"},
};
constexpr KindTexts kOtherKind = {"", "CaptionO", "作业进度显示", "LblO", "作业处理进度"};

}  // namespace

TfrmStatus::TfrmStatus() : TComponent("frmStatus") {
  state_.caption = "批处理进度显示";
  state_.label = "批处理处理进度";
  state_.minimum = 0;
  state_.maximum = 100;
  state_.position = 0;
}

TfrmStatus::~TfrmStatus() {
  if (!state_.visible) return;
  if (ProgressRenderer* renderer = CurrentProgressRenderer()) renderer->Finished(state_);
}

std::string TfrmStatus::GetMessage(const std::string& key, const std::string& builtIn) {
  return GetLangMessage(LangSide::Client, "TfrmStatus", key, builtIn);
}

void TfrmStatus::ConvertTexts() {}

void TfrmStatus::Start(const std::string& kind, const std::string& label, int minimum,
                       int maximum) {
  const std::string upper = UpperCase(kind);
  const auto known = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const KindTexts& k) { return upper == k.kind; });
  if (known != std::end(kKinds)) {
    state_.caption = GetMessage(known->captionKey, known->caption);
    state_.label = GetMessage(known->labelKey, known->label) + "-[" + label + "]";
  } else {
    state_.caption = kind + GetMessage(kOtherKind.captionKey, kOtherKind.caption);
    state_.label = kind + GetMessage(kOtherKind.labelKey, kOtherKind.label) + "-[" + label + "]";
  }
  state_.minimum = minimum;
  state_.maximum = std::max(minimum, maximum);
  state_.position = std::clamp(0, state_.minimum, state_.maximum);
  ++state_.phase;
  ConvertTexts();
  state_.visible = true;
  if (ProgressRenderer* renderer = CurrentProgressRenderer()) renderer->Started(state_);
}

void TfrmStatus::Step() {
  if (state_.position < state_.maximum) ++state_.position;
  if (!state_.visible) return;
  if (ProgressRenderer* renderer = CurrentProgressRenderer()) renderer->Stepped(state_);
}

}  // namespace kvl
