/*
 * Drives Windows programs under wine inside detached tmux sessions, so that a test can type into
 * them and read their screen back. Each tmux action is a separate client process started by
 * RunCommand, and the sessions of one test process share one server, which starts on first use.
 * The WineSession constructor writes a shell script that runs the program and then puts its exit
 * code into the file rc. ended() polls for that file and caches the result in status_, and the
 * wait methods are loops around it. Keys are sent only after a wait for the pane's terminal to
 * turn raw.
 */
#include "wine_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Quoted for sh: in single quotes, a single quote as '\''.
std::string Quote(const std::string& s) {
  std::string q = "'";
  // it's becomes 'it'\''s': the quotes close, an escaped quote stands between them, and they open
  // again.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A file that is missing or cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tmux server of this process, ended when the process ends. A session
// of its own keeps it from ending between two runs (and ends when this
// process is gone, should it die without its destructors).
struct TmuxServer {
  std::string name = "qrx-test-" + std::to_string(::getpid());
  std::string socket;  // tmux leaves it behind
  TmuxServer() {
    // kill -0 sends no signal and only tests that the process exists, so the keeper ends within
    // about a second of it. -f /dev/null keeps the user's own tmux configuration out.
    RunCommand({"tmux", "-u", "-f", "/dev/null", "-L", name, "new-session", "-d", "-s", "keeper",
                "while kill -0 " + std::to_string(::getpid()) + " 2>/dev/null; do sleep 1; done"});
    RunCommand({"tmux", "-L", name, "display-message", "-p", "-t", "keeper", "#{socket_path}"}, &socket);
    while (!socket.empty() && socket.back() == '\n') socket.pop_back();
  }
  ~TmuxServer() {
    RunCommand({"tmux", "-L", name, "kill-server"});
    if (!socket.empty()) ::unlink(socket.c_str());
  }
};
TmuxServer& Server() {
  static TmuxServer server;
  return server;
}

// The columns a code point takes: two for the East Asian wide ranges.
int Width(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                 (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                 (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD)
             ? 2
             : 1;
}

// One code point of UTF-8 at `at`, which moves past it.
uint32_t NextCodePoint(const std::string& s, size_t& at) {
  // Needs at < s.size(). For E2 82 AC, n is 2 and the mask 0x3F >> 2 keeps 2 of the first byte;
  // the next bytes make it 0x82 and then 0x20AC, the euro sign. A sequence cut off by the end of
  // the string stops there.
  const unsigned char b = uint8_t(s[at++]);
  const int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  uint32_t c = n ? b & (0x3Fu >> n) : b;
  for (int k = 0; k < n && at < s.size(); ++k) c = c << 6 | (uint8_t(s[at++]) & 0x3Fu);
  return c;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::atomic<int> SessionCounter{0};

}  // namespace

int RunCommand(const std::vector<std::string>& argv, std::string* out) {
  std::vector<char*> args;
  // posix_spawnp wants char* without const; the pointers lead into argv's own strings, which
  // outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) {
    // With O_CLOEXEC the child keeps neither pipe end after exec; descriptor 1, made by dup2, does
    // not inherit the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or the read would never see the end of
  // the output. Reading comes before waitpid because a child that fills the pipe would block while
  // the parent waits for it.
  if (out) {
    ::close(pipeFds[1]);
    out->clear();
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      out->append(buf, size_t(n));
    }
    ::close(pipeFds[0]);
  }
  // Nothing was started, so there is no child to wait for; 127 is also what a shell returns for a
  // command it cannot find.
  if (error != 0) return 127;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

fs::path WinePrefix() {
  // The checks run once per process. When they throw, the static stays uninitialized and the next
  // call checks again.
  static const fs::path prefix = [] {
    const char* set = std::getenv("QRX_WINEPREFIX");
    fs::path p = set && *set ? fs::path(set) : fs::path(QRX_WINE_PREFIX_DEFAULT);
    std::string found;
    // The && chain stops at the first tool that is absent, so the message lists just the ones
    // found before it.
    if (RunCommand({"sh", "-c", "command -v wine && command -v tmux && command -v timeout"}, &found) != 0)
      throw std::runtime_error("wine, tmux or timeout is not installed (scripts/setup.sh installs them); found: " +
                               found);
    if (!fs::exists(p / "system.reg"))
      throw std::runtime_error("no wine prefix at " + p.string() +
                               ": the CTest fixture wine_prefix makes it (ctest -R wine_prefix, or run all tests)");
    return p;
  }();
  return prefix;
}

int RunWineProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const fs::path& out) {
  // The paths and arguments travel as positional parameters and so need no quoting: $1 is the
  // directory, $2 the output file, and after shift 2 "$@" is the command from env on. The
  // redirection is opened after cd, so a relative `out` lies below `cwd`. exec makes timeout's
  // exit code the result.
  std::vector<std::string> argv = {"sh", "-c", "cd \"$1\" && out=$2 && shift 2 && exec \"$@\" </dev/null >\"$out\" 2>/dev/null",
                                   "sh", cwd.string(), out.string(), "env", "WINEPREFIX=" + WinePrefix().string(),
                                   "WINEDEBUG=-all", "timeout", "-k", "5", std::to_string(WineRunLimit.count()),
                                   "wine", program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

std::vector<std::string> WineSession::tmux(std::vector<std::string> args) const {
  // Each command has to name the same -L server, or it would look for the session on another one.
  // -u makes tmux treat the terminal as UTF-8.
  std::vector<std::string> all = {"tmux", "-u", "-f", "/dev/null", "-L", Server().name};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

WineSession::WineSession(const fs::path& program, WineOptions options) {
  const fs::path prefix = WinePrefix();
  session_ = "s" + std::to_string(++SessionCounter);
  // mkdtemp replaces the X's in place, hence a writable array.
  char templ[] = "/tmp/qrx-wine-XXXXXX";
  if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  // --foreground leaves the program in the terminal's foreground group, where it can read keys and
  // receive Ctrl-C.
  std::string command = "timeout --foreground -k 5 " + std::to_string(WineRunLimit.count()) + " wine " +
                        Quote(program.string());
  for (const std::string& a : options.args) command += " " + Quote(a);
  // An empty string still redirects, giving the program an input that ends at once; without a
  // value, standard input stays the pane.
  if (options.stdinBytes) {
    std::ofstream(dir_ / "stdin", std::ios::binary) << *options.stdinBytes;
    command += " <" + Quote((dir_ / "stdin").string());
  }
  if (options.stderrToFile) command += " 2>" + Quote((dir_ / "stderr").string());
  std::string env = "export WINEPREFIX=" + Quote(prefix.string()) + " WINEDEBUG=-all LC_ALL=C.UTF-8";
  // These follow the defaults in the same export, so a name given again here wins.
  for (const std::string& e : options.env) env += " " + Quote(e);
  // The pane lives on after the program (for its last screen), a while.
  // Ctrl-C makes the terminal send SIGINT to the whole foreground group:
  // the script lives on to write the exit code (a trap, unlike an ignored
  // signal, is not handed down to wine).
  script_ = "trap : INT QUIT\ncd " + Quote(options.cwd.string()) + " || exit 1\n" + env + "\n" + command + "\n" +
            "echo $? >" + Quote((dir_ / "rc.new").string()) + "\n" +
            "mv " + Quote((dir_ / "rc.new").string()) + " " + Quote((dir_ / "rc").string()) + "\n" +
            "exec sleep " + std::to_string(WineRunLimit.count() * 4) + "\n";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before tmux starts sh on it. In the script, the code goes to rc.new and is then renamed, so
  // ended() cannot read a half-written rc.
  std::ofstream(dir_ / "run.sh") << script_;
  if (RunCommand(tmux({"new-session", "-d", "-s", session_, "-x", "80", "-y", "25",
                       "sh " + Quote((dir_ / "run.sh").string())})) != 0)
    throw std::runtime_error("tmux could not start a session for " + program.string());
  RunCommand(tmux({"display-message", "-p", "-t", session_, "#{pane_tty}"}), &paneTty_);
  while (!paneTty_.empty() && paneTty_.back() == '\n') paneTty_.pop_back();
}

WineSession::~WineSession() {
  // The session goes first, as its script still writes into the directory. The error_code overload
  // keeps remove_all from throwing out of the destructor.
  RunCommand(tmux({"kill-session", "-t", session_}));
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Keys typed while the pane's terminal still echoes (before wine's console
// has taken it raw) would be echoed by the terminal itself and move its
// cursor behind the console's back: wait until it is raw.
void WineSession::waitUntilRaw() {
  const auto end = std::chrono::steady_clock::now() + DefaultTimeout;
  // Gives up silently when the program ends or the time runs out; the callers then send their keys
  // all the same.
  while (!ended() && std::chrono::steady_clock::now() < end) {
    // O_NOCTTY keeps the pane from becoming the test process's controlling terminal.
    const int fd = ::open(paneTty_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    const bool raw = fd >= 0 && ::tcgetattr(fd, &t) == 0 && (t.c_lflag & (ECHO | ICANON)) == 0;
    if (fd >= 0) ::close(fd);
    if (raw) return;
    std::this_thread::sleep_for(20ms);
  }
}

void WineSession::sendKeyNames(const std::vector<std::string>& names) {
  waitUntilRaw();
  std::vector<std::string> args = {"send-keys", "-t", session_};
  args.insert(args.end(), names.begin(), names.end());
  RunCommand(tmux(args));
}

void WineSession::sendText(std::string_view utf8) {
  waitUntilRaw();
  // With -l the text is not looked up as key names: "Enter" types five letters.
  RunCommand(tmux({"send-keys", "-t", session_, "-l", std::string(utf8)}));
}

std::vector<std::string> WineSession::capture(bool escapes) const {
  std::string text;
  std::vector<std::string> args = {"capture-pane", "-p", "-t", session_};
  if (escapes) args.push_back("-e");
  RunCommand(tmux(args), &text);
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  // Callers index rows 0 to 24 without a check, so there must be 25 even when the capture fails or
  // returns fewer.
  rows.resize(25);
  return rows;
}

bool WineSession::ended() {
  if (status_.kind != ExitStatus::Running) return true;
  std::ifstream in(dir_ / "rc");
  int code = -1;
  // Fails while rc does not exist yet, which means the program is still running.
  if (!(in >> code)) return false;
  // timeout(1) says 124 when it ended the program, 137 when it had to kill it.
  status_ = code == 124 || code == 137 ? ExitStatus{ExitStatus::TimedOut, code} : Exited(code);
  // The console may still be drawing what the program wrote last: the
  // screen is read once it stays the same.
  std::vector<std::string> before = capture(true);
  // Compares screens 100 ms apart, for about four seconds at most. As status_ is already set,
  // later calls return at the top and do not settle again.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> now = capture(true);
    if (now == before) break;
    before = now;
  }
  return true;
}

bool WineSession::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the screen is read: text drawn just before the end is still found by this last
    // look. The deadline is checked after the look, so even a zero timeout looks once.
    const bool over = ended();
    for (const std::string& row : capture(false))
      if (row.find(text) != std::string::npos) return true;
    if (over || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool WineSession::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Same order as in waitForText: done() gets one more call after the program has ended.
    const bool over = ended();
    if (done()) return true;
    if (over || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

ExitStatus WineSession::waitForExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ended()) {
    if (std::chrono::steady_clock::now() > end) {
      // Setting status_ makes later ended() calls return true at once. With the session killed,
      // later captures yield 25 empty rows.
      status_ = {ExitStatus::TimedOut, 0};
      RunCommand(tmux({"kill-session", "-t", session_}));
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  return status_;
}

std::string WineSession::screenRow(int row) const {
  if (row < 1 || row > 25) return "";
  return Trimmed(capture(false)[size_t(row - 1)]);
}

std::string WineSession::screenText() const {
  std::vector<std::string> rows = capture(false);
  while (!rows.empty() && Trimmed(rows.back()).empty()) rows.pop_back();
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) text += (i ? "\n" : "") + Trimmed(rows[i]);
  return text;
}

CursorPos WineSession::cursor() const {
  std::string text;
  RunCommand(tmux({"display-message", "-p", "-t", session_, "#{cursor_y} #{cursor_x}"}), &text);
  std::istringstream in(text);
  CursorPos pos;
  in >> pos.row >> pos.column;
  // tmux counts the cursor position from 0.
  return {pos.row + 1, pos.column + 1};
}

// Replays the row's color sequences from the left, keeping the current state in lightRed, and
// answers with that state on reaching the cell that covers `column`. A column beyond the captured
// text gives false.
bool WineSession::isLightRed(int row, int column) const {
  if (row < 1 || row > 25) return false;
  const std::string line = capture(true)[size_t(row - 1)];
  bool lightRed = false;
  int col = 1;
  for (size_t at = 0; at < line.size();) {
    if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
      size_t endAt = line.find_first_of("ABCDEFGHJKSTfmhlnsu", at + 2);
      if (endAt == std::string::npos) break;
      if (line[endAt] == 'm') {
        std::vector<int> params;
        std::istringstream in(line.substr(at + 2, endAt - at - 2));
        // An empty parameter counts as 0, and so does a sequence with none at all: ESC[m is a
        // reset.
        for (std::string p; std::getline(in, p, ';');) params.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
        if (params.empty()) params.push_back(0);
        for (size_t i = 0; i < params.size(); ++i) {
          const int p = params[i];
          // Only codes that set or reset the foreground change the state: 1;91 turns it on, a
          // later 39 turns it off, and 1 alone leaves it.
          if (p == 0 || p == 39 || (p >= 30 && p <= 37) || (p >= 90 && p <= 97)) lightRed = p == 91;
          if (p == 38 && i + 2 < params.size() && params[i + 1] == 5) {
            lightRed = params[i + 2] == 9;
            // Skips the operands, so that they are not read as codes themselves: in 38;5;91 the 91
            // is a palette index, not light red.
            i += 2;
          } else if (p == 38 && i + 4 < params.size() && params[i + 1] == 2) {
            lightRed = params[i + 2] == 255 && params[i + 3] == 85 && params[i + 4] == 85;
            i += 4;
          }
        }
      }
      at = endAt + 1;
      continue;
    }
    const int width = Width(NextCodePoint(line, at));
    // Either half of a wide character matches: one starting at column 3 covers 3 and 4, and the
    // next character starts at 5.
    if (column >= col && column < col + width) return lightRed;
    col += width;
  }
  return false;
}

std::string WineSession::errorText() const { return ReadAll(dir_ / "stderr"); }

std::string WineSession::describe() const {
  std::ostringstream d;
  d << "wine session " << session_ << ": " << status_ << "\n---- screen ----\n" << screenText() << "\n";
  const CursorPos c = cursor();
  d << "---- cursor " << c.row << "," << c.column << " ----\n";
  // The file exists only if the script redirected standard error, so the section is left out
  // otherwise.
  if (fs::exists(dir_ / "stderr")) d << "---- stderr ----\n" << errorText() << "\n";
  d << "---- script ----\n" << script_;
  return d.str();
}

}  // namespace qrx::e2e
