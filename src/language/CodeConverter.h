// TCodeConverter: Chinese code conversion of single values, controls and whole
// forms, with the code pages and conversion modes of the client (or server)
// configuration. Texts stay UTF-8; converting means Simplified characters to
// Traditional ones (mode 2, "GB to Big5") or back (mode 1), through TTranslator.
//
// Contract:
// - Construction reads the client configuration and copies SystemCodePage,
//   UICodePage, DBCodePage, UIConvertMode and DBConvertMode (all "936" and 0
//   without one). A UIConvertMode other than 0 creates the translator; its
//   failure leaves the constructor (the form that owns the converter cannot be
//   created).
// - ConvertValue(mode, value): value itself for mode 0, without translator, or
//   for an empty or null value; arrays element by element (nested arrays
//   recursively, two-dimensional arrays every element); any other value as text
//   converted for modes 1 and 2, left alone for other modes.
// - ConvertUI(value): ConvertValue with UIConvertMode.
// - ConvertControlText(control): its text (Caption, or Text) GB to Big5 when
//   SystemCodePage is "950".
// - ConvertForm(form): only with a translator: the form's text and hint, then,
//   with a UIConvertMode other than 0, every owned control: Font by SetFont;
//   Caption and Hint converted when not empty; Items and Lines converted as one
//   text (a combo box keeps its selected entry); Text left alone. A control
//   named in ExcludeList (trimmed, without regard to case) is passed over and
//   keeps its texts and font.
// - SetFont(mode, font): modes 0, 1, 4: "SimSun", charset 134; modes 2, 3:
//   "SimSun", charset 136; other modes leave the font alone.
#pragma once

#include <memory>
#include <string>

#include "kvl/Variant.h"
#include "language/LangCommon.h"
#include "language/TranslatorU.h"
#include "platform/Component.h"
#include "platform/StringList.h"

namespace kvl {

class TCodeConverter : public TComponent {
 public:
  explicit TCodeConverter(std::string name = "KvConverter");
  ~TCodeConverter() override;
  const char* ClassName() const override { return "TCodeConverter"; }

  Variant ConvertValue(int mode, const Variant& value) const;
  Variant ConvertUI(const Variant& value) const;
  std::string ConvertText(int mode, const std::string& text) const;
  void ConvertControlText(TControl& control) const;
  void ConvertForm(TControl& form) const;
  static void SetFont(int mode, TFont& font);

  bool HasTranslator() const { return translator_ != nullptr; }

  std::string SystemCodePage = "936";
  std::string UICodePage = "936";
  std::string DBCodePage = "936";
  int UIConvertMode = 0;
  int DBConvertMode = 0;
  LangSide DesignType = LangSide::Client;  // "dtClient"
  TStringList ExcludeList;                 // nothing in this library fills it

 private:
  bool Excluded(const std::string& name) const;

  std::unique_ptr<TTranslator> translator_;
};

}  // namespace kvl
