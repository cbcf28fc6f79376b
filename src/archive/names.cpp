/*
 * Judges names twice: a breach of the extractor's rules comes back as a problem, a breach of the
 * chosen systems' rules as a warning. Both checks take a path one component at a time, stop at the
 * first one refused and return nullopt when none is. A problem is only the words to follow the
 * name, while a warning quotes the name itself, made readable by Printable.
 */
#include "archive/names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format/container.h"
#include "format/cp437.h"
#include "format/name_text.h"
#include "format/names.h"

namespace qrx {

// The extractor's own rules (format/names.h), in words.
std::optional<std::string> NameProblem(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return "is not a file name the extractor can create";
  if (name.size() > EntryNameMax) return "has a name longer than 255 bytes";
  if (IsListFileName(name.data(), uint32_t(name.size()))) return "has the name of the extractor's own entry list file";
  if (!IsSafeEntryName(name.data(), uint32_t(name.size())))
    return "has a name with '\\', ':' or a line feed, which the extractor would not create";
  return std::nullopt;
}

std::optional<std::string> PathProblem(const std::string& path) {
  // A lone name goes straight to NameProblem, so that one too long is told as a name, not as a
  // path.
  if (path.find('/') == std::string::npos) return NameProblem(path);
  if (path.size() > EntryNameMax) return "has a path longer than 255 bytes";
  size_t start = 0;
  for (;;) {
    // After the last '/' find gives npos, which min turns into the path's end. A leading, doubled
    // or trailing '/' leaves an empty component, which NameProblem refuses: "a/" is cut into "a"
    // and "".
    const size_t end = std::min(path.find('/', start), path.size());
    if (auto p = NameProblem(path.substr(start, end - start))) return p;
    if (end == path.size()) return std::nullopt;
    start = end + 1;
  }
}

namespace {

// Why Windows cannot hold the name, in a few words after it.
std::string WindowsReason(const std::string& name) {
  const uint32_t length = uint32_t(name.size());
  if (qrx_names_detail::IsWindowsDeviceName(name.data(), length)) return "is a device name on Windows";
  for (unsigned char c : name) {
    if (c >= 1 && c <= 31) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", c);
      return std::string("holds the control byte ") + code + ", which Windows does not allow in a file name";
    }
    // strchr also finds the zero that ends its list, so a zero byte has to be ruled out first.
    if (c != 0 && std::strchr("<>\"|?*", c) != nullptr)
      return std::string("holds '") + char(c) + "', which Windows does not allow in a file name";
  }
  // back() needs at least one byte; a path that PathProblem accepts has no empty component.
  if (name.back() == '.') return "ends in a dot, which Windows would drop";
  if (name.back() == ' ') return "ends in a blank, which Windows would drop";
  return "is no file name on Windows";
}

// Why DOS cannot hold the name, in a few words after it. A device name is
// told as one whatever else is wrong with it.
std::string DosReason(const std::string& name) {
  if (qrx_names_detail::IsDosDeviceName(name.data(), uint32_t(name.size()))) return "is a device name on DOS";
  return "is not an 8.3 name DOS keeps as it is";
}

}  // namespace

std::optional<std::string> StubNameWarning(const std::string& name, uint8_t systems) {
  // The first component a system refuses: the whole name when it is one.
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string component = name.substr(start, end - start);
    if (const uint8_t refusing = SystemsRefusingName(component.data(), uint32_t(component.size()), systems)) {
      // Each system's reason, then its stub's name; Linux refuses nothing
      // more than the extractor does.
      std::string reasons, stubs;
      auto add = [&](const std::string& reason, const char* stub) {
        reasons += (reasons.empty() ? "" : ", and ") + reason;
        stubs += (stubs.empty() ? "" : " and ") + std::string(stub);
      };
      if (refusing & NameSystemWindows) add(WindowsReason(component), "Windows");
      if (refusing & NameSystemDos) add(DosReason(component), "DOS");
      if (reasons.empty()) add("is no file name on Linux", "Linux");
      const std::string stubWord = stubs.find(" and ") == std::string::npos ? " stub" : " stubs";
      // The sizes are equal only when the name has no '/'. Otherwise the whole path goes in front:
      // "docs/a?b", refused for Windows alone, gives "'docs/a?b': 'a?b' holds '?', ...; the
      // Windows stub will not create it".
      const std::string which = component.size() == name.size() ? "" : "'" + Printable(name) + "': ";
      return which + "'" + Printable(component) + "' " + reasons + "; the " + stubs + stubWord + " will not create it";
    }
    if (end == name.size()) return std::nullopt;
    start = end + 1;
  }
}

std::string Printable(std::string_view name) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name.data());
  // Decided once for the whole name: either its bytes from 0x80 up are all kept as UTF-8, or each
  // is turned from code page 437 into up to three bytes, so a lone 0x82 comes out as é.
  const bool utf8 = NameIsUtf8(bytes, uint32_t(name.size()));
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      out.push_back('?');
    } else if (c < 0x80 || utf8) {
      out.push_back(char(c));
    } else {
      uint8_t glyph[3];
      out.append(reinterpret_cast<const char*>(glyph), Cp437ToUtf8(c, glyph));
    }
  }
  return out;
}

}  // namespace qrx
