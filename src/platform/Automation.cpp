// Automation objects: in-process factories, server libraries named in the
// registry, and calls by name.
#include "platform/Automation.h"

#include <utility>

#include "platform/DynamicLibrary.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kvl {
namespace {

// The factories registered in this process, by upper-case programmatic id.
std::map<std::string, AutomationFactory>& Factories() {
  // Built on first use, so registration works even from other static initializers; keys are
  // upper-cased, so "Foo.Bar" and "FOO.BAR" share one entry.
  static std::map<std::string, AutomationFactory> factories;
  return factories;
}

AutomationFactory FindFactory(const std::string& progId) {
  const auto found = Factories().find(UpperCase(progId));
  // Absent ids give an empty function, which tests false in CreateOleObject and
  // RegisterAutomationFactory.
  return found == Factories().end() ? AutomationFactory() : found->second;
}

[[noreturn]] void CreationFailed(const std::string& progId, const std::string& reason) {
  throw EOleError("Cannot create the automation object \"" + progId + "\": " + reason);
}

// An object made by a server library; the library is unloaded after the object
// has been freed.
std::shared_ptr<AutomationObject> AdoptServerObject(AutomationObject* object,
                                                    DynamicLibrary library) {
  // The deleter owns the library handle, so the object is deleted before the library is unloaded;
  // its destructor code lives in that library.
  auto holder = std::make_shared<DynamicLibrary>(std::move(library));
  return std::shared_ptr<AutomationObject>(object, [holder](AutomationObject* created) {
    delete created;  // through the server's own virtual destructor
    holder->Unload();
  });
}

std::shared_ptr<AutomationObject> CreateFromServerLibrary(const std::string& progId) {
  const std::string keyPath = progId + "\\InprocServer32";
  TRegistry registry(RootKey::ClassesRoot);
  // An empty id is refused along with a missing key, with the same message naming the registry
  // file and key path.
  if (progId.empty() || !registry.OpenKeyReadOnly(keyPath)) {
    CreationFailed(progId, "no factory is registered in this process and the registry file " +
                               RegistryFilePath() + " has no key HKEY_CLASSES_ROOT\\" + keyPath);
  }
  // The key's default value (empty value name) names the library; surrounding blanks are trimmed.
  const std::string serverPath = Trim(registry.ReadString(""));
  if (serverPath.empty()) {
    CreationFailed(progId, "HKEY_CLASSES_ROOT\\" + keyPath + " names no server library");
  }
  DynamicLibrary library = DynamicLibrary::Load(serverPath);
  if (!library) CreationFailed(progId, "cannot load " + serverPath + ": " + library.Error());
  auto factory = library.Function<AutomationFactoryProc>(kAutomationFactorySymbol);
  if (!factory) {
    CreationFailed(progId, serverPath + " does not export " + kAutomationFactorySymbol);
  }
  // The id is passed on, so one library can serve several programmatic ids.
  AutomationObject* object = factory(progId.c_str());
  if (!object) CreationFailed(progId, serverPath + " made no object for it");
  return AdoptServerObject(object, std::move(library));
}

}  // namespace

void RegisterAutomationFactory(const std::string& progId, AutomationFactory factory) {
  if (factory) {
    // A non-empty factory replaces any earlier one for the id; an empty one removes the entry
    // instead.
    Factories()[UpperCase(progId)] = std::move(factory);
  } else {
    UnregisterAutomationFactory(progId);
  }
}

void UnregisterAutomationFactory(const std::string& progId) {
  Factories().erase(UpperCase(progId));
}

// progId_ is declared before previous_, so it is already initialized when FindFactory reads it;
// the parameter itself has been moved from.
ScopedAutomationFactory::ScopedAutomationFactory(std::string progId, AutomationFactory factory)
    : progId_(std::move(progId)), previous_(FindFactory(progId_)) {
  RegisterAutomationFactory(progId_, std::move(factory));
}

ScopedAutomationFactory::~ScopedAutomationFactory() {
  // An empty previous factory unregisters the id, leaving no entry behind.
  RegisterAutomationFactory(progId_, std::move(previous_));
}

Variant CreateOleObject(const std::string& progId) {
  std::shared_ptr<AutomationObject> object;
  // An in-process factory always wins; the registry is consulted only when none is registered.
  // Anything the factory raises propagates unchanged.
  if (const AutomationFactory factory = FindFactory(progId)) {
    object = factory();
    if (!object) CreationFailed(progId, "its factory made no object");
  } else {
    object = CreateFromServerLibrary(progId);
  }
  return Variant::FromObject(std::move(object));
}

Variant OleInvoke(const Variant& target, const std::string& method, std::vector<Variant>& args) {
  AutomationObject* object = target.Object();
  if (!object) {
    throw EOleError("Cannot call \"" + method + "\" on a value of type " + target.TypeName() +
                    ": it holds no automation object");
  }
  return object->Invoke(method, args);
}

MethodTableObject& MethodTableObject::On(const std::string& name, Method method) {
  // A later On with the same name in any case replaces the earlier method.
  methods_[UpperCase(name)] = std::move(method);
  return *this;
}

Variant MethodTableObject::Invoke(const std::string& name, std::vector<Variant>& args) {
  const auto found = methods_.find(UpperCase(name));
  if (found == methods_.end()) throw EOleError("Unknown method \"" + name + "\"");
  return found->second(args);
}

}  // namespace kvl
