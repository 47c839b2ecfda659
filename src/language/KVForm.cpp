// TKVForm (see KVForm.h).
#include "language/KVForm.h"

#include "platform/Env.h"

namespace kvl {

TKVForm::TKVForm(std::string name) : TControl(std::move(name), Kind::Form) {
  // The converter is created before the controller, so an exception from its constructor stops the
  // form before LangController exists.
  KvConverter = CreateOwned<TCodeConverter>("KvConverter");
  LangController = CreateOwned<TKvLangController>("LangController");
  Caption = "KVForm";
  Font.Name = "宋体";
  Font.Height = -13;
}

void TKVForm::FormCreate() {
  Converted = false;
  LoadLangOnShow = true;
  // Only owned components that are controls are touched. "437" is the code page LanguageCodeOf
  // maps to ENG.
  for (int i = 0; i < ComponentCount(); ++i) {
    TComponent& component = *Components(i);
    auto* control = dynamic_cast<TControl*>(&component);
    if (!control) continue;
    if (control->TextProperty("ImeName")) SetPropertyPath(component, "ImeName", "");
    if (KvConverter->UICodePage == "437" && control->FontProperty("Font")) {
      SetPropertyPath(component, "Font.Charset", "134");
      SetPropertyPath(component, "Font.Name", "Tahoma");
    }
    // Button glyphs (speed buttons, bitmap buttons, button edits) do not exist
    // without a window system, so there is no glyph to widen to two images.
  }
}

void TKVForm::Show() {
  // The flag makes FormShow run once per change from hidden to visible. After Hide, a new Show
  // loads the language again.
  if (visible_) return;
  visible_ = true;
  FormShow();
}

void TKVForm::FormShow() {
  if (LoadLangOnShow) LoadLanguage(*this);
}

void TKVForm::LoadPackages(TKVForm& form, bool withKVForm) {
  for (const std::string& className : form.ClassChain()) {
    if (!withKVForm && className == "TKVForm") continue;
    LangController->SetLangPackageName(className);
    // A class without a package file is skipped without activating the controller. Existing
    // packages are applied in chain order, so the form's own class has the last word.
    if (!Env::Default().FileExists(LangController->FileName())) continue;
    LangController->SetActive(true);
    LangController->Apply(form);
  }
}

void TKVForm::LoadLanguage(TKVForm& form) {
  LoadPackages(form, true);
}

void TKVForm::LoadLanguageBelowKVForm(TKVForm& form) {
  LoadPackages(form, false);
}

void TKVForm::ConvertOnce() {
  // Converted is set only after ConvertForm returns, so a pass that raises is tried again on the
  // next call.
  if (Converted) return;
  KvConverter->ConvertForm(*this);
  Converted = true;
}

std::string TKVForm::GetMessage(const std::string& className, const std::string& messageId,
                                bool convert, const std::string& builtIn) {
  // The converted built-in text is only the fallback. A message found in a package is returned as
  // read, without conversion.
  const std::string text = convert ? KvConverter->ConvertUI(Variant(builtIn)).ToString() : builtIn;
  return GetLangMessage(LangController->DesignType(), className, messageId, text);
}

}  // namespace kvl
