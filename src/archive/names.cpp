#include "archive/names.h"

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
