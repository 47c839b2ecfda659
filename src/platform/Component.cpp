// Component ownership.
#include "platform/Component.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/Text.h"

namespace kvl {

TComponent::~TComponent() {
  // Set before the owned components are freed, so their destructors can see that the owner is
  // being destroyed.
  destroying_ = true;
  DestroyComponents();
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    // Each component leaves the list before it is destroyed, so the list never holds an entry
    // whose object is being torn down. Popping from the back frees them in reverse creation order.
    std::unique_ptr<TComponent> last = std::move(components_.back());
    components_.pop_back();
    last.reset();
  }
}

void TComponent::InsertComponent(std::unique_ptr<TComponent> component) {
  // The component's owner is set here; it is not removed from any earlier owner's list.
  component->owner_ = this;
  components_.push_back(std::move(component));
}

void TComponent::FreeComponent(TComponent* component) {
  auto it = std::find_if(components_.begin(), components_.end(),
                         [component](const auto& c) { return c.get() == component; });
  if (it == components_.end()) return;
  // Erased from the list before destruction for the same reason as DestroyComponents; an unknown
  // pointer has already returned above.
  std::unique_ptr<TComponent> owned = std::move(*it);
  components_.erase(it);
  owned->destroying_ = true;
  owned.reset();
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  for (const auto& c : components_) {
    // Scans in creation order, so the first of several same-named components wins.
    if (SameText(c->Name(), name)) return c.get();
  }
  return nullptr;
}

// ---- TControl ----

namespace {

struct KindInfo {
  const char* className;
  std::vector<std::string_view> properties;
};

const KindInfo& InfoOf(TControl::Kind kind) {
  // In the order of TControl::Kind; a value outside it reads as a form.
  static const KindInfo kinds[] = {
      {"TForm", {"Caption", "Hint", "Font"}},
      {"TLabel", {"Caption", "Hint", "Font"}},
      {"TGauge", {"Hint", "Font"}},
      {"TBevel", {"Hint"}},
      {"TEdit", {"Text", "Hint", "Font", "ImeName"}},
      {"TComboBox", {"Text", "Hint", "Font", "ImeName", "Items", "ItemIndex"}},
      {"TMemo", {"Hint", "Font", "ImeName", "Lines"}},
      {"TListBox", {"Hint", "Font", "ImeName", "Items", "ItemIndex"}},
  };
  // Ties the table length to the enum, so adding a kind without a table row fails to compile.
  static_assert(std::size(kinds) == static_cast<size_t>(TControl::Kind::ListBox) + 1);
  const auto index = static_cast<size_t>(kind);
  return index < std::size(kinds) ? kinds[index] : kinds[0];
}

}  // namespace

TControl::TControl(std::string name, Kind kind) : TComponent(std::move(name)), kind_(kind) {}

const char* TControl::ClassName() const {
  return InfoOf(kind_).className;
}

// The kind's table decides availability, so a bevel has no Caption even though every control
// carries the field.
bool TControl::Has(std::string_view name) const {
  const auto& properties = InfoOf(kind_).properties;
  return std::any_of(properties.begin(), properties.end(),
                     [name](std::string_view p) { return SameText(p, name); });
}

std::string* TControl::TextProperty(std::string_view name) {
  if (!Has(name)) return nullptr;
  if (SameText(name, "Caption")) return &Caption;
  if (SameText(name, "Hint")) return &Hint;
  if (SameText(name, "Text")) return &Text;
  if (SameText(name, "ImeName")) return &ImeName;
  return nullptr;
}

TFont* TControl::FontProperty(std::string_view name) {
  return Has(name) && SameText(name, "Font") ? &Font : nullptr;
}

TStringList* TControl::StringListProperty(std::string_view name) {
  if (!Has(name)) return nullptr;
  if (SameText(name, "Items")) return &Items;
  if (SameText(name, "Lines")) return &Lines;
  return nullptr;
}

// ItemIndex is the only integer property, and only combo boxes and list boxes publish it.
int* TControl::IntegerProperty(std::string_view name) {
  return Has(name) && SameText(name, "ItemIndex") ? &ItemIndex : nullptr;
}

}  // namespace kvl
