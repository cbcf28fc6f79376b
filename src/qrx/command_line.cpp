/*
 * Sends failures to standard error and ends the process there, so Args::Value can take the next
 * argument with no second check once More() has held.
 */
#include "qrx/command_line.h"

#include <cstdio>
#include <cstdlib>

namespace qrx::cli {

void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "qrx: %s\n", message.c_str());
  std::exit(code);
}

void UsageError(const std::string& message, const char* help) {
  std::fprintf(stderr, "qrx: %s\n\n%s", message.c_str(), help);
  std::exit(ExitUsage);
}

std::string Args::Value(const std::string& option, const char* help) {
  if (!More()) UsageError(option + " needs a value", help);
  return Take();
}

}  // namespace qrx::cli
