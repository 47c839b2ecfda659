// TKvLangController and the property-path rule (see LanguageController.h).
#include "language/LanguageController.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "platform/Text.h"

namespace kvl {
namespace {

struct Identifier {
  const char* name;
  int value;
};

constexpr Identifier kCharsets[] = {
    {"ANSI_CHARSET", 0},          {"DEFAULT_CHARSET", 1},   {"SYMBOL_CHARSET", 2},
    {"SHIFTJIS_CHARSET", 128},    {"HANGEUL_CHARSET", 129}, {"GB2312_CHARSET", 134},
    {"CHINESEBIG5_CHARSET", 136}, {"OEM_CHARSET", 255},
};
constexpr Identifier kColors[] = {
    {"clBlack", 0x000000},  {"clMaroon", 0x000080},  {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000},   {"clPurple", 0x800080},  {"clTeal", 0x808000},  {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},     {"clLime", 0x00FF00},  {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},  {"clWhite", 0xFFFFFF},
};

// An integer property's value: a known identifier, else a decimal number.
template <size_t N>
bool IntegerValue(const std::string& text, const Identifier (&identifiers)[N], int& value) {
  // Blanks around the value are ignored for identifiers and numbers alike, so " clBlue " gives
  // 0xFF0000 and " 12 " gives 12.
  const std::string trimmed = Trim(text);
  for (const Identifier& id : identifiers) {
    if (SameText(trimmed, id.name)) {
      value = id.value;
      return true;
    }
  }
  const char* end = trimmed.data() + trimmed.size();
  // from_chars accepts a leading minus but no plus sign or blanks, and the whole text must be
  // consumed: "-13" parses, but "+13" and "12px" do not.
  const auto [at, error] = std::from_chars(trimmed.data(), end, value);
  return error == std::errc() && at == end && !trimmed.empty();
}

bool IntegerValue(const std::string& text, int& value) {
  static constexpr Identifier kNone[] = {{"", 0}};
  // The table's only entry has an empty name, so blank text is refused here before it could match
  // that entry; any other text is read as a decimal number.
  return !Trim(text).empty() && IntegerValue(text, kNone, value);
}

// "name_n": the name and n; false for any other form.
bool SplitIndexed(std::string_view segment, std::string& name, int& index) {
  // The last underscore splits, so "My_List_2" gives "My_List" and 2, while "_2", "Items_" and
  // "Items" are refused.
  const size_t underscore = segment.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 == segment.size())
    return false;
  const std::string_view digits = segment.substr(underscore + 1);
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // from_chars parses a minus sign, so "Items_-1" gets this far and is refused by the negative
  // test.
  if (error != std::errc() || at != digits.data() + digits.size() || index < 0) return false;
  name = std::string(segment.substr(0, underscore));
  return true;
}

// Only these four sub-properties are known; any other, such as "Font.Size", leaves the font
// unchanged and returns false.
bool SetFontProperty(TFont& font, std::string_view name, const std::string& value) {
  if (SameText(name, "Name")) {
    font.Name = value;
    return true;
  }
  if (SameText(name, "Charset")) return IntegerValue(value, kCharsets, font.Charset);
  if (SameText(name, "Color")) return IntegerValue(value, kColors, font.Color);
  if (SameText(name, "Height")) return IntegerValue(value, font.Height);
  return false;
}

// Splits on every dot and keeps empty segments: "Font.Name" gives two, "a..b" three, and "" one
// empty segment. On the last piece dot is npos, and substr clamps the count to the rest of the
// text.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    segments.push_back(path.substr(start, dot - start));
    if (dot == std::string_view::npos) return segments;
    start = dot + 1;
  }
}

}  // namespace

bool SetPropertyPath(TComponent& component, std::string_view path, const std::string& value) {
  auto* control = dynamic_cast<TControl*>(&component);
  if (!control) return false;
  const std::vector<std::string_view> segments = Segments(path);
  // Two segments are read only as an object property and its sub-property, so "Items_2.Caption"
  // asks for a font named "Items_2", finds none and fails.
  if (segments.size() == 2) {
    TFont* font = control->FontProperty(segments[0]);
    return font && SetFontProperty(*font, segments[1], value);
  }
  if (segments.size() != 1) return false;
  const std::string_view name = segments[0];
  if (std::string* text = control->TextProperty(name)) {
    *text = value;
    return true;
  }
  if (int* number = control->IntegerProperty(name)) return IntegerValue(value, *number);
  std::string listName;
  int line = 0;
  if (SplitIndexed(name, listName, line)) {
    TStringList* list = control->StringListProperty(listName);
    if (!list) return false;
    while (list->Count() <= line) list->Add("");
    (*list)[line] = value;
    return true;
  }
  return false;
}

TKvLangController::TKvLangController(std::string name) : TComponent(std::move(name)) {}

TKvLangController::~TKvLangController() = default;

bool TKvLangController::Active() const {
  return document_ && document_->document_element();
}

// SideLanguageFolder reads the configuration on each call, and a later SetDesignType does not
// recompute the file name. Setting a name that yields the same file keeps the inline text and the
// open document.
void TKvLangController::SetLangPackageName(const std::string& name) {
  packageName_ = name;
  const std::string fileName = SideLanguageFolder(designType_) + name + ".Lng";
  if (fileName != fileName_) {
    fileName_ = fileName;
    xmlText_.clear();
    SetActive(false);
  }
}

void TKvLangController::SetExcludeControls(const TStringList& names) {
  exclude_.Assign(names);
}

// While loading, only the last request is kept, so true then false ends inactive. Otherwise true
// on an active controller opens it again, and false on an inactive one fires no events.
void TKvLangController::SetActive(bool active) {
  if (loading_) {
    pendingActive_ = active;
    return;
  }
  if (active) {
    Open();
  } else if (document_) {
    Close();
  }
}

void TKvLangController::EndLoading() {
  // loading_ is cleared before Open, so a SetActive made from an open handler acts at once instead
  // of being deferred.
  loading_ = false;
  if (pendingActive_) Open();
  pendingActive_ = false;
}

void TKvLangController::Open() {
  if (BeforeOpen) BeforeOpen(*this);
  // The old document is dropped before the new one is parsed, so a failed open leaves the
  // controller inactive. BeforeOpen has already run, but AfterOpen runs only on success.
  document_.reset();
  auto document = std::make_unique<pugi::xml_document>();
  std::string bytes = xmlText_;
  if (bytes.empty()) {
    char message[1024];
    // The message is formatted before the read; with no file name it reads "Cannot Find File !".
    std::snprintf(message, sizeof message, "Cannot Find File %s!", fileName_.c_str());
    if (fileName_.empty() || !Env::Default().ReadFile(fileName_, bytes)) {
      throw LanguageControllerError(message);
    }
  }
  if (const auto reason = ParseLangPackage(bytes, *document))
    throw LanguageControllerError(*reason);
  document_ = std::move(document);
  if (AfterOpen) AfterOpen(*this);
}

void TKvLangController::Close() {
  if (BeforeClose) BeforeClose(*this);
  document_.reset();
  if (AfterClose) AfterClose(*this);
}

bool TKvLangController::Excluded(const std::string& name) const {
  // Both sides are trimmed and compared without case, so a list line " Edit1 " excludes a
  // component named "edit1".
  const std::string trimmed = Trim(name);
  return std::any_of(exclude_.Lines().begin(), exclude_.Lines().end(),
                     [&](const std::string& line) { return SameText(Trim(line), trimmed); });
}

void TKvLangController::Assign(TComponent& component, const pugi::xml_node& element) {
  auto* control = dynamic_cast<TControl*>(&component);
  const int* selected = control ? control->IntegerProperty("ItemIndex") : nullptr;
  // The selection is captured before any attribute is assigned, so the restore below uses the
  // value the control had before the package.
  const int keptIndex = selected ? *selected : -1;
  if (BeforeLoadComponent) BeforeLoadComponent(component, element);
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    // The result is ignored: an attribute that names nothing assignable is skipped, and the rest
    // are still applied.
    SetPropertyPath(component, attribute.name(), attribute.value());
  }
  if (control && control->ControlKind() == TControl::Kind::ComboBox) {
    // The kept index survives only while it names an entry: 2 with three items stays 2, 2 with two
    // items becomes -1. An ItemIndex attribute is overwritten here for combo boxes but not for
    // list boxes.
    control->ItemIndex = keptIndex < control->Items.Count() ? keptIndex : -1;
  }
  if (AfterLoadComponent) AfterLoadComponent(component, element);
}

void TKvLangController::Apply(TComponent& component) {
  if (!Active()) throw LanguageControllerError("No active LanguageController!");
  const pugi::xml_node root = document_->document_element();
  auto* control = dynamic_cast<TControl*>(&component);
  if (control && control->IsForm()) Assign(component, root);
  if (!component.Name().empty() && !Excluded(component.Name())) {
    const std::string& name = component.Name();
    // Tags are compared with case, unlike the exclusion list. The depth-first search covers the
    // whole document, root element included, and takes the first match, so a form may receive root
    // attributes twice.
    const pugi::xml_node element = document_->find_node([&name](const pugi::xml_node& node) {
      return node.type() == pugi::node_element && name == node.name();
    });
    if (element) Assign(component, element);
  }
  // Owned components are visited in creation order under the same rules, so a nested form also
  // takes the root element's attributes.
  for (int i = 0; i < component.ComponentCount(); ++i) Apply(*component.Components(i));
}

}  // namespace kvl
