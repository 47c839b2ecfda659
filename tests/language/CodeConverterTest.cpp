// Chinese code conversion and the base form, with the conversion library of the
// build: conversion modes from the client configuration, values and arrays, the
// form pass, fonts at creation, language packages on showing, and the
// translator's errors.
#include <gtest/gtest.h>

#include "language/CodeConverter.h"
#include "language/KVForm.h"
#include "support/ClientConfiguration.h"

namespace kvl {
namespace {

using testing::ClientConfiguration;

// A form with a label, a memo and a bevel (which has no font).
class TestForm : public TKVForm {
 public:
  TestForm() : TKVForm("TestForm") {
    Label1 = CreateOwned<TControl>("Label1", Kind::Label);
    Memo1 = CreateOwned<TControl>("Memo1", Kind::Memo);
    Bevel1 = CreateOwned<TControl>("Bevel1", Kind::Bevel);
    FormCreate();
  }
  std::vector<std::string> ClassChain() const override { return {"TKVForm", "TTestForm"}; }
  TControl* Label1;
  TControl* Memo1;
  TControl* Bevel1;
};

TEST(CodeConverterTest, ModesFromTheClientConfiguration) {
  const struct {
    std::string ui, acp;
    int mode;
    bool translator;
    std::string convertedUI;  // ConvertUI of "显示进度"
    int charset;              // of a label after the form pass (1: untouched)
  } cases[] = {
      {"936", "936", 0, false, "显示进度", 1},
      {"950", "936", 2, true, "顯示進度", 136},
      {"936", "950", 4, true, "显示进度", 134},  // a GB interface on a Big5 machine
  };
  for (const auto& c : cases) {
    ClientConfiguration config(c.ui, c.acp);
    TCodeConverter converter;
    EXPECT_EQ(converter.UIConvertMode, c.mode) << c.ui << "/" << c.acp;
    EXPECT_EQ(converter.HasTranslator(), c.translator) << c.ui << "/" << c.acp;
    EXPECT_EQ(converter.ConvertUI(Variant("显示进度")).ToString(), c.convertedUI);
    // Without a translator no mode converts anything.
    EXPECT_EQ(converter.ConvertValue(2, Variant("显示")).ToString(),
              c.translator ? "顯示" : "显示");

    TestForm form;
    form.Label1->Caption = "进度";
    form.ConvertOnce();
    EXPECT_EQ(form.Label1->Caption, c.mode == 2 ? "進度" : "进度");
    EXPECT_EQ(form.Label1->Font.Charset, c.charset);
    EXPECT_EQ(form.Label1->Font.Name, c.charset == 1 ? "宋体" : "SimSun");
  }
}

TEST(CodeConverterTest, ValuesAndArrays) {
  ClientConfiguration config("950");
  TCodeConverter converter;
  Variant table = Variant::CreateArray({{0, 1}, {0, 1}});
  table.At(0, 0) = Variant("应收");
  table.At(0, 1) = Variant("账款");
  table.At(1, 0) = Variant(7);
  table.At(1, 1) = Variant("");
  const Variant converted = converter.ConvertValue(2, table);
  EXPECT_EQ(converted.At(0, 0).ToString(), "應收");
  EXPECT_EQ(converted.At(0, 1).ToString(), "賬款");
  EXPECT_EQ(converted.At(1, 0).ToString(), "7");
  EXPECT_EQ(converted.At(1, 1).ToString(), "");
  EXPECT_EQ(table.At(0, 0).ToString(), "应收");  // the input is left alone

  const Variant nested = converter.ConvertValue(
      2, Variant::ArrayOf({Variant("进度"), Variant::ArrayOf({Variant("显示")})}));
  EXPECT_EQ(nested[0].ToString(), "進度");
  EXPECT_EQ(nested[1][0].ToString(), "顯示");
  EXPECT_TRUE(converter.ConvertValue(2, Variant()).IsEmpty());
  EXPECT_TRUE(converter.ConvertValue(2, Variant::Null()).IsNull());
  EXPECT_EQ(converter.ConvertValue(1, Variant("顯示")).ToString(), "显示");
  EXPECT_EQ(converter.ConvertValue(3, Variant("显示")).ToString(), "显示");
}

TEST(CodeConverterTest, FormPassConvertsTextsListsAndTheFormTextOnABig5Machine) {
  ClientConfiguration config("950", "950");
  TestForm form;
  form.Caption = "批处理";
  form.Label1->Hint = "提示";
  form.Memo1->Lines.SetText("第一行\r\n第二行\r\n");
  form.ConvertOnce();
  EXPECT_EQ(form.Caption, "批處理");  // the form's own text: only on a Big5 machine
  EXPECT_EQ(form.Label1->Hint, "提示");
  EXPECT_EQ(form.Memo1->Lines.Lines(), (std::vector<std::string>{"第一行", "第二行"}));
  form.Label1->Caption = "进度";
  form.ConvertOnce();  // only once
  EXPECT_EQ(form.Label1->Caption, "进度");
}

TEST(CodeConverterTest, ControlsOfTheExclusionListKeepTheirTextsAndFont) {
  ClientConfiguration config("950");
  TestForm form;
  TControl* label2 = form.CreateOwned<TControl>("Label2", TControl::Kind::Label);
  TControl* unnamed = form.CreateOwned<TControl>("", TControl::Kind::Label);
  // Names as the language controller's exclusions take them: trimmed, any case.
  form.KvConverter->ExcludeList = TStringList{" label2 ", "MEMO1", ""};
  for (TControl* control : {form.Label1, label2, form.Memo1, unnamed}) {
    control->Caption = "进度";
    control->Hint = "显示";
  }
  form.Memo1->Lines.SetText("第一行\r\n");
  form.ConvertOnce();
  EXPECT_EQ(label2->Caption, "进度");
  EXPECT_EQ(label2->Font.Name, "宋体");
  EXPECT_EQ(form.Memo1->Hint, "显示");
  EXPECT_EQ(form.Memo1->Lines.Lines(), (std::vector<std::string>{"第一行"}));
  EXPECT_EQ(form.Memo1->Font.Name, "宋体");
  // The others, one without a name among them, are converted.
  for (TControl* control : {form.Label1, unnamed}) {
    EXPECT_EQ(control->Caption, "進度") << control->Name();
    EXPECT_EQ(control->Hint, "顯示") << control->Name();
    EXPECT_EQ(control->Font.Charset, 136) << control->Name();
  }
}

TEST(KVFormTest, CodePage437GivesTahomaToEveryControlWithAFont) {
  ClientConfiguration config("437");
  TestForm form;
  EXPECT_EQ(form.Label1->Font.Name, "Tahoma");
  EXPECT_EQ(form.Label1->Font.Charset, 134);
  EXPECT_EQ(form.Memo1->Font.Name, "Tahoma");
  EXPECT_EQ(form.Font.Name, "宋体");  // the form is no owned control
  EXPECT_FALSE(form.KvConverter->HasTranslator());
}

TEST(KVFormTest, PackagesLoadAtEveryShowingLaterClassesLast) {
  ClientConfiguration config("950");
  config.WritePackage("CHT", "TKVForm",
                      "<TKVForm><Label1 Caption=\"base\" Hint=\"base hint\"/></TKVForm>");
  config.WritePackage("CHT", "TTestForm",
                      "<TTestForm Caption=\"窗口\"><Label1 Caption=\"own\"/></TTestForm>");
  TestForm form;
  form.Show();
  EXPECT_EQ(form.Caption, "窗口");
  EXPECT_EQ(form.Label1->Caption, "own");
  EXPECT_EQ(form.Label1->Hint, "base hint");
  form.Label1->Caption = "changed";
  form.Show();  // already visible: nothing
  EXPECT_EQ(form.Label1->Caption, "changed");
  form.Hide();
  form.Show();
  EXPECT_EQ(form.Label1->Caption, "own");
  form.LoadLangOnShow = false;
  form.Label1->Caption = "changed";
  form.Hide();
  form.Show();
  EXPECT_EQ(form.Label1->Caption, "changed");

  // Messages: the package's text, else the built-in text, converted on request.
  config.WritePackage("CHT", "TTestForm", "<TTestForm><Msg1 Msg=\"包里的\"/></TTestForm>");
  EXPECT_EQ(form.GetMessage("TTestForm", "Msg1", true, "内置"), "包里的");
  EXPECT_EQ(form.GetMessage("TTestForm", "Msg2", true, "内置"), "內置");
  EXPECT_EQ(form.GetMessage("TTestForm", "Msg2", false, "内置"), "内置");
}

TEST(TranslatorTest, LibrariesThatCannotServe) {
  const struct {
    std::string library, error;
  } cases[] = {
      {"NoSuchKvlanguage.so", "Load Library NoSuchKvlanguage.so Error!"},
      {std::string(KVL_BUILD_LIB_DIR) + "/libkvl_platform.so",
       "Get Library Procedure Address Error!"},
  };
  for (const auto& c : cases) {
    try {
      TTranslator translator(c.library);
      ADD_FAILURE() << c.library << " loaded";
    } catch (const Exception& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
  const TTranslator translator;  // Kvlanguage.so by bare name
  EXPECT_EQ(translator.GBToBig5("进度"), "進度");
  EXPECT_EQ(translator.Big5ToGB("進度"), "进度");
}

}  // namespace
}  // namespace kvl
