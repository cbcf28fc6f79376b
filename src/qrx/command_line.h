// What the commands of qrx share: exit codes, usage errors, the arguments
// still to be read; and the commands themselves.
#ifndef QRX_QRX_COMMAND_LINE_H
#define QRX_QRX_COMMAND_LINE_H

#include <cstddef>
#include <string>
#include <vector>

namespace qrx::cli {

enum Exit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// "qrx: MESSAGE" on standard error, then exit with `code`.
[[noreturn]] void Fail(int code, const std::string& message);

// "qrx: MESSAGE", a blank line and the command's help on standard error,
// then exit with ExitUsage.
[[noreturn]] void UsageError(const std::string& message, const char* help);

// The arguments after the command, taken one at a time.
struct Args {
  std::vector<std::string> items;
  size_t next = 0;
  bool More() const { return next < items.size(); }
  std::string Take() { return items[next++]; }
  // The value of `option`: the next argument, or a usage error.
  std::string Value(const std::string& option, const char* help);
};

// Each command reads its own arguments and returns the exit code (or exits).
int CreateCommand(Args& args);
int ListCommand(Args& args);
int TestCommand(Args& args);
int ExtractCommand(Args& args);

}  // namespace qrx::cli

#endif
