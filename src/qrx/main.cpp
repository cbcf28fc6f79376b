// qrx: makes, lists, tests and extracts QRX self-extracting archives.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "format/version.h"
#include "platform/posix/standard_descriptors.h"
#include "qrx/command_line.h"
#include "qrx/embedded_stubs.h"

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
    "'qrx help COMMAND' (or 'qrx COMMAND --help') describes a command;\n"
    "'qrx --version' (-V, version) tells the version.\n";

// The command of that name, or nullptr.
int (*CommandNamed(const std::string& name))(Args&) {
  if (name == "create") return CreateCommand;
  if (name == "list") return ListCommand;
  if (name == "test") return TestCommand;
  if (name == "extract") return ExtractCommand;
  return nullptr;
}

// The version, then the stubs this qrx carries: the --stub word, what it
// runs on and its size, in columns as wide as the longest of each (15 at
// least for what a stub runs on).
void PrintVersion() {
  std::puts("qrx " QRX_VERSION);
  std::puts("stubs carried (--stub WORD):");
  int runsOnWidth = 15;
  for (const EmbeddedStub& stub : EmbeddedStubs()) runsOnWidth = std::max(runsOnWidth, int(std::strlen(stub.runsOn)));
  for (const EmbeddedStub& stub : EmbeddedStubs()) {
    if (stub.begin == nullptr)
      std::printf("  %-9s %-*s not carried by this build\n", stub.word, runsOnWidth, stub.runsOn);
    else
      std::printf("  %-9s %-*s %zu bytes\n", stub.word, runsOnWidth, stub.runsOn, stub.bytes().size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  PosixOpenStandardDescriptors();
  Args args;
  for (int i = 1; i < argc; ++i) args.items.emplace_back(argv[i]);
  if (!args.More()) UsageError("no command given", Usage);
  std::string command = args.Take();
  if (command == "help" && args.More()) {  // qrx help COMMAND: that command's help
    const std::string topic = args.Take();
    auto run = CommandNamed(topic);
    if (run == nullptr || args.More()) UsageError("no help on '" + topic + "'", Usage);
    Args help;
    help.items = {"--help"};
    return run(help);
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(Usage, stdout);
    return ExitOk;
  }
  if (command == "--version" || command == "-V" || command == "version") {
    PrintVersion();
    return ExitOk;
  }
  if (auto run = CommandNamed(command)) return run(args);
  UsageError("unknown command '" + command + "'", Usage);
}
