// TCodeConverter (see CodeConverter.h).
#include "language/CodeConverter.h"

#include <algorithm>

#include "config/VelmoraINI.h"
#include "platform/Text.h"

namespace kvl {

TCodeConverter::TCodeConverter(std::string name) : TComponent(std::move(name)) {
  // The design type is still "dtClient" while the constructor runs.
  const TVelmoraIniC ini;
  // The five settings are copied once here, so later changes to the configuration do not reach an
  // existing converter.
  SystemCodePage = ini.SystemCodePage;
  UICodePage = ini.UICodePage;
  DBCodePage = ini.DBCodePage;
  UIConvertMode = ini.UIConvertMode;
  DBConvertMode = ini.DBConvertMode;
  // The translator exists only when UIConvertMode is non-zero at construction. Setting the public
  // field afterwards creates none, and every conversion then returns its input unchanged.
  if (UIConvertMode != 0) translator_ = std::make_unique<TTranslator>();
}

TCodeConverter::~TCodeConverter() = default;

std::string TCodeConverter::ConvertText(int mode, const std::string& text) const {
  // Without a translator, or for an empty text, the text comes back as given. Modes other than 1
  // and 2 also return it untouched.
  if (!translator_ || text.empty()) return text;
  if (mode == 1) return translator_->Big5ToGB(text);
  if (mode == 2) return translator_->GBToBig5(text);
  return text;
}

Variant TCodeConverter::ConvertValue(int mode, const Variant& value) const {
  Variant result = value;
  if (mode == 0 || !translator_ || value.IsEmptyOrNull()) return result;
  // Arrays are handled before the mode check. With mode 3, say, each element is visited and comes
  // back unchanged. Arrays of more than two dimensions are returned as copied.
  if (value.IsArray()) {
    if (value.DimCount() == 1) {
      for (int i = value.LowBound(); i <= value.HighBound(); ++i) {
        result[i] = ConvertValue(mode, value[i]);
      }
    } else if (value.DimCount() == 2) {
      // The bounds of each dimension are read separately. A 2-D array whose rows run 1..3 and
      // columns 0..4 has all fifteen elements converted through At.
      for (int i = value.LowBound(1); i <= value.HighBound(1); ++i) {
        for (int j = value.LowBound(2); j <= value.HighBound(2); ++j) {
          result.At(i, j) = ConvertValue(mode, value.At(i, j));
        }
      }
    }
    return result;
  }
  if (mode != 1 && mode != 2) return result;
  // Any other value, a number included, leaves as the converted text of ToString.
  return Variant(ConvertText(mode, value.ToString()));
}

Variant TCodeConverter::ConvertUI(const Variant& value) const {
  return ConvertValue(UIConvertMode, value);
}

void TCodeConverter::ConvertControlText(TControl& control) const {
  // Only system code page "950" triggers this, and the direction is fixed to mode 2 whatever
  // UIConvertMode says. Text is used only when the control has no Caption.
  if (SystemCodePage != "950") return;
  std::string* text = control.TextProperty("Caption");
  if (!text) text = control.TextProperty("Text");
  if (text) *text = ConvertText(2, *text);
}

void TCodeConverter::SetFont(int mode, TFont& font) {
  if (mode == 0 || mode == 1 || mode == 4) {
    font.Name = "SimSun";
    font.Charset = 134;
  } else if (mode == 2 || mode == 3) {
    font.Name = "SimSun";
    font.Charset = 136;
  }
}

bool TCodeConverter::Excluded(const std::string& name) const {
  if (Trim(name).empty()) return false;  // an unnamed control is never meant
  return std::any_of(ExcludeList.Lines().begin(), ExcludeList.Lines().end(),
                     [&](const std::string& line) { return SameText(Trim(line), Trim(name)); });
}

void TCodeConverter::ConvertForm(TControl& form) const {
  if (!translator_) return;
  ConvertControlText(form);
  if (std::string* hint = form.TextProperty("Hint"); hint && !hint->empty()) {
    *hint = ConvertText(UIConvertMode, *hint);
  }
  // There is no screen here: the icon, hint and menu fonts of the screen and
  // the hint window do not exist, and neither do owner-drawn styles, panels,
  // list views, tree views, grids or menus among the controls of this model.
  if (UIConvertMode == 0) return;
  for (int i = 0; i < form.ComponentCount(); ++i) {
    auto* control = dynamic_cast<TControl*>(form.Components(i));
    // Only owned components that are TControl are visited, and an excluded one keeps its font,
    // texts and lists.
    if (!control || Excluded(control->Name())) continue;
    if (TFont* font = control->FontProperty("Font")) SetFont(UIConvertMode, *font);
    for (const char* name : {"Caption", "Hint"}) {
      if (std::string* text = control->TextProperty(name); text && !text->empty()) {
        *text = ConvertText(UIConvertMode, *text);
      }
    }
    // The selection is read before Items and Lines are rewritten and is written back afterwards
    // only while it still indexes an entry. A saved 3 on a list now holding 2 entries becomes -1.
    const int* selected = control->IntegerProperty("ItemIndex");
    const int keptIndex = selected ? *selected : -1;
    for (const char* name : {"Items", "Lines"}) {
      if (TStringList* list = control->StringListProperty(name)) {
        list->SetText(ConvertText(UIConvertMode, list->Text()));
      }
    }
    if (selected) control->ItemIndex = keptIndex < control->Items.Count() ? keptIndex : -1;
  }
}

}  // namespace kvl
