// Components and ownership, as the class library has them: a component has a
// name and may own other components; an owner frees what it owns, in reverse
// order of creation, when it is destroyed. Owners list their components in
// creation order, so that code can walk them (for instance every query of a data
// module) and find them by name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

class TComponent {
 public:
  TComponent() = default;
  explicit TComponent(std::string name) : name_(std::move(name)) {}
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  virtual const char* ClassName() const { return "TComponent"; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TComponent* Owner() const { return owner_; }

  // Creates a component owned by this one and returns it (the owner frees it).
  template <typename T, typename... Args>
  T* CreateOwned(Args&&... args) {
    auto component = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = component.get();
    InsertComponent(std::move(component));
    return raw;
  }
  // Frees an owned component now; does nothing for one this component does not own.
  void FreeComponent(TComponent* component);

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index).get(); }
  // The first owned component with that name, compared without regard to case.
  TComponent* FindComponent(std::string_view name) const;

  // True while the destructor runs (the "destroying" component state).
  bool Destroying() const { return destroying_; }

 protected:
  void InsertComponent(std::unique_ptr<TComponent> component);
  // Derived destructors call this first, so that owned components that refer to
  // the derived part are freed while it still exists.
  void DestroyComponents();
  void MarkDestroying() { destroying_ = true; }

 private:
  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<std::unique_ptr<TComponent>> components_;
  bool destroying_ = false;
};

}  // namespace kvl
