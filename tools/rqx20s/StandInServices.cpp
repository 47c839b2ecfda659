// A stand-in back-end automation server: the library that the registry names
// for an options service. Every object it makes answers
//   GetSysInfo(company)  the options of the text value "SysInfo" under
//                        HKEY_CLASSES_ROOT\<ProgID> ("NAME=VALUE;NAME=VALUE"),
//                        as two rows (names, values); empty when there are none
//   GetBrevan(name, params, [company, database])
//                        empty; the name argument is answered by reference with
//                        "Done " + the name
#include <memory>
#include <string>
#include <vector>

#include "platform/Automation.h"
#include "platform/Registry.h"
#include "platform/StringList.h"

namespace {

kvl::TStringList ConfiguredOptions(const std::string& progId) {
  kvl::TStringList options;
  kvl::TRegistry registry(kvl::RootKey::ClassesRoot);
  if (!registry.OpenKeyReadOnly(progId)) return options;
  const std::string text = registry.ReadString("SysInfo");
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    if (end > start) options.Add(text.substr(start, end - start));
    start = end + 1;
  }
  return options;
}

kvl::Variant SysInfoAnswer(const kvl::TStringList& options) {
  if (options.Empty()) return kvl::Variant();
  kvl::Variant answer = kvl::Variant::CreateArray({{0, 1}, {0, options.Count() - 1}});
  for (int i = 0; i < options.Count(); ++i) {
    answer.At(0, i) = kvl::Variant(options.Names(i));
    answer.At(1, i) = kvl::Variant(options.ValueFromIndex(i));
  }
  return answer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) kvl::AutomationObject* KvlCreateAutomationObject(
    const char* progId) {
  const std::string id = progId ? progId : "";
  auto object = std::make_unique<kvl::MethodTableObject>();
  object->On("GetSysInfo",
             [id](std::vector<kvl::Variant>&) { return SysInfoAnswer(ConfiguredOptions(id)); });
  object->On("GetBrevan", [](std::vector<kvl::Variant>& args) {
    if (!args.empty()) args[0] = kvl::Variant("Done " + args[0].ToString());
    return kvl::Variant();
  });
  return object.release();
}
