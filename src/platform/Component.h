// Components and ownership, as the class library has them: a component has a
// name and may own other components; an owner frees what it owns, in reverse
// order of creation, when it is destroyed. Owners list their components in
// creation order, so that code can walk them (for instance every query of a data
// module) and find them by name.
//
// TControl is the small visual model of a form without a window system: a
// control has a kind, and the kind decides which published properties it has
// (Caption, Hint, Text, ImeName, Font, Items, Lines, ItemIndex). Language
// packages and the code conversion change these properties by name; a renderer
// draws from them. A property a control does not have answers nullptr.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/StringList.h"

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

// A font: name, character set (1 default, 134 GB 2312, 136 Big5), height in
// pixels (negative: character height) and colour (a 0xBBGGRR number).
struct TFont {
  std::string Name = "宋体";
  int Charset = 1;
  int Height = -13;
  int Color = 0;
};

class TControl : public TComponent {
 public:
  enum class Kind { Form, Label, Gauge, Bevel, Edit, ComboBox, Memo, ListBox };
  TControl(std::string name, Kind kind);
  const char* ClassName() const override;
  Kind ControlKind() const { return kind_; }
  bool IsForm() const { return kind_ == Kind::Form; }

  // Published properties by name (without regard to case); nullptr when the
  // kind has no such property. Texts: Caption, Hint, Text, ImeName. Font: Font.
  // String lists: Items, Lines. Integers: ItemIndex (-1: no entry selected).
  std::string* TextProperty(std::string_view name);
  TFont* FontProperty(std::string_view name);
  TStringList* StringListProperty(std::string_view name);
  int* IntegerProperty(std::string_view name);

  // The fields behind the properties; only those of the kind are published.
  std::string Caption;
  std::string Hint;
  std::string Text;
  std::string ImeName;
  TFont Font;
  TStringList Items;
  TStringList Lines;
  int ItemIndex = -1;

 private:
  bool Has(std::string_view name) const;
  Kind kind_;
};

}  // namespace kvl
