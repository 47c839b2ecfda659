// Message look-up in language packages.
//
// A language package is an XML file named after a form or data-module class
// (TdmBatch.Lng, TfrmStatus.Lng) in the folder of one language. A message is
// the attribute "Msg" of the first element, anywhere in the document, whose tag
// is the message identifier.
//
// Contract:
// - LanguageCodeOf: "936" -> "CHS", "950" -> "CHT", "437" -> "ENG"; any other
//   code page has no language ("").
// - LanguageFolder(root, codePage): root + "MultiLanguage/" + code + "/" when the
//   code page has a language and that folder exists; "" otherwise.
// - ReadLangMessage(file, id, builtIn): the "Msg" text (UTF-8), also when it is
//   empty; the built-in text when the file does not exist, cannot be read or
//   parsed, has no such element, or the identifier makes no valid expression.
//   A package without a byte-order mark is decoded as its XML declaration says
//   (GB2312/GBK/GB18030 and Big5 through the code-page converter); none means UTF-8.
// - GetLangMessage(side, className, id, builtIn): the package file is the
//   language folder of the side's configuration (server: ServerPath and
//   UICodePage of the server configuration; client: ClientPath and UICodePage of
//   the client configuration) + className + ".Lng"; with an empty language folder
//   the bare file name, relative to the current folder. Configuration and
//   package are read afresh at every call; nothing is cached. Never raises.
// - SideLanguageFolder(side): the language folder of that side's configuration
//   ("" when it has none or the configuration cannot be read).
// - ParseLangPackage(bytes, document): parses a package as ReadLangMessage
//   does; on failure the parser's reason.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kvl {

enum class LangSide { Server, Client };

std::string LanguageCodeOf(std::string_view codePage);
std::string LanguageFolder(const std::string& root, std::string_view codePage);
std::string SideLanguageFolder(LangSide side);
// nullopt when parsed; otherwise the reason the package cannot be read.
std::optional<std::string> ParseLangPackage(const std::string& bytes, pugi::xml_document& document);
std::string ReadLangMessage(const std::string& packageFile, const std::string& messageId,
                            const std::string& builtIn);
std::string GetLangMessage(LangSide side, const std::string& className,
                           const std::string& messageId, const std::string& builtIn);

}  // namespace kvl
