// Entry names: which ones the extractor creates, and how to show any name.
#ifndef QRX_ARCHIVE_NAMES_H
#define QRX_ARCHIVE_NAMES_H

#include <optional>
#include <string>
#include <string_view>

namespace qrx {

// Why the extractor would refuse the name, or nothing. The reason reads
// after the file's path: "<path> has a name longer than 255 bytes".
std::optional<std::string> NameProblem(const std::string& name);

// The name with every control byte (below 0x20, and 0x7F) shown as '?',
// for messages and listings.
std::string Printable(std::string_view name);

}  // namespace qrx

#endif
