// Automation (OLE) objects: creating an object by its programmatic id and
// calling its methods by name.
//
// Contract:
// - CreateOleObject(progId) looks first among the factories registered in this
//   process (RegisterAutomationFactory; ids match without regard to case), then
//   in the registry: the default value of
//   HKEY_CLASSES_ROOT\<progId>\InprocServer32 names a shared library (a path, or
//   a bare name the dynamic loader searches for) that exports
//       extern "C" kvl::AutomationObject* KvlCreateAutomationObject(const char* progId);
//   The export returns a new object that the caller owns (freed with delete), or
//   nullptr when it cannot make one for that id. The library stays loaded as
//   long as the object lives and is unloaded after it is freed.
// - The result is a Variant holding the object. Every failure raises
//   EOleError, whose message names the programmatic id and the reason.
// - OleInvoke calls a method by name on the object held by a Variant; arguments
//   that the method takes by reference are written back into `args`.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvl/Exception.h"
#include "kvl/Variant.h"

namespace kvl {

// An automation object could not be created or called.
class EOleError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOleError"; }
};

// The name of the factory export of an automation server library.
inline constexpr const char* kAutomationFactorySymbol = "KvlCreateAutomationObject";
using AutomationFactoryProc = AutomationObject* (*)(const char* progId);

// Makes one object; may raise (the error then reaches CreateOleObject's caller).
using AutomationFactory = std::function<std::shared_ptr<AutomationObject>()>;

// Registers (or replaces) the in-process factory of a programmatic id.
void RegisterAutomationFactory(const std::string& progId, AutomationFactory factory);
void UnregisterAutomationFactory(const std::string& progId);

// Registers a factory for the lifetime of this object; the previous factory of
// the id (if any) is restored afterwards.
class ScopedAutomationFactory {
 public:
  ScopedAutomationFactory(std::string progId, AutomationFactory factory);
  ~ScopedAutomationFactory();
  ScopedAutomationFactory(const ScopedAutomationFactory&) = delete;
  ScopedAutomationFactory& operator=(const ScopedAutomationFactory&) = delete;

 private:
  std::string progId_;
  AutomationFactory previous_;
};

// Creates the automation object of a programmatic id (see the contract).
Variant CreateOleObject(const std::string& progId);

// Calls `method` on the object held by `target`; raises EOleError when `target`
// holds no object.
Variant OleInvoke(const Variant& target, const std::string& method, std::vector<Variant>& args);

// An automation object made of named methods: the simple way to write one.
// Unknown method names raise EOleError naming the method.
class MethodTableObject : public AutomationObject {
 public:
  using Method = std::function<Variant(std::vector<Variant>& args)>;
  MethodTableObject& On(const std::string& name, Method method);
  Variant Invoke(const std::string& name, std::vector<Variant>& args) override;

 private:
  std::map<std::string, Method> methods_;  // upper-case names
};

}  // namespace kvl
