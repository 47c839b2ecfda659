// Progress reporting without a window system. A progress window of the system is
// a progress reporter: it keeps its caption, label and gauge (minimum, maximum,
// position) and tells the renderer that the host attached, if any, when they
// change. With no renderer attached nothing is drawn and an update costs a few
// assignments.
//
// The renderer is process-wide: the host installs it once (the command-line host
// draws a bar on its terminal) and every job library loaded into the process
// reports to it.
#pragma once

#include <string>

namespace kvl {

// What one step of a phase counts.
enum class ProgressUnit { Rows, Statements, Items };

struct ProgressState {
  std::string caption;
  std::string label;
  int minimum = 0;
  int maximum = 0;
  int position = 0;
  bool visible = false;
  int phase = 0;       // how many times the reporter was started (1 for the first Start)
  int phaseCount = 0;  // how many starts the job expects in all; 0 when unknown
  // The reporter the state comes from, the same for all its calls; when null, the
  // state object itself stands for the reporter.
  const void* reporter = nullptr;
  // What the phase does in the job's own words (e.g. "2-4.重计收款单"); "" when
  // the job does not say, and the caption and label stand for it.
  std::string stepName;
  ProgressUnit unit = ProgressUnit::Rows;
};

class ProgressRenderer {
 public:
  virtual ~ProgressRenderer() = default;
  // The reporter was (re)started: new caption, label and range; position at minimum.
  virtual void Started(const ProgressState& state) = 0;
  // The position moved. Called at every step: keep it cheap.
  virtual void Stepped(const ProgressState& state) = 0;
  // The reporter is going away (the end of a run's progress).
  virtual void Finished(const ProgressState& state) = 0;
};

// Installs the renderer (nullptr removes it); returns the previous one. The
// caller keeps ownership and must remove it before destroying it.
ProgressRenderer* SetProgressRenderer(ProgressRenderer* renderer);
ProgressRenderer* CurrentProgressRenderer();

}  // namespace kvl
