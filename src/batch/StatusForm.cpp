// The progress window as a progress reporter (see StatusForm.h).
#include "batch/StatusForm.h"

#include <algorithm>

#include "platform/Text.h"

namespace kvl {
namespace {

// Each known job kind has its message keys and the built-in texts used when the language table has
// no text for a key.
struct KindTexts {
  const char* kind;
  const char* captionKey;
  const char* caption;
  const char* labelKey;
  const char* label;
};

// These are matched against the upper-cased kind, so "b" selects the "B" entry.
constexpr KindTexts kKinds[] = {
    {"B", "CaptionB", "批处理进度显示", "LblB", "批处理处理进度"},
    {"R", "CaptionR", "报表作业进度显示", "LblR", "报表作业处理进度"},
    {"T", "CaptionT", "审核作业进度显示", "LblT", "审核作业处理进度"},
};
// Used for any other kind, with its texts prefixed by the kind as given. For example, Start("X",
// "Q101", ...) gives a label of "X" + text + "-[Q101]".
constexpr KindTexts kOtherKind = {"", "CaptionO", "作业进度显示", "LblO", "作业处理进度"};

}  // namespace

TfrmStatus::TfrmStatus() : TKVForm("frmStatus") {
  TControl::Caption = "批处理进度显示";
  Font.Height = -11;
  Bevel1 = CreateOwned<TControl>("Bevel1", Kind::Bevel);
  StatusBar = CreateOwned<TControl>("StatusBar", Kind::Gauge);
  StatusBar->Font.Color = 0xFF0000;  // blue
  Label1 = CreateOwned<TControl>("Label1", Kind::Label);
  Label1->Caption = "批处理处理进度";
  FormCreate();
}

// The renderer hears Finished only for a window that was shown, and it gets the final position.
TfrmStatus::~TfrmStatus() {
  if (!Visible()) return;
  if (ProgressRenderer* renderer = CurrentProgressRenderer()) renderer->Finished(State());
}

ProgressState TfrmStatus::State() const {
  return ProgressState{TControl::Caption,
                       Label1->Caption,
                       minimum_,
                       maximum_,
                       position_,
                       Visible(),
                       phase_,
                       phaseCount_,
                       this,
                       stepName_,
                       unit_};
}

std::string TfrmStatus::GetMessage(const std::string& key, const std::string& builtIn) {
  return TKVForm::GetMessage("TfrmStatus", key, false, builtIn);
}

// maximum_ is raised to the minimum when it is smaller, and the position starts at 0 clamped into
// the range. For example, Start("B", "x", 5, 3) gives a range of 5..5 at position 5, and
// Start("R", "y", -2, 10) starts at 0.
void TfrmStatus::Start(const std::string& kind, const std::string& label, int minimum,
                       int maximum) {
  const std::string upper = UpperCase(kind);
  const auto known = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const KindTexts& k) { return upper == k.kind; });
  if (known != std::end(kKinds)) {
    TControl::Caption = GetMessage(known->captionKey, known->caption);
    Label1->Caption = GetMessage(known->labelKey, known->label) + "-[" + label + "]";
  } else {
    TControl::Caption = kind + GetMessage(kOtherKind.captionKey, kOtherKind.caption);
    Label1->Caption = kind + GetMessage(kOtherKind.labelKey, kOtherKind.label) + "-[" + label + "]";
  }
  minimum_ = minimum;
  maximum_ = std::max(minimum, maximum);
  position_ = std::clamp(0, minimum_, maximum_);
  // Each Start counts as a new phase.
  ++phase_;
  if (Converted) {
    KvConverter->ConvertControlText(*this);
    Label1->Caption = KvConverter->ConvertUI(Variant(Label1->Caption)).ToString();
  }
  ConvertOnce();
  // The step's name is drawn in place of the label: it is converted as the
  // label is.
  if (!stepName_.empty()) stepName_ = KvConverter->ConvertUI(Variant(stepName_)).ToString();
  Show();
  // The snapshot is taken before stepName_ is cleared and unit_ is reset. The name and unit set
  // before this Start therefore travel only in this phase's snapshot, and the next phase starts at
  // Rows with no name.
  started_ = State();
  stepName_.clear();
  unit_ = ProgressUnit::Rows;
  if (ProgressRenderer* renderer = CurrentProgressRenderer()) renderer->Started(started_);
}

void TfrmStatus::Start(const std::string& kind, const std::string& label, int minimum,
                       const std::function<int()>& countMaximum) {
  // The count is taken only when a renderer exists. Without one, the range collapses to
  // minimum..minimum and the position is clamped into it.
  Start(kind, label, minimum, CurrentProgressRenderer() ? countMaximum() : minimum);
}

void TfrmStatus::Step() {
  // The position stops at maximum_ and advances even while hidden.
  if (position_ < maximum_) ++position_;
  if (!Visible()) return;
  if (ProgressRenderer* renderer = CurrentProgressRenderer()) {
    // Only position and phaseCount are refreshed in the snapshot. The caption, label, step name
    // and unit stay as Start recorded them.
    started_.position = position_;
    started_.phaseCount = phaseCount_;
    renderer->Stepped(started_);
  }
}

}  // namespace kvl
