#include "archive/names.h"

#include "format/container.h"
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
  std::string out;
  for (unsigned char c : name) out.push_back(c < 0x20 || c == 0x7F ? '?' : char(c));
  return out;
}

}  // namespace qrx
