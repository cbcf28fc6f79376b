#include "archive/names.h"

#include <cctype>

namespace qrx {

std::optional<std::string> NameProblem(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return "is not a file name the extractor can create";
  if (name.size() > 255) return "has a name longer than 255 bytes";
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "qrx3tmp.$$$") return "has the name of the extractor's own entry list file";
  for (char c : name)
    if (c == '\\' || c == ':' || c == '\n' || c == '\0')
      return "has a name with '\\', ':' or a line feed, which the extractor would not create";
  return std::nullopt;
}

std::string Printable(std::string_view name) {
  std::string out;
  for (unsigned char c : name) out.push_back(c < 0x20 || c == 0x7F ? '?' : char(c));
  return out;
}

}  // namespace qrx
