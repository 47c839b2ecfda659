// Component ownership.
#include "platform/Component.h"

#include <algorithm>

#include "platform/Text.h"

namespace kvl {

TComponent::~TComponent() {
  destroying_ = true;
  DestroyComponents();
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    std::unique_ptr<TComponent> last = std::move(components_.back());
    components_.pop_back();
    last.reset();
  }
}

void TComponent::InsertComponent(std::unique_ptr<TComponent> component) {
  component->owner_ = this;
  components_.push_back(std::move(component));
}

void TComponent::FreeComponent(TComponent* component) {
  auto it = std::find_if(components_.begin(), components_.end(),
                         [component](const auto& c) { return c.get() == component; });
  if (it == components_.end()) return;
  std::unique_ptr<TComponent> owned = std::move(*it);
  components_.erase(it);
  owned->destroying_ = true;
  owned.reset();
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  for (const auto& c : components_) {
    if (SameText(c->Name(), name)) return c.get();
  }
  return nullptr;
}

}  // namespace kvl
