#include "archive/names.h"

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
    if (c != 0 && std::strchr("<>\"|?*", c) != nullptr)
      return std::string("holds '") + char(c) + "', which Windows does not allow in a file name";
  }
  if (name.back() == '.') return "ends in a dot, which Windows would drop";
  if (name.back() == ' ') return "ends in a blank, which Windows would drop";
  return "is no file name on Windows";
}

}  // namespace

std::optional<std::string> StubNameWarning(const std::string& name) {
  const uint8_t systems = SystemsRefusingName(name.data(), uint32_t(name.size()));
  if (systems == 0) return std::nullopt;
  // Windows is the one system that refuses more than the extractor does.
  const std::string reason = systems & NameSystemWindows ? WindowsReason(name) + "; the Windows stub"
                                                         : std::string("is no file name on Linux; the Linux stub");
  return "'" + Printable(name) + "' " + reason + " will not create it";
}

std::string Printable(std::string_view name) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name.data());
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
