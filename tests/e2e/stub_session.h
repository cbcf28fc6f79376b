// One interface for running a stub, whichever system it is built for: the
// Linux stub under a pseudo-terminal (PtyProcess), the Windows stub under
// wine in a tmux pane (WineSession). Keys are named neutrally and each
// backend types them as its terminal would send them; the backend also
// makes the self-extracting file (its stub's bytes and the container).
#ifndef QRX_TESTS_E2E_STUB_SESSION_H
#define QRX_TESTS_E2E_STUB_SESSION_H

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "harness.h"

namespace qrx::e2e {

enum class Platform { Linux, Windows };
const char* PlatformName(Platform platform);
inline void PrintTo(Platform platform, std::ostream* out) { *out << PlatformName(platform); }

// A key as a person presses it.
struct Key {
  enum Kind { Text, Enter, Esc, F, Up, Down, Left, Right, CtrlC } kind = Text;
  std::string text;  // Text: the characters, UTF-8
  int number = 0;    // F: 1 to 12
};
namespace keys {
inline Key Text(std::string utf8) { return {Key::Text, std::move(utf8), 0}; }
inline const Key Enter{Key::Enter, "", 0};
inline const Key Esc{Key::Esc, "", 0};
inline const Key CtrlC{Key::CtrlC, "", 0};
inline const Key Up{Key::Up, "", 0}, Down{Key::Down, "", 0}, Left{Key::Left, "", 0}, Right{Key::Right, "", 0};
inline Key F(int n) { return {Key::F, "", n}; }
}  // namespace keys
std::string KeyName(const Key& key);  // for messages

struct SessionOptions {
  std::vector<std::string> env{};  // NAME=value for the stub, such as TZ=Europe/Berlin
  // Standard input redirected from a file of these bytes: no console to
  // read keys from, so the stub takes them from standard input and writes
  // its rows to standard error (errorText()).
  std::optional<std::string> stdinBytes{};
  // Linux: when the tests run as root, the stub runs as nobody, so that
  // file modes count (the folder is handed to nobody). Wine heeds a file's
  // read-only attribute for any user, so Windows runs as ever.
  bool unprivileged = false;
};

// One run of a stub. The session ends (and kills what still runs) when
// destroyed.
class StubSession {
 public:
  virtual ~StubSession() = default;
  virtual void typeKeys(const std::vector<Key>& keys) = 0;
  virtual bool waitForText(std::string_view text, std::chrono::milliseconds timeout = DefaultTimeout) = 0;
  // Waits until the predicate holds, the terminal read meanwhile (so that
  // a stub writing to it never blocks); false on timeout or at the end.
  virtual bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) = 0;
  // The end of the run. A run ended by Ctrl-C is reported as it is seen
  // from outside: Signaled(SIGINT) on Linux, exit code 130 on Windows.
  virtual ExitStatus waitForExit() = 0;
  virtual std::string screenRow(int row) = 0;  // 1-based, trailing blanks trimmed
  virtual std::string screenText() = 0;
  virtual CursorPos cursor() = 0;
  virtual bool isLightRed(int row, int column) = 0;
  virtual std::string errorText() = 0;  // standard error, when input is redirected
  virtual std::string describe() = 0;
};

// Makes self-extracting files of one stub and runs them.
class StubBackend {
 public:
  virtual ~StubBackend() = default;
  virtual Platform platform() const = 0;
  // The stub's path and bytes; a failure of the test names what is missing.
  virtual std::filesystem::path stubPath() const = 0;
  // Writes the stub followed by the container into the folder and returns
  // its name there ("x", "x.exe").
  std::string makeSfx(const std::filesystem::path& dir, std::span<const uint8_t> container) const;
  // Starts it in `dir`, its current directory.
  virtual std::unique_ptr<StubSession> start(const std::filesystem::path& dir, const std::string& sfx,
                                             const SessionOptions& options) const = 0;
  // How the platform reports a run ended by Ctrl-C.
  virtual ExitStatus interrupted() const = 0;
};

std::unique_ptr<StubBackend> BackendFor(Platform platform);

// The Windows stub (build/bin/qrxsfx-win.exe).
std::filesystem::path WindowsStubPath();

}  // namespace qrx::e2e

#endif
