// TKvLangController: copies the property values of a language package into the
// components of a form.
//
// Contract:
// - A package is an XML document (LangCommon.h): the root element's attributes
//   are properties of the form itself, an element whose tag is a component's
//   name (the first in document order) holds that component's properties.
// - SetLangPackageName(name) stores the name and sets the package file to the
//   language folder of DesignType + name + ".Lng"; a new file name clears the
//   inline text and deactivates the controller.
// - SetActive(true): BeforeOpen; the inline text (XMLText) when it is not
//   empty, otherwise the file; no file name raises LanguageControllerError
//   "Cannot Find File %s!" (with the empty name), a package that cannot be read
//   or parsed raises it with the reason; then AfterOpen. While the controller
//   is loading (BeginLoading .. EndLoading) the request waits for EndLoading.
//   Active() is true while a document with a root element is loaded.
// - SetActive(false): BeforeClose, the document is dropped, AfterClose.
// - Apply(component): raises "No active LanguageController!" when inactive.
//   A form (or data module) takes the root element's attributes; a component
//   whose name is not in ExcludeControls (compared without regard to case and
//   surrounding blanks) takes its element's attributes; then every owned
//   component, in creation order. Each assignment is framed by
//   BeforeLoadComponent and AfterLoadComponent; attributes go in document order
//   through SetPropertyPath, and those that cannot be assigned are skipped. A
//   combo box keeps its selected entry.
// - SetPropertyPath(component, path, value): "Caption", "Hint" (plain names);
//   "Font.Name", "Font.Charset" (dotted names through object properties);
//   "Items_3", "Lines_0" (line n of a string list, empty lines added until the
//   list is long enough). Integers take a known identifier (clBlue,
//   GB2312_CHARSET) or a decimal number. Entries of list views, tree views and
//   collections ("Items_2.Caption", "Columns_0.Caption") name nothing in this
//   component model: such paths are not assigned. False when nothing was set.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kvl/Exception.h"
#include "language/LangCommon.h"
#include "platform/Component.h"
#include "platform/StringList.h"

namespace kvl {

class LanguageControllerError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "LanguageControllerError"; }
};

bool SetPropertyPath(TComponent& component, std::string_view path, const std::string& value);

class TKvLangController : public TComponent {
 public:
  using Notify = std::function<void(TKvLangController& sender)>;
  using LoadNotify = std::function<void(TComponent& component, const pugi::xml_node& element)>;

  explicit TKvLangController(std::string name = "LangController");
  ~TKvLangController() override;
  const char* ClassName() const override { return "TKvLangController"; }

  bool Active() const;
  void SetActive(bool active);
  const std::string& LangPackageName() const { return packageName_; }
  void SetLangPackageName(const std::string& name);
  const std::string& FileName() const { return fileName_; }
  LangSide DesignType() const { return designType_; }  // Client: "dtClient", the default
  void SetDesignType(LangSide side) { designType_ = side; }
  const TStringList& ExcludeControls() const { return exclude_; }
  void SetExcludeControls(const TStringList& names);
  const std::string& XMLText() const { return xmlText_; }
  void SetXMLText(std::string text) { xmlText_ = std::move(text); }

  // Loading from a form resource: activation waits until EndLoading.
  void BeginLoading() { loading_ = true; }
  void EndLoading();

  void Apply(TComponent& component);

  Notify BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  LoadNotify BeforeLoadComponent, AfterLoadComponent;

 private:
  void Open();
  void Close();
  void Assign(TComponent& component, const pugi::xml_node& element);
  bool Excluded(const std::string& name) const;

  std::string packageName_;
  std::string fileName_;
  std::string xmlText_;
  LangSide designType_ = LangSide::Client;
  TStringList exclude_;
  std::unique_ptr<pugi::xml_document> document_;
  bool loading_ = false;
  bool pendingActive_ = false;
};

}  // namespace kvl
