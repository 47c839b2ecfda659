// TKVForm: the base of the library's forms. It owns the code converter
// "KvConverter" and the language controller "LangController" and ties them into
// the form's life: adjustments on creation, language packages on showing, one
// conversion pass before the first display, and message look-ups.
//
// Contract:
// - Construction creates KvConverter (which may raise: the form then cannot be
//   created) and LangController; caption "KVForm", font "宋体" of height -13.
//   A derived form creates its controls and then calls FormCreate.
// - FormCreate: Converted := false, LoadLangOnShow := true; every owned control
//   with an ImeName gets an empty one; with UICodePage "437" every owned control
//   with a Font gets Font.Charset 134 and Font.Name "Tahoma" (through the
//   property-path rule; failures skipped).
// - Show: a hidden form becomes visible and FormShow runs (LoadLanguage when
//   LoadLangOnShow); showing a visible form does nothing. Hide hides it.
// - LoadLanguage(form): for each class name of ClassChain (base-most first,
//   "TKVForm" ... the form's class), the controller's package name becomes
//   that name and, when its file exists, the package is applied to the form;
//   later packages override earlier ones. LoadLanguageBelowKVForm skips
//   "TKVForm".
// - ConvertOnce: the converter's form pass the first time, nothing afterwards.
// - GetMessage(className, id, convert, builtIn): the built-in text through
//   ConvertUI when `convert`, then GetLangMessage for the controller's side.
#pragma once

#include <string>
#include <vector>

#include "language/CodeConverter.h"
#include "language/LanguageController.h"
#include "platform/Component.h"

namespace kvl {

class TKVForm : public TControl {
 public:
  explicit TKVForm(std::string name);
  const char* ClassName() const override { return "TKVForm"; }
  // The class names from TKVForm down to the form's own class.
  virtual std::vector<std::string> ClassChain() const { return {"TKVForm"}; }

  void FormCreate();
  void Show();
  void Hide() { visible_ = false; }
  bool Visible() const { return visible_; }

  virtual void LoadLanguage(TKVForm& form);
  virtual void LoadLanguageBelowKVForm(TKVForm& form);
  void ConvertOnce();
  std::string GetMessage(const std::string& className, const std::string& messageId, bool convert,
                         const std::string& builtIn);

  const std::string& UICodePage() const { return KvConverter->UICodePage; }
  int UIConvertMode() const { return KvConverter->UIConvertMode; }

  TCodeConverter* KvConverter = nullptr;        // owned
  TKvLangController* LangController = nullptr;  // owned
  bool Converted = false;
  bool LoadLangOnShow = true;

 protected:
  virtual void FormShow();

 private:
  void LoadPackages(TKVForm& form, bool withKVForm);
  bool visible_ = false;
};

}  // namespace kvl
