// Entry names: which ones the extractor creates, which ones a stub's system
// cannot hold, and how to show any name.
#ifndef QRX_ARCHIVE_NAMES_H
#define QRX_ARCHIVE_NAMES_H

#include <optional>
#include <string>
#include <string_view>

#include "format/names.h"

namespace qrx {

// Why the extractor would refuse the name, or nothing. The reason reads
// after the file's path: "<path> has a name longer than 255 bytes".
std::optional<std::string> NameProblem(const std::string& name);

// Why the extractor would refuse the path of a second-version entry
// (IsSafeEntryPath of format/names.h), or nothing: a path over 255 bytes
// ("has a path longer than 255 bytes"), else the first component that
// NameProblem refuses, with its reason. A path of one component is a name:
// NameProblem's reason.
std::optional<std::string> PathProblem(const std::string& path);

// What becomes of a name that the extractor creates (NameProblem has
// nothing against it) but a stub's system cannot hold
// (SystemsRefusingName of format/names.h, asked about `systems`, NameSystem
// bits: by default Linux and Windows): one warning for all the systems
// that refuse it, each with its reason in a few words, such as "'CON.txt'
// is a device name on Windows; the Windows stub will not create it" or
// "'notes.text' is not an 8.3 name DOS keeps as it is; the DOS stub will
// not create it"; two systems' reasons are joined by ", and ", their stubs
// by " and " ("the Windows and DOS stubs"). Nothing when every stub asked
// about creates the name. A path is judged by its first component that a
// system refuses; when that is not the whole path the warning names it:
// "'docs/CON.txt': 'CON.txt' is a device name on Windows; ...".
std::optional<std::string> StubNameWarning(const std::string& name,
                                           uint8_t systems = NameSystemPosix | NameSystemWindows);

// The name as the extractor shows it, in UTF-8, for messages and listings:
// a UTF-8 name as it is, a CP437 name (format/name_text.h) converted, and
// every control byte (below 0x20, and 0x7F) as '?', so that no byte acts
// as a control code on a terminal.
std::string Printable(std::string_view name);

}  // namespace qrx

#endif
