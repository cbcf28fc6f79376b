// Windows programs under wine, each in a fresh 80x25 tmux pane: the pane
// is the terminal wine's console draws on, tmux send-keys types into it and
// tmux capture-pane reads it back.
//
// Every test process has a tmux server of its own (-L qrx-test-PID), so
// that parallel test runs never see each other's sessions; it goes when the
// process ends. Every wine run stands under timeout(1), so that a hung
// program ends on its own even when the test process is gone.
//
// All runs of a test run share one wine prefix, made by the CTest fixture
// wine_prefix (tests/e2e/wine_prefix.sh); QRX_WINEPREFIX names it, else the
// fixed path the build compiled in.
//
// Rows and columns count from 1, as on the extractor's screen.
#ifndef QRX_TESTS_E2E_WINE_SESSION_H
#define QRX_TESTS_E2E_WINE_SESSION_H

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace qrx::e2e {

// How long a wine run may take at the most before timeout(1) kills it.
inline constexpr std::chrono::seconds WineRunLimit = std::chrono::seconds(60);

// The shared prefix. Throws std::runtime_error, saying what is missing,
// when there is none or wine cannot run.
std::filesystem::path WinePrefix();

// Runs a command (no shell) and returns its exit code; its standard output
// in *out when given, standard error to the test's own.
int RunCommand(const std::vector<std::string>& argv, std::string* out = nullptr);

// Runs a Windows console program under wine outside any pane, in `cwd`,
// with no input and its standard output into the file `out` (a file, not
// a pipe: should wine start its services for it, they would keep a pipe
// open long after). Returns its exit code.
int RunWineProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, const std::filesystem::path& out);

struct WineOptions {
  std::filesystem::path cwd;              // required: the program's current directory
  std::vector<std::string> env;           // NAME=value, on top of what every run gets
  std::optional<std::string> stdinBytes;  // standard input from a file of these bytes
  // Standard error into a file (errorText()) instead of the pane. Wine
  // draws the console only while standard output or standard error is the
  // pane, so standard output always stays on it.
  bool stderrToFile = false;
  std::vector<std::string> args;          // arguments after the program
};

// One Windows program run in a tmux pane of 80x25. Not copyable. The
// destructor ends its session (and so the program, if it still runs).
class WineSession {
 public:
  // Starts `program` (a path relative to options.cwd or absolute) under
  // wine. Throws std::runtime_error when tmux cannot start it.
  WineSession(const std::filesystem::path& program, WineOptions options);
  ~WineSession();
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

  // Types tmux key names (Enter, Escape, F7, Up, C-c...) and, with
  // literal, text as it stands, in one tmux command each call.
  void sendKeyNames(const std::vector<std::string>& names);
  void sendText(std::string_view utf8);

  // Waits until the text stands in one row of the pane (UTF-8); false on
  // timeout or when the program ended without showing it.
  bool waitForText(std::string_view text, std::chrono::milliseconds timeout = DefaultTimeout);
  // Waits until the predicate holds; false on timeout or when the program
  // ended and it still does not.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = DefaultTimeout);
  // Waits for the end of the program; on timeout the session is killed and
  // TimedOut returned. The exit code is the Windows process's. Once ended,
  // the screen is read only after it stopped changing.
  ExitStatus waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool ended();  // the program has ended (its exit code is known)

  std::string screenRow(int row) const;  // trailing blanks trimmed
  std::string screenText() const;        // rows joined by '\n', trailing empty rows dropped
  CursorPos cursor() const;
  // The foreground of the cell is light red (SGR 91, or palette index 9).
  bool isLightRed(int row, int column) const;
  std::string errorText() const;  // standard error, with stderrToFile

  // Status, screen, standard error and the command that ran, for failure messages.
  std::string describe() const;

 private:
  std::vector<std::string> capture(bool escapes) const;
  void waitUntilRaw();
  std::vector<std::string> tmux(std::vector<std::string> args) const;  // the tmux command line

  std::string session_;
  std::filesystem::path dir_;  // the script, its exit code and standard error
  std::string script_;
  std::string paneTty_;  // the pane's terminal device
  ExitStatus status_;
};

}  // namespace qrx::e2e

#endif
