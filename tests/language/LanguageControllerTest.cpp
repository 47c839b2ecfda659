// The language controller: property paths, applying a package to a form and
// its controls, exclusions, events, activation and its errors.
#include "language/LanguageController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvl {
namespace {

// A form with one control of each kind the packages address.
struct TestForm {
  // The controls are owned by the form under the names that package elements address. The combo
  // box starts with two entries and the second one selected, and the label has a preset caption,
  // so exclusions and kept values can be seen.
  TestForm() {
    label = form.CreateOwned<TControl>("Label1", TControl::Kind::Label);
    combo = form.CreateOwned<TControl>("Combo1", TControl::Kind::ComboBox);
    combo->Items.SetText("a\r\nb\r\n");
    combo->ItemIndex = 1;
    memo = form.CreateOwned<TControl>("Memo1", TControl::Kind::Memo);
    label->Caption = "built-in";
  }
  TControl form{"frmTest", TControl::Kind::Form};
  TControl* label;
  TControl* combo;
  TControl* memo;
};

TEST(PropertyPathTest, PathsAndValues) {
  const struct {
    TControl::Kind kind;
    std::string path, value;
    bool assigned;
    std::string expected;  // what the control then holds, read back below
  } cases[] = {
      {TControl::Kind::Label, "Caption", "标题", true, "标题"},
      {TControl::Kind::Label, "caption", "lower-case name", true, "lower-case name"},
      {TControl::Kind::Label, "Hint", "提示", true, "提示"},
      {TControl::Kind::Label, "Font.Name", "Tahoma", true, "Tahoma"},
      {TControl::Kind::Label, "Font.Charset", "CHINESEBIG5_CHARSET", true, "136"},
      {TControl::Kind::Label, "Font.Charset", " 134 ", true, "134"},
      {TControl::Kind::Label, "Font.Color", "clBlue", true, "16711680"},
      {TControl::Kind::Label, "Font.Charset", "wide", false, "1"},  // no number: skipped
      {TControl::Kind::Label, "Font.Size", "9", false, ""},
      {TControl::Kind::Label, "Text", "a label has none", false, ""},
      {TControl::Kind::Label, "Items_0", "a label has no list", false, ""},
      {TControl::Kind::Memo, "Lines_2", "third", true, "||third"},
      {TControl::Kind::ComboBox, "Items_0", "first", true, "first"},
      {TControl::Kind::ComboBox, "Items_x", "not a number", false, ""},
      {TControl::Kind::ComboBox, "Items_1.Caption", "a list-view entry", false, ""},
      {TControl::Kind::ComboBox, "ItemIndex", "2", true, "2"},
  };
  // Each case gets a fresh control of its kind. Property names match without regard to case, and a
  // charset accepts either a named constant or a trimmed number. A list index past the end pads
  // with empty lines. Indexes that are not numbers, nested paths, Font.Size and properties the
  // kind lacks all return false, and then nothing is read back.
  for (const auto& c : cases) {
    TControl control("C", c.kind);
    EXPECT_EQ(SetPropertyPath(control, c.path, c.value), c.assigned) << c.path;
    if (!c.assigned) continue;
    std::string got;
    if (c.path.rfind("Font.", 0) == 0) {
      got = c.path == "Font.Name"    ? control.Font.Name
            : c.path == "Font.Color" ? std::to_string(control.Font.Color)
                                     : std::to_string(control.Font.Charset);
    } else if (c.path == "Lines_2") {
      // Reads all three entries, so the two padding lines before index 2 show up as empty fields
      // between the bars.
      got = control.Lines[0] + "|" + control.Lines[1] + "|" + control.Lines[2];
    } else if (c.path == "Items_0") {
      got = control.Items[0];
    } else if (c.path == "ItemIndex") {
      got = std::to_string(control.ItemIndex);
    } else {
      // Only Caption, caption and Hint reach this branch. The lower-case name resolves to the same
      // text as Caption.
      got = *control.TextProperty(c.path);
    }
    EXPECT_EQ(got, c.expected) << c.path;
  }
}

TEST(LanguageControllerTest, PackageAppliesToTheFormAndItsControls) {
  TestForm t;
  TKvLangController controller;
  controller.SetXMLText(
      "<TfrmTest Caption=\"窗口\" Hint=\"form hint\">"
      "  <Label1 Caption=\"标签\" Font.Name=\"Tahoma\" Font.Charset=\"134\" Unknown=\"skipped\"/>"
      "  <Combo1 Items_5=\"six\"/>"
      "  <Label1 Caption=\"only the first element counts\"/>"
      "  <Memo1 Lines_0=\"line\"/>"
      "</TfrmTest>");
  controller.SetActive(true);
  ASSERT_TRUE(controller.Active());
  // The root element's attributes go to the form, and each child element goes to the control with
  // its name. Unknown attributes are skipped, and when a name repeats only the first element is
  // used.
  controller.Apply(t.form);
  EXPECT_EQ(t.form.Caption, "窗口");
  EXPECT_EQ(t.form.Hint, "form hint");
  EXPECT_EQ(t.label->Caption, "标签");
  EXPECT_EQ(t.label->Font.Name, "Tahoma");
  EXPECT_EQ(t.label->Font.Charset, 134);
  // Items_5 on a two-entry list pads indexes 2 to 4 with empty entries. Rewriting the list does
  // not move ItemIndex.
  EXPECT_EQ(t.combo->Items.Lines(), (std::vector<std::string>{"a", "b", "", "", "", "six"}));
  EXPECT_EQ(t.combo->ItemIndex, 1);  // the selected entry is kept
  EXPECT_EQ(t.memo->Lines.Lines(), std::vector<std::string>{"line"});
}

TEST(LanguageControllerTest, ExcludedControlsKeepTheirProperties) {
  TestForm t;
  TKvLangController controller;
  controller.SetXMLText("<F><Label1 Caption=\"changed\"/><Memo1 Hint=\"changed\"/></F>");
  controller.SetActive(true);
  // Exclusion names are trimmed and compared without regard to case, so "  label1 " protects
  // Label1 while Memo1 still takes its hint.
  controller.SetExcludeControls(TStringList{"  label1 "});
  controller.Apply(t.form);
  EXPECT_EQ(t.label->Caption, "built-in");
  EXPECT_EQ(t.memo->Hint, "changed");
}

TEST(LanguageControllerTest, EventsInOrder) {
  TestForm t;
  TKvLangController controller;
  std::vector<std::string> events;
  controller.BeforeOpen = [&](TKvLangController&) { events.push_back("BeforeOpen"); };
  controller.AfterOpen = [&](TKvLangController&) { events.push_back("AfterOpen"); };
  controller.BeforeClose = [&](TKvLangController&) { events.push_back("BeforeClose"); };
  controller.AfterClose = [&](TKvLangController&) { events.push_back("AfterClose"); };
  controller.BeforeLoadComponent = [&](TComponent& c, const pugi::xml_node& e) {
    events.push_back("Before " + c.Name() + " " + e.name());
  };
  controller.AfterLoadComponent = [&](TComponent& c, const pugi::xml_node&) {
    events.push_back("After " + c.Name());
  };
  controller.SetXMLText("<F><Memo1/></F>");
  controller.BeginLoading();
  // Activation requested during loading is deferred; EndLoading then opens the package and fires
  // the open events.
  controller.SetActive(true);  // waits for the end of loading
  EXPECT_TRUE(events.empty());
  controller.EndLoading();
  controller.Apply(t.form);
  controller.SetActive(false);
  EXPECT_FALSE(controller.Active());
  // Apply fires a before/after pair for the form first, passing the root element even though its
  // name differs from the form's. It then fires a pair for each control that has a matching
  // element. Deactivating fires the close pair.
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "Before frmTest F",
                                              "After frmTest", "Before Memo1 Memo1", "After Memo1",
                                              "BeforeClose", "AfterClose"}));
}

TEST(LanguageControllerTest, Errors) {
  TestForm t;
  // Returns the message of a LanguageControllerError, or "no error" if the action finishes. Any
  // other exception propagates and fails the test.
  const auto errorOf = [](const std::function<void()>& action) -> std::string {
    try {
      action();
    } catch (const LanguageControllerError& error) {
      return error.what();
    }
    return "no error";
  };
  TKvLangController controller;
  EXPECT_EQ(errorOf([&] { controller.Apply(t.form); }), "No active LanguageController!");
  // With neither inline text nor a file name, the missing-file message holds an empty name, hence
  // the space before "!".
  EXPECT_EQ(errorOf([&] { controller.SetActive(true); }), "Cannot Find File !");
  controller.SetXMLText("<F><unclosed></F>");
  // A parse error reports its offset in the message, and the controller stays inactive.
  const std::string reason = errorOf([&] { controller.SetActive(true); });
  EXPECT_NE(reason.find("offset"), std::string::npos) << reason;
  EXPECT_FALSE(controller.Active());

  // A new package name drops the inline text and deactivates.
  controller.SetXMLText("<F/>");
  controller.SetActive(true);
  ASSERT_TRUE(controller.Active());
  // The file name becomes the package name plus .Lng. Activating then fails because that file does
  // not exist.
  controller.SetLangPackageName("TNoSuchForm");
  EXPECT_FALSE(controller.Active());
  EXPECT_EQ(controller.XMLText(), "");
  EXPECT_EQ(controller.FileName(), "TNoSuchForm.Lng");  // no language folder here
  EXPECT_EQ(errorOf([&] { controller.SetActive(true); }), "Cannot Find File TNoSuchForm.Lng!");
}

}  // namespace
}  // namespace kvl
