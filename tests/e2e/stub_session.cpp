/*
 * Runs the same stub tests on Linux and Windows through one interface. BackendFor picks a backend,
 * makeSfx writes the stub and container into a folder under a short name, and start takes that
 * folder and name and returns a running session, so makeSfx has to come first. Sessions forward
 * screen, wait and exit calls to the process object they own; what differs by platform is how keys
 * are encoded, how options are applied and how an interrupt is reported.
 */
#include "stub_session.h"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "archive/container_writer.h"
#include "wine_session.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

// Keys as an xterm sends them.
std::string TerminalBytes(const Key& key) {
  // F1 to F4 use the short ESC O form, the rest ESC [ number ~. The numbers have gaps: F5 is 15
  // but F6 is 17, and F10 is 21 but F11 is 23, so they can't be computed from the key number.
  static const char* const function[12] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",
                                           "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
                                           "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
  switch (key.kind) {
    case Key::Text: return key.text;
    case Key::Enter: return "\r";
    case Key::Esc: return "\x1b";
    // The table starts at F1, so number must be 1 to 12: F5 takes index 4, ESC [15~.
    case Key::F: return function[key.number - 1];
    case Key::Up: return "\x1b[A";
    case Key::Down: return "\x1b[B";
    case Key::Right: return "\x1b[C";
    case Key::Left: return "\x1b[D";
    // While the terminal handles signals, its line discipline turns this byte into SIGINT; in raw
    // mode the stub reads it as plain input.
    case Key::CtrlC: return "\x03";
  }
  return "";
}

// The Linux stub under a pseudo-terminal, or without one when its input
// is redirected.
class PtySession : public StubSession {
 public:
  PtySession(const fs::path& program, RunOptions options) { p_.start(program, std::move(options)); }
  void typeKeys(const std::vector<Key>& keys) override {
    std::string bytes;
    // All keys go out as one string, with nothing marking where a key ends: Esc followed by the
    // text "[A" gives the same bytes as Up.
    for (const Key& k : keys) bytes += TerminalBytes(k);
    p_.typeKeys(bytes);
  }
  bool waitForText(std::string_view text, std::chrono::milliseconds timeout) override {
    return p_.waitForText(text, timeout);
  }
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override {
    return p_.waitUntil(done, timeout);
  }
  ExitStatus waitForExit() override { return p_.waitForExit(); }
  std::string screenRow(int row) override { return p_.screenRow(row); }
  std::string screenText() override { return p_.screenText(); }
  CursorPos cursor() override { return p_.cursor(); }
  bool isLightRed(int row, int column) override { return p_.isLightRed(row, column); }
  std::string errorText() override { return p_.stderrText(); }
  std::string describe() override { return p_.describe(); }

 private:
  PtyProcess p_;
};

class LinuxBackend : public StubBackend {
 public:
  Platform platform() const override { return Platform::Linux; }
  fs::path stubPath() const override { return StubPath(); }
  std::unique_ptr<StubSession> start(const fs::path& dir, const std::string& sfx,
                                     const SessionOptions& options) const override {
    RunOptions run;
    run.cwd = dir;
    // Appended, so that entries RunOptions may already hold stay in place.
    run.env.insert(run.env.end(), options.env.begin(), options.env.end());
    // Only root can switch to another user; for anyone else file modes already count, so the
    // option changes nothing.
    if (options.unprivileged && ::geteuid() == 0) {
      run.unprivileged = true;
      // The other user must be able to pass through the parent folder to reach dir.
      fs::permissions(dir.parent_path(), fs::perms(0755));
      // Changes the owner of the folder alone, not of files already in it. The stub can then
      // create files there, while the self-extractor is run through the 0755 mode makeSfx asks
      // for.
      if (::chown(dir.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown " + dir.string() + " failed");
    }
    // Tests for presence, not content: an empty string still redirects input, which then ends at
    // once.
    if (options.stdinBytes) {
      run.controllingTty = false;
      run.stdinFrom = StdinFrom::Bytes;
      run.stdinBytes = *options.stdinBytes;
    }
    // The result is "./x", a path with a slash, which exec calls don't search for in PATH.
    return std::make_unique<PtySession>(fs::path(".") / sfx, std::move(run));
  }
  ExitStatus interrupted() const override { return Signaled(SIGINT); }
};

// Keys as tmux names them; text literally.
class WineStubSession : public StubSession {
 public:
  WineStubSession(const fs::path& program, WineOptions options) : w_(program, std::move(options)) {}
  void typeKeys(const std::vector<Key>& keys) override {
    for (const Key& k : keys) {
      switch (k.kind) {
        // Kept apart from key names, since tmux would take the text "Up" for the arrow key.
        case Key::Text: w_.sendText(k.text); break;
        case Key::Enter: w_.sendKeyNames({"Enter"}); break;
        case Key::Esc: w_.sendKeyNames({"Escape"}); break;
        case Key::F: w_.sendKeyNames({"F" + std::to_string(k.number)}); break;
        case Key::Up: w_.sendKeyNames({"Up"}); break;
        case Key::Down: w_.sendKeyNames({"Down"}); break;
        case Key::Left: w_.sendKeyNames({"Left"}); break;
        case Key::Right: w_.sendKeyNames({"Right"}); break;
        case Key::CtrlC: w_.sendKeyNames({"C-c"}); break;
      }
    }
  }
  bool waitForText(std::string_view text, std::chrono::milliseconds timeout) override {
    return w_.waitForText(text, timeout);
  }
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override {
    return w_.waitUntil(done, timeout);
  }
  ExitStatus waitForExit() override { return w_.waitForExit(); }
  std::string screenRow(int row) override { return w_.screenRow(row); }
  std::string screenText() override { return w_.screenText(); }
  CursorPos cursor() override { return w_.cursor(); }
  bool isLightRed(int row, int column) override { return w_.isLightRed(row, column); }
  std::string errorText() override { return w_.errorText(); }
  std::string describe() override { return w_.describe(); }

 private:
  WineSession w_;
};

class WindowsBackend : public StubBackend {
 public:
  Platform platform() const override { return Platform::Windows; }
  fs::path stubPath() const override { return WindowsStubPath(); }
  std::unique_ptr<StubSession> start(const fs::path& dir, const std::string& sfx,
                                     const SessionOptions& options) const override {
    WineOptions wine;
    wine.cwd = dir;
    wine.env = options.env;
    wine.stdinBytes = options.stdinBytes;
    // Standard error is captured only with redirected input, when the stub writes its rows there.
    wine.stderrToFile = options.stdinBytes.has_value();
    return std::make_unique<WineStubSession>(fs::path(".") / sfx, std::move(wine));
  }
  // 128 plus 2, the number of SIGINT, as shells report it.
  ExitStatus interrupted() const override { return Exited(130); }
};

}  // namespace

const char* PlatformName(Platform platform) { return platform == Platform::Linux ? "Linux" : "Windows"; }

// Text is quoted, so typing "Up" reads differently from pressing Up. A new Kind needs a case here,
// in TerminalBytes and in WineStubSession::typeKeys, which otherwise types nothing for it.
std::string KeyName(const Key& key) {
  switch (key.kind) {
    case Key::Text: return "\"" + key.text + "\"";
    case Key::Enter: return "Enter";
    case Key::Esc: return "Esc";
    case Key::F: return "F" + std::to_string(key.number);
    case Key::Up: return "Up";
    case Key::Down: return "Down";
    case Key::Left: return "Left";
    case Key::Right: return "Right";
    case Key::CtrlC: return "Ctrl-C";
  }
  return "?";
}

fs::path WindowsStubPath() { return fs::path(QRX_WIN_STUB_PATH); }

std::string StubBackend::makeSfx(const fs::path& dir, std::span<const uint8_t> container) const {
  // The derived backend supplies the path; checking it first makes a missing build fail with a
  // message naming platform and file.
  const fs::path stub = stubPath();
  if (!fs::exists(stub)) throw std::runtime_error("the " + std::string(PlatformName(platform())) +
                                                  " stub " + stub.string() + " is not built");
  const std::string name = platform() == Platform::Windows ? "x.exe" : "x";
  qrx::WriteSelfExtractor(dir / name, FileBytes(stub), container, fs::perms(0755));
  return name;
}

std::unique_ptr<StubBackend> BackendFor(Platform platform) {
  if (platform == Platform::Linux) return std::make_unique<LinuxBackend>();
  return std::make_unique<WindowsBackend>();
}

}  // namespace qrx::e2e
