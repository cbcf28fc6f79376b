// Runs a DOS program in DOSBox, headless, and gives back what it left: the
// text screen as 80 x 25 cells, the cursor, the exit code and the files of
// its drive.
//
// Each session has a fresh folder of its own, mounted as drive C:, with the
// helper programs in it. A run writes a batch file that clears the
// screen, puts the keys into the BIOS keyboard buffer (PUTKEYS.EXE, which
// also sets the exit code 250 as a marker), runs the program, records the
// exit code it left in RC.TXT and saves the screen (SAVESCR.EXE) to
// SCREEN.DAT; the interrupt vectors are saved before and after. DOSBox runs under a timeout that only guards against a hang;
// sessions share nothing, so several can run side by side.
//
// Rows and columns count from 1.
#ifndef QRX_TESTS_E2E_DOSBOX_SESSION_H
#define QRX_TESTS_E2E_DOSBOX_SESSION_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace qrx::e2e {

// A key as INT 16h gives it: the scan code in the high byte, the character
// in the low one.
using BiosKey = uint16_t;
inline constexpr BiosKey KeyEnter = 0x1C0D, KeyEsc = 0x011B, KeyCtrlC = 0x2E03;
// A letter or digit key, with its scan code.
BiosKey KeyFor(char c);

struct DosScreen {
  static constexpr int Columns = 80, Rows = 25;
  std::vector<uint8_t> cells;  // character, attribute; row by row
  int cursorRow = 0, cursorColumn = 0;

  uint8_t character(int row, int column) const { return cells.at(size_t(((row - 1) * Columns + column - 1) * 2)); }
  uint8_t attribute(int row, int column) const {
    return cells.at(size_t(((row - 1) * Columns + column - 1) * 2 + 1));
  }
  // The row's glyphs in UTF-8 (CP437), trailing blanks trimmed.
  std::string row(int row) const;
  std::string text() const;  // every row, trailing empty ones dropped
};

struct DosRun {
  int exitCode = -1;  // -1: none recorded (DOSBox did not get that far)
  bool timedOut = false;
  DosScreen screen;
  // The vectors of Ctrl-Break, Ctrl-C and the critical error (INT 1Bh,
  // 23h, 24h) before the program and after it; empty when not saved.
  std::vector<uint8_t> vectorsBefore, vectorsAfter;
  std::string log;  // DOSBox's own output, for failure messages

  std::string describe() const;
};

class DosboxSession {
 public:
  DosboxSession();   // a fresh drive; throws when the helpers are missing
  ~DosboxSession();  // removes it
  DosboxSession(const DosboxSession&) = delete;
  DosboxSession& operator=(const DosboxSession&) = delete;

  // DOSBox's machine for the runs that follow (its [dosbox] machine
  // setting): "svga_s3" unless set, "hercules" for a monochrome adapter.
  void setMachine(std::string machine) { machine_ = std::move(machine); }
  const std::filesystem::path& drive() const { return drive_; }
  std::filesystem::path file(const std::string& name) const { return drive_ / name; }
  void writeFile(const std::string& name, std::span<const uint8_t> bytes) const;
  void writeFile(const std::string& name, const std::string& text) const;
  std::string readFile(const std::string& name) const;  // throws when it is missing
  // The files on the drive, the helpers and the run's own files left out.
  std::set<std::string> names() const;

  // Runs `program` (an 8.3 name on the drive) with `keys` waiting in the
  // keyboard buffer (at most 15), on a screen blanked in `colour` (an
  // attribute: background high, foreground low).
  DosRun run(const std::string& program, const std::vector<BiosKey>& keys, uint8_t colour = 0x07,
             std::chrono::seconds timeout = std::chrono::seconds(60));
  // The same after FAULTAT.EXE has made the Nth write to a file or the
  // Nth rename fail (dos_fault_tsr.S): 'B' Ctrl-Break just before the
  // write, 'F' a full disk, 'R' the rename refused.
  DosRun runWithFault(const std::string& program, const std::vector<BiosKey>& keys, char mode, int nthWrite);

 private:
  DosRun runBatch(const std::string& setup, const std::string& program, const std::vector<BiosKey>& keys,
                  uint8_t colour, std::chrono::seconds timeout);

  std::filesystem::path root_, drive_;
  std::string machine_ = "svga_s3";
};

}  // namespace qrx::e2e

#endif
