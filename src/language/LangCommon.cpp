// Message look-up in language packages (see LangCommon.h).
#include "language/LangCommon.h"

#include <cstdio>
#include <exception>
#include <regex>

#include "config/VelmoraINI.h"
#include "platform/Env.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kvl {
namespace {

bool HasByteOrderMark(const std::string& bytes) {
  // Each mark is tested at offset 0 only, so a mark later in the text does not count. Any of the
  // three sends the file to pugixml's own detection.
  const auto starts = [&](std::string_view mark) { return bytes.rfind(mark, 0) == 0; };
  return starts("\xEF\xBB\xBF") || starts("\xFF\xFE") || starts("\xFE\xFF");
}

// The encoding named in the XML declaration ("" when there is none).
std::string DeclaredEncoding(const std::string& bytes) {
  // The declaration must open the text after white space, and its encoding attribute must come
  // before the '>'. Only the first 256 bytes are searched, and the name is upper-cased, so
  // encoding='gbk' gives "GBK".
  static const std::regex declaration(R"(^\s*<\?xml[^>]*?encoding\s*=\s*["']([^"']+)["'])",
                                      std::regex::icase);
  std::smatch match;
  const std::string head = bytes.substr(0, 256);
  if (std::regex_search(head, match, declaration)) return UpperCase(match[1].str());
  return "";
}

// The code page of an 8-bit encoding that pugixml does not read itself; 0 for
// the encodings it reads (UTF-8, UTF-16, UTF-32, Latin-1) or none declared.
int CodePageOfEncoding(const std::string& encoding) {
  if (encoding == "GB2312" || encoding == "GBK" || encoding == "CP936" ||
      encoding == "WINDOWS-936" || encoding == "X-GBK")
    return 936;
  if (encoding == "GB18030") return 54936;
  if (encoding == "BIG5" || encoding == "CP950" || encoding == "BIG5-HKSCS") return 950;
  // "UTF" as a prefix covers UTF-8, UTF-16 and the like. An empty name means no declaration was
  // found.
  if (encoding == "" || encoding.rfind("UTF", 0) == 0 || encoding == "ISO-8859-1" ||
      encoding == "LATIN1")
    return 0;
  return -1;  // an encoding this reader does not know
}

pugi::xml_parse_result ParsePackage(const std::string& bytes, pugi::xml_document& document) {
  if (HasByteOrderMark(bytes)) {
    return document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default,
                                pugi::encoding_auto);
  }
  const std::string encoding = DeclaredEncoding(bytes);
  const int codePage = CodePageOfEncoding(encoding);
  // An unknown encoding comes back as a result with status_bad_pi, which tests false, so
  // ReadLangMessage falls back to the built-in text.
  if (codePage < 0) {
    pugi::xml_parse_result unknown;
    unknown.status = pugi::status_bad_pi;
    return unknown;
  }
  if (codePage == 0) {
    const auto as = (encoding == "ISO-8859-1" || encoding == "LATIN1") ? pugi::encoding_latin1
                                                                       : pugi::encoding_auto;
    return document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, as);
  }
  // Code-page bytes are turned into UTF-8 first. They are then parsed with UTF-8 stated outright,
  // because the declaration no longer matches the bytes.
  const std::string utf8 = FromAnsi(bytes, codePage);
  return document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
}

}  // namespace

std::optional<std::string> ParseLangPackage(const std::string& bytes,
                                            pugi::xml_document& document) {
  const std::string encoding = HasByteOrderMark(bytes) ? "" : DeclaredEncoding(bytes);
  // The encoding is checked here as well, so the caller reads "Unsupported encoding KOI8-R" rather
  // than a parse-error description.
  if (CodePageOfEncoding(encoding) < 0) return "Unsupported encoding " + encoding;
  const pugi::xml_parse_result result = ParsePackage(bytes, document);
  if (result) return std::nullopt;
  return std::string(result.description()) + " at offset " + std::to_string(result.offset);
}

std::string LanguageCodeOf(std::string_view codePage) {
  if (codePage == "936") return "CHS";
  if (codePage == "950") return "CHT";
  if (codePage == "437") return "ENG";
  return "";
}

std::string LanguageFolder(const std::string& root, std::string_view codePage) {
  const std::string code = LanguageCodeOf(codePage);
  // An unknown code page, an empty root or a missing folder all give "". Root "/opt/kv/" with
  // "950" gives "/opt/kv/MultiLanguage/CHT/" only when that folder exists.
  if (code.empty() || root.empty()) return "";
  const std::string folder = IncludeTrailingPathDelimiter(root) + "MultiLanguage/" + code + "/";
  return Env::Default().DirectoryExists(folder) ? folder : "";
}

std::string ReadLangMessage(const std::string& packageFile, const std::string& messageId,
                            const std::string& builtIn) {
  try {
    Env& env = Env::Default();
    if (!env.FileExists(packageFile)) return builtIn;
    std::string bytes;
    if (!env.ReadFile(packageFile, bytes)) return builtIn;
    pugi::xml_document document;
    if (!ParsePackage(bytes, document)) return builtIn;
    char expression[512];
    // For messageId "M001" the expression is "//M001/@Msg", the Msg attribute of the first M001
    // element anywhere below the root. An identifier too long for the buffer yields the built-in
    // text, not a cut expression.
    const int length =
        std::snprintf(expression, sizeof expression, "//%s/@%s", messageId.c_str(), "Msg");
    if (length < 0 || static_cast<size_t>(length) >= sizeof expression) return builtIn;
    const pugi::xpath_node found = document.document_element().select_node(expression);
    // No match, or a match that is not an attribute, falls back. An attribute that exists but is
    // empty returns "".
    if (!found.attribute()) return builtIn;
    return found.attribute().value();
  } catch (const std::exception&) {  // an identifier that is no valid expression, a
    return builtIn;                  // code page the converter does not know
  }
}

std::string SideLanguageFolder(LangSide side) {
  try {
    if (side == LangSide::Server) {
      const TVelmoraIniS ini;
      return LanguageFolder(ini.ServerPath, ini.UICodePage);
    }
    const TVelmoraIniC ini;
    return LanguageFolder(ini.ClientPath, ini.UICodePage);
  } catch (const std::exception&) {
    return "";  // a configuration that cannot be read: the current folder
  }
}

std::string GetLangMessage(LangSide side, const std::string& className,
                           const std::string& messageId, const std::string& builtIn) {
  // The folder ends in "/" or is empty. An empty one makes the package "ClassName.Lng" relative to
  // the current folder.
  return ReadLangMessage(SideLanguageFolder(side) + className + ".Lng", messageId, builtIn);
}

}  // namespace kvl
