// The host's terminal progress bar: the text of one line, and the frames the
// renderer writes into a pipe under a clock the test moves.
#include "TerminalProgress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "batch/TestJobDatabase.h"
#include "platform/DynamicLibrary.h"
#include "server/DLLSvrFunc.h"

namespace kvl::host {
namespace {

ProgressState State(std::string caption, std::string label, int minimum, int maximum, int position,
                    int phase = 0, int phaseCount = 0) {
  ProgressState state;
  state.caption = std::move(caption);
  state.label = std::move(label);
  state.minimum = minimum;
  state.maximum = maximum;
  state.position = position;
  state.visible = true;
  state.phase = phase;
  state.phaseCount = phaseCount;
  return state;
}

// Terminal columns of a line of these tests: CJK characters take two.
int Columns(const std::string& line) {
  int width = 0;
  for (auto at = line.begin(); at != line.end();)
    width += utf8::next(at, line.end()) >= 0x2E80 ? 2 : 1;
  return width;
}

std::string Bar(int filled, int empty) {
  return " [" + std::string(filled, '#') + std::string(empty, '-') + "]";
}

TEST(TerminalProgressTest, OneLine) {
  const ProgressWords english = ProgressWords::English();
  const ProgressWords chinese;  // the progress window's own language
  const ProgressState batch = State("批处理进度显示", "批处理处理进度-[2-1.]", 0, 10, 3);
  const ProgressState step = State("批处理进度显示", "批处理处理进度-[2-1.]", 0, 120, 30, 2, 9);
  const struct {
    ProgressState state;
    long long steps;
    double elapsed;
    int columns;
    const ProgressWords& words;
    std::string line;
  } cases[] = {
      {batch, 3, 2.0, 100, english,
       "批处理进度显示 批处理处理进度-[2-1.]" + Bar(6, 15) +
           " rows 3/10 ETA 00:04 1.5/s elapsed 00:02"},
      // the bar gives way first, then the prefix from its front (never splitting
      // a wide character), keeping the step's label at its end
      {batch, 3, 2.0, 50, english, "…度-[2-1.] rows 3/10 ETA 00:04 1.5/s elapsed 00:02"},
      // then rate and elapsed time, then the prefix: rows and ETA survive
      {batch, 3, 2.0, 20, english, "rows 3/10 ETA 00:04"},
      // an empty range shows a full bar
      {State("Batch", "", 5, 5, 5), 0, 0, 80, english,
       "Batch" + Bar(35, 0) + " rows 0/0 ETA 00:00 -/s elapsed 00:00"},
      // counted from the minimum; hours once past the first; ETA at the rate so far
      {State("R", "L", 100, 300, 250), 3000, 3725, 80, english,
       "R L" + Bar(21, 8) + " rows 150/200 ETA 01:02 0.8/s elapsed 1:02:05"},
      // control characters left out, a byte that is no UTF-8 drawn as "?"
      {State("A\tB\xff"
             "C\x1b",
             "", 0, 4, 4),
       4000, 10, 60, english, "AB?C" + Bar(14, 0) + " rows 4/4 ETA 00:00 400/s elapsed 00:10"},
      // step k of n, in the window's language; on a narrow terminal the step
      // number and the figures stay whole
      {step, 30, 2.0, 120, chinese,
       "批处理进度显示 批处理处理进度-[2-1.]" + Bar(8, 24) +
           " 步骤 2/9 30/120 行 剩余 00:06 15.0/秒 已用 00:02"},
      {step, 30, 2.0, 60, chinese, "…度-[2-1.] 步骤 2/9 30/120 行 剩余 00:06 15.0/秒 已用 00:02"},
      {step, 30, 2.0, 30, chinese, "步骤 2/9 30/120 行 剩余 00:06"},
      // more phases than announced: no total; no step yet: no ETA
      {State("B", "3.", 0, 4, 0, 10, 9), 0, 0, 80, english,
       "B 3." + Bar(0, 28) + " step 10 rows 0/4 ETA --:-- -/s elapsed 00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatProgressLine(c.state, c.steps, c.elapsed, c.columns, c.words), c.line)
        << c.state.caption << " in " << c.columns;
  }
  // however narrow the terminal, the line is never wider than it
  for (int columns = 0; columns <= 130; ++columns) {
    for (const ProgressState& state : {batch, step}) {
      const std::string line = FormatProgressLine(state, 3, 2.0, columns, english);
      EXPECT_LE(Columns(line), columns) << line;
    }
  }
}

// A phase the job names shows that name instead of the window's caption and
// label, counts in the phase's own unit, and the run's ETA stands beside the
// phase's: phase 2 of 4 half done after 30 s is 3/8 of the run, 50 s left.
TEST(TerminalProgressTest, NamedPhasesTheirUnitsAndTheRunsETA) {
  const ProgressWords english = ProgressWords::English();
  ProgressState named = State("批处理进度显示", "批处理处理进度-[2-4.]", 0, 100, 50, 2, 4);
  named.stepName = "2-4.重计收款单";
  ProgressState statements = State("批处理进度显示", "批处理处理进度-[1.]", 0, 4, 1, 1, 4);
  statements.stepName = "1.删除";
  statements.unit = ProgressUnit::Statements;
  ProgressState items = State("批处理进度显示", "批处理处理进度-[3.]", 0, 1, 0, 4, 4);
  items.stepName = "3.重计";
  items.unit = ProgressUnit::Items;
  const struct {
    ProgressState state;
    long long steps;
    double elapsed;
    double runSeconds;
    int columns;
    std::string line;
  } cases[] = {
      {named, 50, 10, 30, 120,
       "2-4.重计收款单" + Bar(17, 18) +
           " step 2 of 4 rows 50/100 ETA 00:10 run ETA 00:50 5.0/s elapsed 00:10"},
      // without the run's time the run's ETA is left out
      {named, 50, 10, -1, 120,
       "2-4.重计收款单" + Bar(20, 20) + " step 2 of 4 rows 50/100 ETA 00:10 5.0/s elapsed 00:10"},
      // the run's ETA goes with rate and elapsed time on a narrow terminal
      {named, 50, 10, 30, 50, "2-4.重计收款单 step 2 of 4 rows 50/100 ETA 00:10"},
      // nothing of the run done yet: no figure to extrapolate from
      {statements, 0, 0, 0, 120,
       "1.删除" + Bar(10, 30) +
           " step 1 of 4 statements 1/4 ETA --:-- run ETA --:-- -/s elapsed 00:00"},
      {items, 0, 0, 60, 120,
       "3.重计" + Bar(0, 40) + " step 4 of 4 0/1 ETA --:-- run ETA 00:20 -/s elapsed 00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatProgressLine(c.state, c.steps, c.elapsed, c.columns, english, c.runSeconds),
              c.line)
        << c.state.stepName << " in " << c.columns;
  }
}

// The labels follow the progress window's language package; words it does not
// have stay the built-in ones.
TEST(TerminalProgressTest, WordsFromTheProgressWindowsLanguagePackage) {
  char pattern[] = "/tmp/kvl-words-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  std::ofstream(folder + "/registry.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                          << "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
                                          << "\"ClientPath\"=\"" << folder << "/\"\r\n";
  std::ofstream(folder + "/VelmoraC.ini") << "[CodePage]\r\nUICodePage=437\r\n";
  std::filesystem::create_directories(folder + "/MultiLanguage/ENG");
  std::ofstream(folder + "/MultiLanguage/ENG/TfrmStatus.Lng")
      << "<?xml version=\"1.0\"?>\n<TfrmStatus>\n"
         "  <ProgressStepOf Msg=\"step {k} of {n}\"/><ProgressRows Msg=\"rows {done}/{total}\"/>\n"
         "  <ProgressETA Msg=\"ETA {time}\"/>\n</TfrmStatus>\n";
  const char* previous = std::getenv("KVL_REGISTRY_FILE");
  const std::string saved = previous ? previous : "";
  ::setenv("KVL_REGISTRY_FILE", (folder + "/registry.reg").c_str(), 1);
  const ProgressWords words = ProgressWords::FromLanguagePackage();
  ::setenv("KVL_REGISTRY_FILE", saved.c_str(), 1);
  std::filesystem::remove_all(folder);

  EXPECT_EQ(FormatProgressLine(State("", "", 0, 4, 1, 1, 9), 1, 1.0, 200, words),
            Bar(10, 30).substr(1) + " step 1 of 9 rows 1/4 ETA 00:03 1.0/秒 已用 00:01");
}

double g_now = 0;
double TestClock() {
  return g_now;
}

// A renderer drawing into a pipe; Output() closes the writing end and reads all.
class PipeRenderer {
 public:
  PipeRenderer() {
    EXPECT_EQ(::pipe(fds_), 0);
    g_now = 0;
    renderer_ = std::make_unique<TerminalProgressRenderer>(fds_[1], 80, &TestClock);
  }
  ~PipeRenderer() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  TerminalProgressRenderer& operator*() { return *renderer_; }
  TerminalProgressRenderer* operator->() { return renderer_.get(); }
  std::string Output() {
    renderer_.reset();
    ::close(fds_[1]);
    fds_[1] = -1;
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<size_t>(got));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<TerminalProgressRenderer> renderer_;
};

std::string Frame(const ProgressState& state, long long steps, double elapsed) {
  return "\r" + FormatProgressLine(state, steps, elapsed, 80) + "\x1b[K";
}

TEST(TerminalProgressTest, RedrawsAreRateLimitedAndThePhaseEndsWithANewline) {
  PipeRenderer renderer;
  ProgressState state = State("批处理进度显示", "批处理处理进度-[Q1]", 0, 2000, 0);
  renderer->Started(state);
  g_now = 0.1;
  for (int i = 0; i < 1000; ++i) {  // well inside the interval: no frame
    ++state.position;
    renderer->Stepped(state);
  }
  g_now = 0.25;
  ++state.position;
  renderer->Stepped(state);  // the interval has passed: one frame
  g_now = 0.3;
  ++state.position;
  renderer->Stepped(state);
  const ProgressState other = state;
  renderer->Finished(other);  // another reporter goes: not this line's
  g_now = 0.5;
  renderer->Finished(state);  // the last state, then the line ends
  renderer->Finished(state);  // nothing is left to end

  ProgressState at1001 = state;
  at1001.position = 1001;
  ProgressState at0 = state;
  at0.position = 0;
  EXPECT_EQ(renderer.Output(),
            Frame(at0, 0, 0) + Frame(at1001, 1001, 0.25) + Frame(state, 1002, 0.5) + "\n");
}

// A progress window passes a fresh copy of its state at every call: the
// reporter it names keeps a phase on one line.
TEST(TerminalProgressTest, CopiesNamingOneReporterStayOnOneLine) {
  PipeRenderer renderer;
  const int window = 0;
  std::vector<std::unique_ptr<ProgressState>> copies;  // each call's state lies elsewhere
  const auto copy = [&](const ProgressState& state) -> const ProgressState& {
    copies.push_back(std::make_unique<ProgressState>(state));
    copies.back()->reporter = &window;
    return *copies.back();
  };
  ProgressState state = State("RQX40", "2-1.", 0, 3, 0, 1, 2);
  renderer->Started(copy(state));
  for (int i = 0; i < 3; ++i) {
    ++state.position;
    renderer->Stepped(copy(state));
  }
  const ProgressState next = State("RQX40", "2-2.", 0, 1, 0, 2, 2);
  renderer->Started(copy(next));
  renderer->Finished(copy(next));
  const std::string out = renderer.Output();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST(TerminalProgressTest, NestedReportersEachGetTheirOwnLine) {
  PipeRenderer renderer;
  ProgressState outer = State("RQX40", "2-1.", 0, 5, 0);
  ProgressState inner = State("RQX20", "3.", 0, 1, 0);
  renderer->Started(outer);
  renderer->Started(inner);  // a sibling job starts its own phase
  ++inner.position;
  renderer->Stepped(inner);
  renderer->Finished(inner);
  ++outer.position;
  renderer->Stepped(outer);  // the outer phase goes on, on a new line
  // the renderer goes with its line still open: it is ended

  const std::string out = renderer.Output();
  ASSERT_EQ(out.back(), '\n');
  std::vector<std::string> lines;  // the last frame of each line
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(out.rfind('\r', end), end - out.rfind('\r', end)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("RQX40 2-1."), std::string::npos);
  EXPECT_NE(lines[0].find(" 0/5 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("RQX20 3."), std::string::npos);
  EXPECT_NE(lines[1].find(" 1/1 "), std::string::npos);
  EXPECT_NE(lines[2].find("RQX40 2-1."), std::string::npos);
  EXPECT_NE(lines[2].find(" 1/5 "), std::string::npos);
}

// A rebuild drawn by the renderer into a file: each phase's line names its
// step as the log's banner does, never the window's caption; step 1 counts its
// statements; step 3 is the last of the run's steps.
TEST(TerminalProgressTest, ARebuildsLinesNameTheirSteps) {
  testing::TestJobDatabase db;
  db.InstallServerConfiguration();
  const std::string file = db.Folder() + "/progress.txt";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  g_now = 0;
  {
    TerminalProgressRenderer renderer(
        fd, 300, [] { return g_now += 0.05; }, ProgressWords::English());
    ProgressRenderer* previous = SetProgressRenderer(&renderer);
    DynamicLibrary library = DynamicLibrary::Load(std::string(KVL_BUILD_LIB_DIR) + "/RQX40S.so");
    ASSERT_TRUE(library) << library.Error();
    const auto getController = library.Function<GetSvrControllerProc>("GetSvrController");
    std::unique_ptr<TDLLBaseSvrController> controller(getController());
    controller->Execute(Variant::ArrayOf(
        {Variant("Q1"), Variant("C01"), Variant("U1"),
         Variant::ArrayOf({Variant(""), Variant("200403"), Variant(""), Variant("Y"), Variant("")}),
         Variant("COMP"), Variant("T1")}));
    controller.reset();
    SetProgressRenderer(previous);
  }
  ::close(fd);
  const std::string out = testing::TestJobDatabase::ReadFile(file);
  std::vector<std::string> lines;  // the last frame of each line
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(out.rfind('\r', end) + 1, end - out.rfind('\r', end) - 1));
  ASSERT_EQ(lines.size(), 10u) << out;
  const struct {
    size_t line;
    std::string start;
    std::string figures;
  } expected[] = {
      {0, "1.删除>=起始年月的应收账款异动明细档、核销记录档(ACRLB,ACRLC)信息。 [",
       " step 1 of 10 statements 4/4 "},
      {1, "2-1.取销售发票信息 [", " step 2 of 10 rows 0/0 "},
      {4, "2-4.重计收款单 [", " step 5 of 10 rows 0/0 "},
      {9, "3.重计客户每月统计账款 and 选择起始年月<=应收现行年月(CMS.MA027) [",
       " step 10 of 10 1/1 ETA 00:00 run ETA 00:00 "},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(lines[e.line].rfind(e.start, 0), 0u) << lines[e.line];
    EXPECT_NE(lines[e.line].find(e.figures), std::string::npos) << lines[e.line];
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("批处理"), std::string::npos) << line;
    EXPECT_NE(line.find(" run ETA "), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kvl::host
