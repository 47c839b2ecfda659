// The progress window: its texts per kind, with and without a language package,
// its gauge range, and what an attached renderer is told.
#include "batch/StatusForm.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/ClientConfiguration.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;

// Records every call with the state it was given.
class RecordingRenderer : public ProgressRenderer {
 public:
  struct Call {
    char what;  // 'S'tarted, s'T'epped, 'F'inished
    ProgressState state;
  };
  RecordingRenderer() { previous_ = SetProgressRenderer(this); }
  ~RecordingRenderer() override { SetProgressRenderer(previous_); }
  void Started(const ProgressState& state) override { calls.push_back({'S', state}); }
  void Stepped(const ProgressState& state) override { calls.push_back({'T', state}); }
  void Finished(const ProgressState& state) override { calls.push_back({'F', state}); }
  std::vector<Call> calls;

 private:
  ProgressRenderer* previous_ = nullptr;
};

TEST(StatusFormTest, StartTextsByKind) {
  const struct {
    std::string kind;
    std::string caption;
    std::string label;
  } cases[] = {
      {"B", "批处理进度显示", "批处理处理进度-[2-1.]"},
      {"b", "批处理进度显示", "批处理处理进度-[2-1.]"},
      {"R", "报表作业进度显示", "报表作业处理进度-[2-1.]"},
      {"t", "审核作业进度显示", "审核作业处理进度-[2-1.]"},
      {"X", "X作业进度显示", "X作业处理进度-[2-1.]"},
      {"x", "x作业进度显示", "x作业处理进度-[2-1.]"},  // other kinds keep their case
      {"BR", "BR作业进度显示", "BR作业处理进度-[2-1.]"},
      {"", "作业进度显示", "作业处理进度-[2-1.]"},
  };
  for (const auto& c : cases) {
    TfrmStatus form;
    form.Start(c.kind, "2-1.", 0, 10);
    EXPECT_EQ(form.Caption(), c.caption) << c.kind;
    EXPECT_EQ(form.LabelText(), c.label) << c.kind;
    EXPECT_TRUE(form.Visible());
  }
}

TEST(StatusFormTest, ClientLanguagePackageReplacesTheWords) {
  char pattern[] = "/tmp/kvl-status-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  std::ofstream(folder + "/registry.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                          << "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
                                          << "\"ClientPath\"=\"" << folder << "/\"\r\n";
  std::ofstream(folder + "/VelmoraC.ini") << "[CodePage]\r\nUICodePage=437\r\n";
  fs::create_directories(folder + "/MultiLanguage/ENG");
  std::ofstream(folder + "/MultiLanguage/ENG/TfrmStatus.Lng")
      << "<?xml version=\"1.0\"?>\n<TfrmStatus>\n"
         "  <CaptionB Msg=\"Batch progress\"/><LblB Msg=\"Processing\"/>\n"
         "  <LblO Msg=\" job\"/>\n</TfrmStatus>\n";
  ::setenv("KVL_REGISTRY_FILE", (folder + "/registry.reg").c_str(), 1);

  TfrmStatus form;
  form.Start("B", "Q1", 0, 1);
  EXPECT_EQ(form.Caption(), "Batch progress");
  EXPECT_EQ(form.LabelText(), "Processing-[Q1]");
  form.Start("X", "3.", 0, 10);  // only the label word is in the package
  EXPECT_EQ(form.Caption(), "X作业进度显示");
  EXPECT_EQ(form.LabelText(), "X job-[3.]");

  ::setenv("KVL_REGISTRY_FILE", "/nonexistent/registry.reg", 1);
  fs::remove_all(folder);
}

TEST(StatusFormTest, GaugeRangeAndProgress) {
  const struct {
    int minimum, maximum, steps;
    int wantMin, wantMax, wantProgress;
  } cases[] = {
      {0, 10, 3, 0, 10, 3},         {0, 3, 7, 0, 3, 3},  // more steps than the range allows
      {5, 8, 0, 5, 8, 5},                                // the progress 0 is kept within the range
      {5, 8, 2, 5, 8, 7},           {-5, -2, 9, -5, -2, -2},
      {0, 0, 4, 0, 0, 0},           {0, -1, 2, 0, 0, 0},  // an unknown record count (-1)
      {200, 300, 1, 200, 300, 201},
  };
  for (const auto& c : cases) {
    TfrmStatus form;
    form.Start("B", "", 0, 100);
    for (int i = 0; i < 50; ++i) form.Step();
    form.Start("B", "", c.minimum, c.maximum);  // every Start resets the gauge
    for (int i = 0; i < c.steps; ++i) form.Step();
    EXPECT_EQ(form.Min(), c.wantMin) << c.minimum << ".." << c.maximum;
    EXPECT_EQ(form.Max(), c.wantMax) << c.minimum << ".." << c.maximum;
    EXPECT_EQ(form.Progress(), c.wantProgress) << c.minimum << ".." << c.maximum;
  }
}

// A costly maximum (a statement's row count) is counted only for a renderer.
TEST(StatusFormTest, CountedMaximumOnlyWhenDrawn) {
  int counted = 0;
  const auto count = [&] {
    ++counted;
    return 40;
  };
  {
    TfrmStatus headless;
    headless.Start("B", "2-1.", 0, count);
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(headless.Max(), 0);
    EXPECT_TRUE(headless.Visible());
  }
  RecordingRenderer renderer;
  TfrmStatus drawn;
  drawn.Start("B", "2-1.", 0, count);
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(drawn.Max(), 40);
  ASSERT_FALSE(renderer.calls.empty());
  EXPECT_EQ(renderer.calls.back().state.maximum, 40);
}

TEST(StatusFormTest, RendererSeesAShownWindowOnly) {
  RecordingRenderer renderer;
  {
    TfrmStatus never;  // a run that never calls Start
    never.Step();
    EXPECT_FALSE(never.Visible());
    EXPECT_EQ(never.Caption(), "批处理进度显示");
    EXPECT_EQ(never.LabelText(), "批处理处理进度");
  }
  EXPECT_TRUE(renderer.calls.empty());
  {
    TfrmStatus form;
    form.Start("R", "1.", 0, 2);
    for (int i = 0; i < 3; ++i) form.Step();
  }
  const std::string order = [&] {
    std::string s;
    for (const auto& call : renderer.calls) s += call.what;
    return s;
  }();
  ASSERT_EQ(order, "STTTF");
  EXPECT_EQ(renderer.calls[0].state.caption, "报表作业进度显示");
  EXPECT_EQ(renderer.calls[0].state.label, "报表作业处理进度-[1.]");
  EXPECT_EQ(renderer.calls[0].state.position, 0);
  EXPECT_EQ(renderer.calls[1].state.position, 1);
  EXPECT_EQ(renderer.calls[3].state.position, 2);
  EXPECT_EQ(renderer.calls[4].state.position, 2);
  EXPECT_TRUE(renderer.calls[4].state.visible);
}

// What a job says about a phase reaches the renderer with that phase only and
// leaves the window's own texts as they are.
TEST(StatusFormTest, ADescribedPhaseCarriesItsNameAndUnitForOneStart) {
  RecordingRenderer renderer;
  TfrmStatus form;
  form.Describe("1.删除", ProgressUnit::Statements);
  form.Start("B", "1.", 0, 4);
  form.Step();
  form.Start("B", "2-1.", 0, 3);
  ASSERT_EQ(renderer.calls.size(), 3u);
  EXPECT_EQ(renderer.calls[0].state.stepName, "1.删除");
  EXPECT_EQ(renderer.calls[0].state.unit, ProgressUnit::Statements);
  EXPECT_EQ(renderer.calls[0].state.label, "批处理处理进度-[1.]");
  EXPECT_EQ(renderer.calls[1].state.stepName, "1.删除");  // a step of the same phase
  EXPECT_EQ(renderer.calls[2].state.stepName, "");
  EXPECT_EQ(renderer.calls[2].state.unit, ProgressUnit::Rows);
  EXPECT_EQ(form.LabelText(), "批处理处理进度-[2-1.]");
}

TEST(StatusFormTest, TraditionalInterfaceConvertsTheTextsAtEveryStart) {
  // The window's own text is converted only on a Big5 machine; the label
  // follows the interface's code page.
  const struct {
    std::string acp;
    std::string caption;
  } cases[] = {{"936", "批处理进度显示"}, {"950", "批處理進度顯示"}};
  for (const auto& c : cases) {
    kvl::testing::ClientConfiguration config("950", c.acp);
    TfrmStatus form;
    EXPECT_EQ(form.Label1->Font.Charset, 1);
    form.Start("B", "1.", 0, 3);
    EXPECT_EQ(form.Caption(), c.caption) << c.acp;
    EXPECT_EQ(form.LabelText(), "批處理處理進度-[1.]") << c.acp;
    EXPECT_EQ(form.Label1->Font.Charset, 136);
    form.Start("B", "2-1.", 0, 3);
    EXPECT_EQ(form.Caption(), c.caption) << c.acp;
    EXPECT_EQ(form.LabelText(), "批處理處理進度-[2-1.]") << c.acp;
  }
}

}  // namespace
}  // namespace kvl
