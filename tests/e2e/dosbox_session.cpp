/*
 * Drives a DOS program through DOSBox by way of files. The constructor lays out a temporary folder
 * whose "c" subfolder is the DOS drive; run and runWithFault differ only in the setup line they
 * hand to runBatch. That method writes the batch file and the configuration, blocks until the
 * emulator ends, and then turns the files left on the drive into a DosRun. The result files have
 * fixed names, so runs of one session must follow one another.
 */
#include "dosbox_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "format/cp437.h"

namespace qrx::e2e {

namespace fs = std::filesystem;

namespace {

// Names that names() leaves out. The match is exact, case included, so a helper has to be copied
// under the same spelling as here.
const std::set<std::string> OwnFiles = {"PUTKEYS.EXE", "SAVESCR.EXE", "FAULTAT.EXE", "RUN.BAT", "RC.TXT", "SCREEN.DAT", "BEFORE.DAT",
                                        "DOSBOX.CONF", "DOSBOX.LOG"};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The one check at the end also catches a failed open, because the stream
// then stays in a failed state through the write.
void WriteAll(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Hex4(uint16_t v) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += Digits[v >> shift & 15];
  return s;
}

}  // namespace

// The position in Letters plus 10h is the scan code, and the zeros fill the codes between the
// keyboard rows: 'a' is at index 14, which gives 1Eh. The low byte keeps the case of c, so 'Q'
// gives 1051h and 'q' 1071h. Other characters get scan code 0.
BiosKey KeyFor(char c) {
  // The scan codes of the letter and digit keys of a US keyboard.
  static const char Letters[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  // The digit keys start at scan code 2: '1' gives 0231h. '0' comes after '9' on the keyboard, so
  // it is handled apart.
  if (c >= '1' && c <= '9') return BiosKey((c - '1' + 2) << 8 | uint8_t(c));
  if (c == '0') return BiosKey(0x0B << 8 | '0');
  const char lower = char(c | 0x20);
  for (int i = 0; i < int(sizeof Letters); ++i)
    if (Letters[i] == lower && lower != 0) return BiosKey((0x10 + i) << 8 | uint8_t(c));
  return BiosKey(uint8_t(c));
}

// Cells take two bytes each, so row 2 starts at byte 160. A glyph becomes up to three bytes of
// UTF-8, so the string's length is not a column count. Throws when no screen was saved, as cells
// is then empty.
std::string DosScreen::row(int r) const {
  std::string line;
  for (int c = 1; c <= Columns; ++c) {
    uint8_t utf8[3];
    const uint8_t n = Cp437ToUtf8(character(r, c), utf8);
    line.append(reinterpret_cast<const char*>(utf8), n);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string DosScreen::text() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= Rows; ++r) rows.push_back(row(r));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  return all;
}

// Tests cells first, since text() would throw on a run that saved no screen.
std::string DosRun::describe() const {
  std::ostringstream s;
  s << "exit code " << exitCode << (timedOut ? " (DOSBox timed out)" : "") << ", cursor at row "
    << screen.cursorRow << " column " << screen.cursorColumn << "\n--- screen ---\n"
    << (screen.cells.empty() ? std::string("(none saved)\n") : screen.text()) << "--- DOSBox ---\n"
    << log;
  return s.str();
}

DosboxSession::DosboxSession() {
  std::string pattern = (fs::temp_directory_path() / "qrx-dosbox-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  drive_ = root_ / "c";
  fs::create_directories(drive_);
  fs::copy_file(QRX_DOS_PUT_KEYS_PATH, drive_ / "PUTKEYS.EXE");
  fs::copy_file(QRX_DOS_SAVE_SCREEN_PATH, drive_ / "SAVESCR.EXE");
  fs::copy_file(QRX_DOS_FAULT_TSR_PATH, drive_ / "FAULTAT.EXE");
}

DosboxSession::~DosboxSession() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void DosboxSession::writeFile(const std::string& name, std::span<const uint8_t> bytes) const {
  WriteAll(drive_ / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void DosboxSession::writeFile(const std::string& name, const std::string& text) const {
  WriteAll(drive_ / name, text);
}

std::string DosboxSession::readFile(const std::string& name) const { return ReadAll(drive_ / name); }

std::set<std::string> DosboxSession::names() const {
  std::set<std::string> all;
  for (const auto& entry : fs::directory_iterator(drive_)) {
    const std::string name = entry.path().filename().string();
    if (!OwnFiles.count(name)) all.insert(name);
  }
  return all;
}

DosRun DosboxSession::run(const std::string& program, const std::vector<BiosKey>& keys, uint8_t colour,
                          std::chrono::seconds timeout) {
  return runBatch("", program, keys, colour, timeout);
}

DosRun DosboxSession::runWithFault(const std::string& program, const std::vector<BiosKey>& keys, char mode,
                                   int nthWrite) {
  // The setup line needs its own line end, because runBatch puts the next command directly after
  // it. Mode 'F' with nthWrite 2 gives "FAULTAT.EXE F 2".
  return runBatch("FAULTAT.EXE " + std::string(1, mode) + " " + std::to_string(nthWrite) + "\r\n", program, keys,
                  0x07, std::chrono::seconds(60));
}

DosRun DosboxSession::runBatch(const std::string& setup, const std::string& program,
                               const std::vector<BiosKey>& keys, uint8_t colour, std::chrono::seconds timeout) {
  if (keys.size() > 15) throw std::invalid_argument("the BIOS keyboard buffer holds 15 keys");
  // Results of an earlier run must go first, or a run that stops early would report them as its
  // own.
  for (const char* own : {"RC.TXT", "SCREEN.DAT", "BEFORE.DAT"}) fs::remove(drive_ / own);

  // The setup runs before PUTKEYS.EXE, whose exit code is the marker.
  std::string batch = "@echo off\r\ncls\r\n" + setup + "SAVESCR.EXE BEFORE.DAT\r\nPUTKEYS.EXE =" + Hex4(colour).substr(2);
  for (BiosKey k : keys) batch += " " + Hex4(k);
  batch += "\r\n" + program + "\r\n";
  // IF ERRORLEVEL N holds for every code of N or more: the last to hold is
  // the code itself.
  for (int code = 0; code <= 255; ++code)
    batch += "if errorlevel " + std::to_string(code) + " set RC=" + std::to_string(code) + "\r\n";
  // SAVESCR.EXE has an exit code of its own, so it may run only once RC is set.
  batch += "SAVESCR.EXE SCREEN.DAT\r\necho %RC%>RC.TXT\r\n";
  WriteAll(drive_ / "RUN.BAT", batch);

  const fs::path conf = root_ / "dosbox.conf";
  // Written anew for each run, which is how setMachine takes effect on the next one. RUN.BAT is
  // started with call so that control comes back to the exit line; without it DOSBox would stay
  // open until the timeout.
  WriteAll(conf,
           "[sdl]\noutput=surface\nusescancodes=false\n"
           "[dosbox]\nmachine=" + machine_ + "\nmemsize=4\n"
           "[render]\nframeskip=10\n"
           "[cpu]\ncore=normal\ncputype=386\ncycles=max\n"
           "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
           "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\nmididevice=none\n"
           "[dos]\nkeyboardlayout=none\n"
           "[autoexec]\n"
           "@mount c \"" + drive_.string() + "\"\n@c:\n@call RUN.BAT\n@exit\n");
  const fs::path log = root_ / "dosbox.log";

  DosRun result;
  // The dummy SDL drivers do away with the need for a display or sound device, and HOME points
  // into the session's folder to keep the user's own settings out. If DOSBox outlives the first
  // signal by 5 seconds, timeout kills it.
  const std::string command = "cd '" + root_.string() + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME='" +
                              root_.string() + "' timeout -k 5 " + std::to_string(timeout.count()) + " " +
                              QRX_DOSBOX_PATH + " -conf '" + conf.string() + "' -noconsole >'" + log.string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  // timeout exits with 124 when the time ran out, and with 137 (128 + 9) when it had to use the
  // kill signal.
  result.timedOut = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
  std::error_code ignored;
  if (fs::exists(log)) result.log = ReadAll(log);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) result.log += "\n(DOSBox is missing: run scripts/setup.sh)";

  if (fs::exists(drive_ / "RC.TXT")) {
    std::string rc = ReadAll(drive_ / "RC.TXT");
    try {
      // stoi stops at the line end that echo adds, so "3\r\n" gives 3. Text without a leading
      // number throws and counts as no code recorded.
      result.exitCode = std::stoi(rc);
    } catch (const std::exception&) {
      result.exitCode = -1;
    }
  }
  if (fs::exists(drive_ / "SCREEN.DAT")) {
    const std::string image = ReadAll(drive_ / "SCREEN.DAT");
    // 4014 bytes are 80 x 25 cells of 2 bytes (4000), the cursor's column and row counted from 0,
    // and three vectors of 4 bytes. An image of another size is ignored, which leaves cells empty
    // and the cursor at 0, a position no saved screen has.
    if (image.size() == 4014) {
      result.screen.cells.assign(image.begin(), image.begin() + 4000);
      result.screen.cursorColumn = uint8_t(image[4000]) + 1;
      result.screen.cursorRow = uint8_t(image[4001]) + 1;
      result.vectorsAfter.assign(image.begin() + 4002, image.end());
    }
  }
  if (fs::exists(drive_ / "BEFORE.DAT")) {
    const std::string image = ReadAll(drive_ / "BEFORE.DAT");
    // Only the vectors are taken from this image; its screen part is from before the program ran.
    if (image.size() == 4014) result.vectorsBefore.assign(image.begin() + 4002, image.end());
  }
  return result;
}

}  // namespace qrx::e2e
