// qrx: makes, lists, tests and extracts QRX self-extracting archives.
#include <cstdio>
#include <string>

#include "format/version.h"
#include "platform/posix/standard_descriptors.h"
#include "qrx/command_line.h"

using namespace qrx::cli;

namespace {

const char Usage[] =
    "usage: qrx COMMAND [OPTIONS] ...\n"
    "\n"
    "commands:\n"
    "  create   make a self-extracting archive (or a bare container) from files\n"
    "  list     show the entries of an archive\n"
    "  test     decode an archive and check every CRC-32, writing nothing\n"
    "  extract  extract an archive's files into a folder\n"
    "\n"
    "'qrx COMMAND --help' describes a command.\n";

}  // namespace

int main(int argc, char** argv) {
  PosixOpenStandardDescriptors();
  Args args;
  for (int i = 1; i < argc; ++i) args.items.emplace_back(argv[i]);
  if (!args.More()) UsageError("no command given", Usage);
  std::string command = args.Take();
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(Usage, stdout);
    return ExitOk;
  }
  if (command == "--version") {
    std::puts("qrx " QRX_VERSION);
    return ExitOk;
  }
  if (command == "create") return CreateCommand(args);
  if (command == "list") return ListCommand(args);
  if (command == "test") return TestCommand(args);
  if (command == "extract") return ExtractCommand(args);
  UsageError("unknown command '" + command + "'", Usage);
}
