// The archiver's body of the platform seam (platform/platform.h), the third
// beside the Linux stub's (platform/linux/) and the tests' in-memory one
// (tests/support/memory_platform): the core runs on it unchanged. Files
// pass to the POSIX services (platform/posix/), except the entry list file,
// which is kept in memory, and, for `test`, every output, which goes
// nowhere. The screen is a model whose rows go to standard output.
//
// The core reads and writes in blocks of 1000 bytes, the stub's rule; here
// those blocks are served from and gathered into large buffers (Staged
// below), so that a system call moves a quarter of a MiB, not a block.
// With a second processor, `extract` writes the gathered bytes on a thread
// of its own while the core decodes, and makes the next entry's temporary
// file there ahead of time (The writer, below); the core's verdicts still
// follow its files' last steps. With a second processor, `test` has the
// archive read a stage ahead on a thread of its own (The reader, below).
#include "archive/core_runner.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/archive_offset.h"
#include "control/extraction_state.h"
#include "control/list_file.h"
#include "control/startup.h"
#include "format/cp437.h"
#include "format/name_text.h"
#include "platform/platform.h"
#include "platform/portable/screen_model.h"
#include "platform/posix/failure_words.h"
#include "platform/posix/posix_failure.h"
#include "platform/posix/posix_files.h"

namespace qrx {
namespace {

// ---- What the run is ----------------------------------------------------------

CoreRun g_run;
std::string g_archivePath;

// ---- Files: the entry list in memory, `test` writing into nothing ---------------

enum : int32_t { ListHandle = -2, SinkHandle = -3 };

std::vector<uint8_t> g_list;   // the entry list file's bytes
// Room the list is given at once, about 10,000 entries' records: grown by
// doubling instead, it was copied into fresh memory at every step (on 5,350
// entries three copies of up to 260 KB, each faulting its pages in); pages
// of the room that no record reaches are never touched.
enum : size_t { ListRoom = 1 << 20 };
uint32_t g_listPos = 0;
bool g_listExists = false;

bool IsList(const char* name) { return std::strcmp(name, ListFileName) == 0; }
bool Testing() { return g_run.mode == RunMode::Test; }

void OpenAs(PlatformFile* file, int32_t handle, const char* name) {
  file->Handle = handle;
  file->Open = 1;
  file->Name = name;
}

// ---- The screen: rows to standard output once complete ------------------------

// The screen is the stub's, 80 columns by 25 rows, and lies in the model's
// grid below `g_screenTop` rows that have scrolled off it: the model has
// g_screenTop + ScreenRows rows, and the screen's row y is the model's row
// g_screenTop + y. The rows passed to the model's operations, and those
// RowText takes, are the model's.
enum : int { ScreenColumns = 80, ScreenRows = 25 };
ScreenModel g_screen;
int g_screenTop = 0;
bool g_started = false;        // the start key has been given: the banner is behind
bool g_answersEnded = false;   // a question found standard input at its end
bool g_partialShown = false;   // the current row was shown before it was complete

// The most bytes RowText gives: four a cell.
enum : size_t { RowTextMax = 4 * ScreenMaxColumns };

// A row as UTF-8 text into `out` (RowTextMax bytes), never a control code:
// a byte 0x80..0xFF as its CP437 glyph, the other control bytes as '?', a
// name's character as itself; the blanks at its end left out. Returns its
// length. A row is mostly a short text and blanks behind it: the blank
// cells at its end are passed over first, and the cells before them that
// hold plain ASCII are taken as they stand.
size_t RowText(int row, char* out) {
  const ScreenCell* const cells = g_screen.Cells[row - 1];
  int used = g_screen.Columns;
  while (used > 0 && cells[used - 1].Kind == CellByte && cells[used - 1].Char == ' ') --used;
  char* end = out;
  for (int x = 0; x < used; ++x) {
    const ScreenCell cell = cells[x];
    if (cell.Kind == CellByte && cell.Char >= 0x20 && cell.Char < 0x7F) {
      *end++ = char(cell.Char);
    } else if (cell.Kind == CellByte) {
      const uint8_t c = uint8_t(cell.Char);
      if (c < 0x20 || c == 0x7F) *end++ = '?';
      else end += Cp437ToUtf8(c, reinterpret_cast<uint8_t*>(end));
    } else if (cell.Kind == CellCode) {
      end += Utf8Encode(cell.Char, reinterpret_cast<uint8_t*>(end));
    }
  }
  while (end != out && end[-1] == ' ') --end;  // blanks that other cells showed
  return size_t(end - out);
}

// A live view of the row being decoded, on standard error when that is a
// terminal: the percentage the core writes there, at most ten times a second.
bool g_progressShown = false;
std::chrono::steady_clock::time_point g_lastProgress;

void ClearProgress() {
  if (!g_progressShown) return;
  std::fputs("\r\x1b[K", stderr);
  g_progressShown = false;
}

void ShowProgress() {
  static const bool terminal = isatty(STDERR_FILENO);
  if (!terminal || !g_started) return;  // no clock read without a terminal
  auto now = std::chrono::steady_clock::now();
  if (now - g_lastProgress < std::chrono::milliseconds(100)) return;
  g_lastProgress = now;
  char text[RowTextMax];
  const size_t length = RowText(g_screen.Y, text);
  std::fprintf(stderr, "\r%.*s\x1b[K", int(length), text);
  std::fflush(stderr);
  g_progressShown = true;
}

// The rows are collected and sent to standard output in few writes, as the
// stub sends its screen: at every row on a terminal, else when the buffer
// is full; before a key is read and at every end of the run in any case.
struct RowOutput {
  char Bytes[2048];
  size_t Length;
};
RowOutput g_rows;

bool RowsToTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO);
  return terminal;
}

// Also from a signal's handler: write alone.
void WriteRows() {
  const char* bytes = g_rows.Bytes;
  size_t left = g_rows.Length;
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, bytes, left);
    if (n > 0) {
      bytes += n;
      left -= size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // standard output takes nothing more: the rows are dropped, as a stream's would be
    }
  }
  g_rows.Length = 0;
}

// What was printed ahead of the rows (test's stub line), then the rows, back to back.
void SendRows() {
  std::fflush(stdout);
  WriteRows();
}

void PutRows(const char* text, size_t length) {
  while (length > 0) {
    if (g_rows.Length == sizeof g_rows.Bytes) SendRows();
    const size_t take = std::min(length, sizeof g_rows.Bytes - g_rows.Length);
    std::memcpy(g_rows.Bytes + g_rows.Length, text, take);
    g_rows.Length += take;
    text += take;
    length -= take;
  }
}

void EmitRow(int row, bool complete) {
  if (!g_started) return;
  ClearProgress();
  char text[RowTextMax + 1];
  size_t length = RowText(row, text);
  if (g_partialShown) PutRows("\r", 1);
  if (complete) text[length++] = '\n';
  PutRows(text, length);
  g_partialShown = !complete;
  if (RowsToTerminal()) SendRows();
}

// A screen's row of blank cells in one colour, made again only when the
// colour changes (the rows are blanked in light grey nearly always).
struct BlankRow {
  bool Made = false;
  uint8_t Colour = 0;
  ScreenCell Cells[ScreenMaxColumns];
};
BlankRow g_blankRow;

// Blanks the model's row from column x on in the current colour, as a
// scroll blanks the row it brings in and as ScreenClearEol does where it
// cuts no wide character in two: copied from a row of blanks, where the
// model builds each cell afresh (a cell assigned as bit fields is read,
// merged and written again).
void BlankRowFrom(int row, int x) {
  if (!g_blankRow.Made || g_blankRow.Colour != g_screen.Colour) {
    const ScreenCell blank = {' ', CellByte, g_screen.Colour};
    for (ScreenCell& cell : g_blankRow.Cells) std::memcpy(&cell, &blank, sizeof blank);
    g_blankRow.Made = true;
    g_blankRow.Colour = g_screen.Colour;
  }
  const int count = g_screen.Columns - x + 1;
  if (count > 0) std::memcpy(&g_screen.Cells[row - 1][x - 1], g_blankRow.Cells, sizeof(ScreenCell) * size_t(count));
}

// Before a step that takes the cursor to the next row: on the screen's
// last row the screen scrolls up by one row first, by the model growing a
// blank row below it and the screen moving down onto that, so that the
// step finds a row below and the model never scrolls (which would copy
// every row of the screen). Only when the grid has no row left below does
// the screen go back to the grid's top, in one copy.
void BeforeNextRow() {
  if (g_screen.Y < g_screen.Rows) return;
  if (g_screen.Rows == ScreenMaxRows) {
    std::memmove(g_screen.Cells[0], g_screen.Cells[g_screenTop], sizeof g_screen.Cells[0] * ScreenRows);
    g_screen.Y -= g_screenTop;
    g_screen.Rows = ScreenRows;
    g_screenTop = 0;
  }
  ++g_screenTop;
  ++g_screen.Rows;
  BlankRowFrom(g_screen.Rows, 1);
}

void AfterEffect(ScreenEffect effect, int rowBefore) {
  if (effect.Wrapped || effect.Scrolled || g_screen.Y != rowBefore)
    EmitRow(effect.Scrolled ? g_screen.Rows - 1 : rowBefore, true);
}

void Finish() {
  ClearProgress();
  if (g_partialShown) PutRows("\n", 1);
  SendRows();
}

const char* ErrorMeaning(int error) {
  switch (error) {
    case ErrFileNotFound: return "file not found";
    case ErrPathNotFound: return "path not found";
    case ErrTooManyOpenFiles: return "too many open files";
    case ErrAccessDenied: return "access denied";
    case ErrDiskReadError: return "the archive ends before its directory does";
    case ErrDiskWriteError: return "disk full";
    case ErrInvalidNumericFormat: return "the entry list is damaged";
    case ErrDiskWriteProtected: return "the disk is write-protected";
    default: return "the operation failed";
  }
}

// A signal that ends the run (an interrupt, a hang-up, a termination, a
// reader of the rows that went away) removes the entry being written, so that nothing partly written stays
// behind under any name; then it ends the run as the signal does.
void RemoveSpare();

void OnEndSignal(int signalNumber) {
  PosixRemoveUnfinished();
  RemoveSpare();
  WriteRows();  // the rows as they stood
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(signalNumber, &byDefault, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), signalNumber);
  _exit(128 + signalNumber);
}

void InstallEndHandlers() {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction action = {}, previous = {};
    // A signal the run was started with ignored (nohup) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    action.sa_handler = OnEndSignal;
    sigfillset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

// ---- Files: the archive read ahead, an output gathered -------------------------
//
// The file that is read (the archive) is read ahead StageBytes at a time
// and its blocks are handed out from there: the same bytes, and as many, as
// plain reads of the file would give. The file that is written (the entry
// being extracted) has its blocks gathered and written StageBytes at a
// time, and the rest at every step that stands on the file's contents: a
// seek, its date, its attributes, its close. A write that fails there
// fails as the block's own write would have (the same error, the same
// record of it), before the entry's verdict: the core checks every close.
// Its date and attributes are not checked, so a failure there is kept and
// given by the close.

enum : uint32_t {
  StageBytes = 256 * 1024,
  PosixChunk = 63 * 1024,  // the most the POSIX services move per call (16-bit counts)
};

// Two stage buffers: the core hands out one while the reader (below) may
// fill the other with the next StageBytes of the file.
uint8_t g_readBuffers[2][StageBytes];

struct ReadStage {
  const PlatformFile* Owner = nullptr;  // nullptr: no file is read through it
  uint32_t Pos = 0, End = 0;            // Bytes[Pos, End) not handed out yet
  uint64_t FileAt = 0;                  // the file's position: just past Bytes[End - 1]
  uint8_t* Bytes = g_readBuffers[0];
};
ReadStage g_read;

struct WriteStage {
  const PlatformFile* Owner = nullptr;  // the file whose bytes Bytes holds
  uint32_t Fill = 0;
  int Failed = ErrNone;                 // a write that failed where nothing checked it
  uint8_t Bytes[StageBytes];
};
WriteStage g_write;

bool TakeAhead(const PlatformFile* file);
void AskAhead(const PlatformFile* file);
void DropAhead();

// Refills the read stage from the file's position: one read for the whole
// stage where PosixRead, whose counts are 16 bits, would take five, and a
// failure told as PosixRead tells it. What the reader has read ahead for
// this very position is taken instead; after a full stage the next one is
// asked of it.
int FillRead(PlatformFile* file) {
  if (TakeAhead(file)) {
    AskAhead(file);
    return ErrNone;
  }
  g_read.Pos = g_read.End = 0;
  while (g_read.End < StageBytes) {
    const size_t ask = StageBytes - g_read.End;
    ssize_t n;
    do n = read(file->Handle, g_read.Bytes + g_read.End, ask);
    while (n < 0 && errno == EINTR);
    if (n < 0) return PosixFail(PosixReading, file->Name, errno);
    g_read.End += uint32_t(n);
    g_read.FileAt += uint64_t(n);
    if (size_t(n) < ask) break;  // the end of the file
  }
  if (g_read.End == StageBytes) AskAhead(file);
  return ErrNone;
}

int StagedRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got) {
  *got = 0;
  if (!file->Open) return ErrFileNotOpen;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t n = 0;
  while (n < count) {
    if (g_read.Pos == g_read.End) {
      const int error = FillRead(file);
      if (error != ErrNone) return error;
      if (g_read.End == 0) break;  // the end of the file
    }
    const uint32_t take = std::min<uint32_t>(count - n, g_read.End - g_read.Pos);
    std::memcpy(out + n, g_read.Bytes + g_read.Pos, take);
    g_read.Pos += take;
    n += take;
  }
  *got = uint16_t(n);
  return ErrNone;
}

int StagedSeek(PlatformFile* file, uint32_t position) {
  if (!file->Open) return ErrFileNotOpen;
  const uint64_t start = g_read.FileAt - g_read.End;  // the file position of Bytes[0]
  if (position >= start && position <= g_read.FileAt) {  // inside what was read ahead
    g_read.Pos = uint32_t(position - start);
    return ErrNone;
  }
  DropAhead();  // read for a position the core no longer comes to
  const int error = PosixSeek(file, position);
  g_read.Pos = g_read.End = 0;
  if (error == ErrNone) g_read.FileAt = position;
  else g_read.Owner = nullptr;  // the file's position is not known: plain reads from here
  return error;
}

// ---- The writer: an output's bytes written behind the decoder ---------------------
//
// With a second processor to run on, the gathered bytes of the entry being
// extracted are written by a thread of their own while the core goes on
// decoding, so that the file's pages are filled beside the decoder instead
// of after it. The write stage is then a ring: the core puts its blocks in,
// the writer takes them out a piece (BehindPiece) at a time. Every step
// that stands on the file's contents (its date, its attributes, a seek, its
// close) first waits until the writer has written everything put in, so the
// file is whole before the core judges the entry and its verdict stays
// true. A write that fails stops the writing of that file; the failure is
// told at the core's next write or step of the file, with the same error
// and the same record (posix_failure.h) as the write's own. No row is
// completed between an entry's first block and its verdict, so the rows
// and the exit code are those of the plain writes. The writer takes no
// signal: an end signal is handled on the core's thread, as without it.

enum : uint32_t {
  BehindPiece = 4 * 1024,  // what the writer waits for before a write of its own
  YieldAfter = 1 << 12,     // rounds a waiting thread spins before it yields
  IdleSpin = 1 << 15,       // rounds the idle writer spins (some tens of microseconds) before it yields
  IdleYields = 1024,        // and yields (some hundreds of microseconds) before it sleeps
};

// A helper thread's sleep, and the other thread's wake-up: the sleeper
// marks itself asleep, looks for work once more after a full fence, and
// only then waits on its futex word; the waker puts its work in place,
// fences, and calls the futex only when the sleeper is marked asleep. So
// no wake-up is lost and a busy helper costs the waker no system call.
struct Doze {
  std::atomic<uint32_t> Word{0};  // the futex word, moved on at every wake-up
  std::atomic<bool> Sleeping{false};

  // Sleeps until woken, unless `work()` finds something first.
  template <class Work>
  void Sleep(Work work) {
    const uint32_t seen = Word.load();
    Sleeping.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!work())
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    Sleeping.store(false);
  }

  // Wakes the sleeper if it sleeps; after the work is in place.
  void Wake() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!Sleeping.load()) return;
    Word.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
};

struct WriteBehind {
  bool On = false;                         // the writer runs: the stage is its ring
  std::atomic<uint64_t> Produced{0};       // bytes ever put into the ring (by the core)
  std::atomic<uint64_t> Claimed{0};        // of these, taken to be written, by the writer or the core
  std::atomic<uint64_t> Written{0};        // of these, written or dropped
  std::atomic<uint64_t> FlushTo{0};        // write everything below this now
  std::atomic<int> Errno{0};               // a write failed: its reason; the rest is dropped
  bool WroteNothing = false;               // that write took no byte (published by Errno)
  int Fd = -1;                             // the file written (published by Produced)
  Doze Idle;                               // the idle writer's sleep
  uint64_t NudgedAt = ~uint64_t(0);        // Written when the core last nudged for a piece (the core's own)
};
WriteBehind g_behind;

// A temporary made ahead. While the core decodes an entry, the writer also
// makes the temporary file for the next one in the current directory
// (where every entry of a first-version archive goes), so that making it
// costs the core nothing: FileCreateTemp takes it while the folder in use
// is the current directory; elsewhere, or when none is ready, it makes its
// own as before, which fails, if it does, as before. A spare
// that was never taken is removed at every end of the run, normal or not.
enum : uint32_t { SpareNone, SpareWanted, SpareMaking, SpareReady };

struct SpareTemp {
  std::atomic<uint32_t> State{SpareNone};
  std::atomic<bool> Ending{false};  // the run ends: no spare is made any more
  int Fd = -1;                      // with Name, published by State SpareReady
  char Name[sizeof(PlatformFile::TempName)];
};
SpareTemp g_spare;
bool g_inCurrentDirectory = true;  // the folder in use is the current directory

// Spinning, not the processor's pause: under a hypervisor that instruction
// can hand the processor away, and the waits here are a few microseconds.
void Pause() { __asm__ volatile("" ::: "memory"); }

// One round of a wait for the other thread: a spin at first, then a yield,
// so that a thread that shares its processor with the other (or with
// anything else) lets it run instead of spinning through its time.
void WaitRound(uint32_t* rounds) {
  if (++*rounds < YieldAfter) Pause();
  else sched_yield();
}

// The writer's side: a spare the core asked for, unless the run is ending.
void MakeSpare() {
  uint32_t wanted = SpareWanted;
  if (!g_spare.State.compare_exchange_strong(wanted, SpareMaking)) return;
  if (g_spare.Ending.load()) {
    g_spare.State.store(SpareNone);
    return;
  }
  g_spare.Fd = PosixMakeSpareTemp(g_spare.Name);
  g_spare.State.store(g_spare.Fd >= 0 ? SpareReady : SpareNone);
}

void Nudge();

// Asks the writer for a spare, unless one is there or asked for already.
// Asked for as soon as an entry's own file is made, so that the next one's
// is made while this entry is decoded: the core's last writes never wait
// for it (they are the core's own, BehindFlush), and it is seldom made
// while the core gives a file its name, which takes the same folder's lock.
void WantSpare() {
  if (!g_behind.On || !g_inCurrentDirectory || g_spare.State.load() != SpareNone) return;
  g_spare.State.store(SpareWanted);
  Nudge();
}

// Removes a spare not taken; no spare is made after it. Async-signal-safe:
// one being made is waited for, then removed.
void RemoveSpare() {
  g_spare.Ending.store(true);
  for (uint32_t rounds = 0; g_spare.State.load() == SpareMaking;) WaitRound(&rounds);
  if (g_spare.State.load() != SpareReady) return;
  unlinkat(AT_FDCWD, g_spare.Name, 0);
  g_spare.State.store(SpareNone);
}

// Whether the writer has something to write: a piece, or what a flush waits for.
bool WriterHasWork(uint64_t written) {
  const uint64_t produced = g_behind.Produced.load(std::memory_order_acquire);
  return produced - written >= BehindPiece || (produced != written && g_behind.FlushTo.load() > written);
}

// Claims the ring's bytes from `written` up to the ring's end or what was
// put in, and writes them, or drops them after a failure; returns how many,
// 0 when the core has claimed them first.
uint64_t WriteSome(uint64_t written) {
  const uint64_t produced = g_behind.Produced.load(std::memory_order_acquire);
  const uint32_t at = uint32_t(written % StageBytes);
  size_t left = size_t(std::min<uint64_t>(produced - written, StageBytes - at));
  const size_t count = left;
  uint64_t claimed = written;
  if (!g_behind.Claimed.compare_exchange_strong(claimed, written + count)) return 0;
  const uint8_t* bytes = g_write.Bytes + at;
  while (left > 0 && g_behind.Errno.load(std::memory_order_relaxed) == 0) {
    const ssize_t n = write(g_behind.Fd, bytes, left);
    if (n > 0) {
      bytes += n;
      left -= size_t(n);
    } else if (n == 0) {  // as PosixWrite tells it: no room, and no name to blame
      g_behind.WroteNothing = true;
      g_behind.Errno.store(ENOSPC, std::memory_order_release);
    } else if (errno != EINTR) {
      g_behind.WroteNothing = false;
      g_behind.Errno.store(errno, std::memory_order_release);
    }
  }
  return count;
}

bool SpareWantedNow() { return g_spare.State.load(std::memory_order_relaxed) == SpareWanted; }

void* WriterMain(void*) {
  for (;;) {
    // Everything before Claimed is written or being written by the core.
    const uint64_t written = g_behind.Claimed.load(std::memory_order_acquire);
    if (WriterHasWork(written)) {
      if (const uint64_t count = WriteSome(written)) g_behind.Written.store(written + count, std::memory_order_release);
      continue;
    }
    if (SpareWantedNow()) {
      MakeSpare();
      continue;
    }
    auto work = [] {
      return WriterHasWork(g_behind.Claimed.load(std::memory_order_acquire)) || SpareWantedNow();
    };
    bool some = false;
    // Spinning, then yielding: a writer that shares its processor with the
    // core (or anything else) gives way instead of spinning through it.
    for (uint32_t rounds = 0; rounds < IdleSpin + IdleYields && !some; ++rounds) {
      if (rounds < IdleSpin) Pause();
      else sched_yield();
      some = work();
    }
    if (some) continue;
    // Asleep until the core has a piece or a flush for it (Nudge).
    g_behind.Idle.Sleep(work);
  }
}

// Wakes the writer if it sleeps; after the core's bytes or flush are in place.
void Nudge() { g_behind.Idle.Wake(); }

// Waits until the writer has written (or dropped) everything up to `mark`.
void AwaitWritten(uint64_t mark) {
  for (uint32_t rounds = 0; g_behind.Written.load(std::memory_order_acquire) < mark;) WaitRound(&rounds);
}

// Starts `main` on a helper thread of its own when a second processor is
// there to run it, with every signal blocked but `allowed` (0: none), so
// that the end signals are handled on the core's thread; false without a
// second processor or when the thread cannot be made. The thread is never
// joined: it ends with the process.
bool StartHelper(void* (*main)(void*), int allowed) {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) return false;
  sigset_t blocked, was;
  sigfillset(&blocked);
  if (allowed != 0) sigdelset(&blocked, allowed);
  pthread_sigmask(SIG_SETMASK, &blocked, &was);
  pthread_t thread;
  const bool started = pthread_create(&thread, nullptr, main, nullptr) == 0;
  if (started) pthread_detach(thread);
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return started;
}

// Starts the writer; without it the stage is written by the core as it
// fills, as before. The writer takes the one signal its own write raises
// past the file size limit, which ends the run (or, ignored, fails the
// write) as it does on the core's thread.
void StartWriter() { g_behind.On = StartHelper(WriterMain, SIGXFSZ); }

// A failed write of the writer's, told as PosixWrite would have told it.
int BehindFailure(const PlatformFile* file) {
  const int reason = g_behind.Errno.load(std::memory_order_acquire);
  if (reason == 0) return ErrNone;
  return PosixFail(PosixWriting, g_behind.WroteNothing ? nullptr : file->Name, reason);
}

int BehindFlush(PlatformFile* file);

// Puts the block into the ring. Where the writer is a whole ring behind
// (its processor busy with something else), the core writes what it has
// not taken itself, as it would without the writer.
int BehindWrite(PlatformFile* file, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    const uint64_t produced = g_behind.Produced.load(std::memory_order_relaxed);
    uint64_t room = StageBytes - (produced - g_behind.Written.load(std::memory_order_acquire));
    if (room == 0) {
      if (const int error = BehindFlush(file)) return g_write.Failed = error;
      continue;
    }
    const uint32_t at = uint32_t(produced % StageBytes);
    const uint32_t take = uint32_t(std::min<uint64_t>({count, room, StageBytes - at}));
    std::memcpy(g_write.Bytes + at, bytes, take);
    g_behind.Produced.store(produced + take, std::memory_order_release);
    bytes += take;
    count -= take;
  }
  // One nudge while the writer stands still is enough: a writer that was
  // awake then sees the piece before it can sleep (Nudge's fence and the
  // writer's own pair up), one asleep is woken, and either writes, which
  // moves Written on. Nudging at every block after it would only repeat the
  // fence, a stall of the core's each time, while the writer writes a piece.
  const uint64_t written = g_behind.Written.load(std::memory_order_relaxed);
  if (g_behind.Produced.load(std::memory_order_relaxed) - written >= BehindPiece && written != g_behind.NudgedAt) {
    g_behind.NudgedAt = written;
    Nudge();
  }
  if (const int error = BehindFailure(file)) g_write.Failed = error;
  return g_write.Failed;
}

// Waits until everything put in has been written or dropped.
void AwaitIdle() {
  const uint64_t produced = g_behind.Produced.load(std::memory_order_relaxed);
  if (g_behind.Written.load(std::memory_order_acquire) == produced) return;
  g_behind.FlushTo.store(produced);
  Nudge();
  AwaitWritten(produced);
}

// Everything put in written; the writer is idle afterwards. What the
// writer has not taken yet (a short entry's bytes, a long one's last piece)
// the core writes itself, from its own cache and without waiting for the
// writer to come round, once the writer's own writes are done: the bytes
// land in their order, and a failure is told as the plain writes tell it.
int BehindFlush(PlatformFile* file) {
  const uint64_t produced = g_behind.Produced.load(std::memory_order_relaxed);
  uint64_t from = g_behind.Claimed.load();
  while (from != produced && !g_behind.Claimed.compare_exchange_weak(from, produced)) {
  }
  if (from == produced) {
    AwaitIdle();  // the writer has taken everything
    return BehindFailure(file);
  }
  AwaitWritten(from);
  int error = BehindFailure(file);
  while (from < produced && error == ErrNone) {
    const uint32_t at = uint32_t(from % StageBytes);
    const uint16_t n = uint16_t(std::min<uint64_t>({produced - from, StageBytes - at, PosixChunk}));
    error = PosixWrite(file, g_write.Bytes + at, n);
    from += n;
  }
  g_behind.Written.store(produced, std::memory_order_release);
  return error;
}

// Writes what the write stage holds; it is empty afterwards, whatever came of it.
int Flush() {
  const uint8_t* bytes = g_write.Bytes;
  uint32_t left = g_write.Fill;
  g_write.Fill = 0;
  PlatformFile* file = const_cast<PlatformFile*>(g_write.Owner);
  while (left > 0) {
    const uint16_t n = uint16_t(std::min<uint32_t>(left, PosixChunk));
    const int error = PosixWrite(file, bytes, n);
    if (error != ErrNone) return error;
    bytes += n;
    left -= n;
  }
  return ErrNone;
}

// The file's gathered bytes written before a step that stands on them; a
// failure is kept for the close.
int FlushFor(const PlatformFile* file) {
  if (g_write.Owner != file) return ErrNone;
  if (g_write.Failed == ErrNone) g_write.Failed = g_behind.On ? BehindFlush(const_cast<PlatformFile*>(file)) : Flush();
  return g_write.Failed;
}

int StagedWrite(PlatformFile* file, const void* buffer, uint16_t count) {
  if (!file->Open) return ErrFileNotOpen;
  if (g_write.Owner != file) {  // another file's bytes go out first
    if (g_write.Owner != nullptr) {
      const int error = FlushFor(g_write.Owner);
      if (error != ErrNone) return error;
    }
    g_write.Owner = file;
    g_write.Fill = 0;
    g_write.Failed = ErrNone;
    if (g_behind.On) {
      // The writer idle, with nothing of a file before left (a failed
      // file's rest is dropped); it sees the new descriptor with the first
      // bytes put in.
      AwaitIdle();
      g_behind.Fd = file->Handle;
      g_behind.Errno.store(0, std::memory_order_relaxed);
    }
  }
  if (g_write.Failed != ErrNone) return g_write.Failed;
  if (g_behind.On) return BehindWrite(file, static_cast<const uint8_t*>(buffer), count);
  if (g_write.Fill + count > StageBytes) {
    g_write.Failed = Flush();
    if (g_write.Failed != ErrNone) return g_write.Failed;
  }
  std::memcpy(g_write.Bytes + g_write.Fill, buffer, count);
  g_write.Fill += count;
  return ErrNone;
}


// ---- The reader: the archive read ahead of the decoder ------------------------------
//
// With a second processor to run on, `test` has the next StageBytes of the
// archive read by a thread of its own while the core decodes the current
// ones, so that the kernel's copy of the file is made beside the decoder
// instead of in its way. The reader only ever reads (pread, which leaves
// the descriptor's position alone) into the stage buffer the core is not
// handing out, and only for the position just past the core's stage, after
// a full one. The core takes the read only where it is a whole stage for
// exactly that position of the same file: it then moves the descriptor's
// position on as its own read would have, so that every other user of the
// position (a seek, a plain read after the stage is dropped) finds it where
// plain reads leave it. A read ahead that failed or came back short is
// thrown away and the core reads that position itself, so the bytes, the
// counts, the end of the file, and a failure's words and point are those of
// the plain reads. A seek out of the stage, the file's close and every end
// of the run drop what is asked or read. The reader takes no signal; left
// asleep or mid-read when the process ends, it touches nothing but its own
// buffer. Without a second processor the core reads as before.

enum : uint32_t { AheadNone, AheadWanted, AheadReading, AheadDone };
enum : uint32_t { ReaderSpin = 64 };  // rounds the idle reader spins before it sleeps

struct ReadAhead {
  bool On = false;                       // the reader runs
  std::atomic<uint32_t> State{AheadNone};
  int Fd = -1;                           // with At, published by State AheadWanted
  uint64_t At = 0;                       // the file position read from
  ssize_t Got = 0;                       // what pread gave, published by State AheadDone
  uint8_t* Bytes = g_readBuffers[1];     // the buffer read into: the one the core does not hand out
  Doze Idle;                             // the idle reader's sleep
};
ReadAhead g_ahead;

void* ReaderMain(void*) {
  for (;;) {
    uint32_t wanted = AheadWanted;
    if (g_ahead.State.compare_exchange_strong(wanted, AheadReading, std::memory_order_acquire)) {
      ssize_t n;
      do n = pread(g_ahead.Fd, g_ahead.Bytes, StageBytes, off_t(g_ahead.At));
      while (n < 0 && errno == EINTR);
      g_ahead.Got = n;
      g_ahead.State.store(AheadDone, std::memory_order_release);
      continue;
    }
    auto work = [] { return g_ahead.State.load(std::memory_order_acquire) == AheadWanted; };
    bool some = false;
    // A short spin, then asleep until the core asks (NudgeReader). The next
    // ask comes a whole stage's decoding later, and a reader that spun or
    // yielded through that time measurably slowed the core beside it (a
    // second processor of a virtual machine is not always a free one).
    for (uint32_t rounds = 0; rounds < ReaderSpin && !some; ++rounds) {
      Pause();
      some = work();
    }
    if (some) continue;
    g_ahead.Idle.Sleep(work);
  }
}

// Wakes the reader if it sleeps; after the core's ask is in place.
void NudgeReader() { g_ahead.Idle.Wake(); }

// Asks the reader for the stage just past the core's, when it runs and
// holds nothing else.
void AskAhead(const PlatformFile* file) {
  if (!g_ahead.On || g_ahead.State.load(std::memory_order_relaxed) != AheadNone) return;
  g_ahead.Fd = file->Handle;
  g_ahead.At = g_read.FileAt;
  g_ahead.State.store(AheadWanted, std::memory_order_release);
  NudgeReader();
}

// Ends what was asked of the reader: an ask it has not begun is called
// off (false), a read it is making or has made is waited for (true: what
// it gave is in Got). Its buffer and the descriptor stay untouched after
// this returns, and nothing is asked of it.
bool EndAhead() {
  uint32_t state = AheadWanted;
  if (g_ahead.State.compare_exchange_strong(state, AheadNone) || state == AheadNone) return false;
  for (uint32_t rounds = 0; g_ahead.State.load(std::memory_order_acquire) == AheadReading;) WaitRound(&rounds);
  g_ahead.State.store(AheadNone, std::memory_order_relaxed);
  return true;
}

// Drops what was asked of the reader, read or not.
void DropAhead() { EndAhead(); }

// Makes the read ahead the core's stage where it is a whole stage of this
// file at the core's position; true then. Otherwise drops it: the core
// reads for itself. A read not begun yet is not waited for.
bool TakeAhead(const PlatformFile* file) {
  if (g_ahead.State.load(std::memory_order_relaxed) == AheadNone) return false;
  if (g_ahead.Fd != file->Handle || g_ahead.At != g_read.FileAt) {
    DropAhead();
    return false;
  }
  if (!EndAhead()) return false;  // not begun: not waited for
  const uint64_t next = g_read.FileAt + StageBytes;
  if (g_ahead.Got != ssize_t(StageBytes) || lseek(file->Handle, off_t(next), SEEK_SET) != off_t(next)) return false;
  std::swap(g_read.Bytes, g_ahead.Bytes);
  g_read.Pos = 0;
  g_read.End = StageBytes;
  g_read.FileAt = next;
  return true;
}

// Starts the reader; without it the core reads as before.
void StartReader() { g_ahead.On = StartHelper(ReaderMain, 0); }
}  // namespace

[[noreturn]] void RunCoreAndExit(const CoreRun& run) {
  InstallEndHandlers();
  g_run = run;
  g_archivePath = run.archive.string();
  for (int i = 0; i < 4; ++i) QrxArchiveOffset.Value[i] = uint8_t(run.offset >> (8 * i));
  ResetState();
  if (run.mode == RunMode::Extract) StartWriter();
  if (run.mode == RunMode::Test) StartReader();
  StubMain();
}

}  // namespace qrx

using namespace qrx;

// ---- Process ------------------------------------------------------------------------

const char* OwnExecutablePath() { return g_archivePath.c_str(); }

void Halt(int exitCode) {
  DropAhead();
  RemoveSpare();
  Finish();
  std::exit(exitCode);
}

void RunError(int errorNumber, uintptr_t) {
  PosixRemoveUnfinished();  // no partly written entry stays behind
  DropAhead();
  RemoveSpare();
  Finish();
  // In words: what the file services recorded of the failure (which call,
  // on which name, why), else what the error number means.
  char words[400];
  char* end = PosixDescribeFailure(words, errorNumber);
  if (end != words) {
    end[-1] = 0;  // the line feed
    std::fprintf(stderr, "qrx: error %d: %s\n", errorNumber, words);
  } else if (errorNumber == ErrDiskReadError && g_answersEnded) {
    std::fprintf(stderr, "qrx: error %d: no answer to the question: standard input ended (see --overwrite)\n",
                 errorNumber);
  } else {
    std::fprintf(stderr, "qrx: error %d: %s\n", errorNumber, ErrorMeaning(errorNumber));
  }
  std::exit(errorNumber);
}

__attribute__((noinline)) void IoCheck(int error) {
  if (error != ErrNone) RunError(error, uintptr_t(__builtin_return_address(0)));
}

// ---- Console and keyboard ---------------------------------------------------------------

void ConsoleInit() {
  ScreenReset(&g_screen, ScreenColumns, ScreenRows, 1, 1, ColourLightGrey);
  g_screenTop = 0;
}

int ConsoleWrite(const uint8_t* text, uint16_t length) {
  // The bytes that go in before the last column complete no row: they go
  // in as a run. Only the byte that fills the last column wraps.
  for (int i = 0; i < length;) {
    i += ScreenPutRun(&g_screen, text + i, length - i);
    if (i == length) break;
    BeforeNextRow();  // the byte goes into the last column
    int row = g_screen.Y;
    AfterEffect(ScreenPut(&g_screen, text[i++]), row);
  }
  return ErrNone;
}

int ConsoleWriteChar(uint32_t codePoint, uint8_t width) {
  // It moves on to the next row from the last column, and a wide one also
  // when it ends there.
  const bool wide = width == 2 && g_screen.Columns >= 2;
  if (g_screen.X == g_screen.Columns || (wide && g_screen.X == g_screen.Columns - 1)) BeforeNextRow();
  int row = g_screen.Y;
  const ScreenEffect effect = ScreenPutChar(&g_screen, codePoint, width);
  // The screen is 80 columns wide: a character wraps before or after, never both.
  if (effect.WrappedBefore)
    EmitRow(effect.Scrolled ? g_screen.Rows - 1 : row, true);
  else
    AfterEffect(effect, row);
  return ErrNone;
}

int ConsoleLineEnd() {
  BeforeNextRow();
  int row = g_screen.Y;
  ScreenEffect effect = ScreenLineEnd(&g_screen);
  EmitRow(effect.Scrolled ? g_screen.Rows - 1 : row, true);
  return ErrNone;
}

int ConsoleGotoXY(int column, int row) {
  if (row >= 1 && row <= ScreenRows) ScreenGoto(&g_screen, column, g_screenTop + row);
  return ErrNone;
}
int ConsoleWhereX() { return g_screen.X; }
int ConsoleWhereY() { return g_screen.Y - g_screenTop; }
int ConsoleClearEol() {
  if (g_screen.Cells[g_screen.Y - 1][g_screen.X - 1].Kind == CellWideTail)
    ScreenClearEol(&g_screen);  // a wide character cut in two: the model blanks its other half too
  else
    BlankRowFrom(g_screen.Y, g_screen.X);
  ShowProgress();  // the progress refresh ends with this
  return ErrNone;
}
int ConsoleTextColor(uint8_t colour) {
  g_screen.Colour = colour;
  return ErrNone;
}

int KeyRead(uint8_t* key) {
  if (!g_started) {  // the start prompt
    g_started = true;
    *key = '\r';
    return ErrNone;
  }
  switch (g_run.overwrite) {
    case Overwrite::Always: *key = 'a'; return ErrNone;
    case Overwrite::Never: *key = 'n'; return ErrNone;
    case Overwrite::Ask: break;
  }
  EmitRow(g_screen.Y, false);  // the question
  SendRows();
  int c = std::getchar();
  if (c == EOF) {
    g_answersEnded = true;
    return ErrDiskReadError;
  }
  *key = uint8_t(c);
  return ErrNone;
}

// ---- Files ----------------------------------------------------------------------------------

int FileOpenRead(PlatformFile* file, const char* name) {
  if (IsList(name)) {
    if (!g_listExists) return ErrFileNotFound;
    g_listPos = 0;
    OpenAs(file, ListHandle, name);
    return ErrNone;
  }
  const int error = PosixOpenRead(file, name);
  if (error == ErrNone && g_read.Owner == nullptr) {  // read ahead, one file at a time
    g_read.Owner = file;
    g_read.Pos = g_read.End = 0;
    g_read.FileAt = 0;
  }
  return error;
}

int FileCreate(PlatformFile* file, const char* name) {
  if (!IsList(name)) return ErrAccessDenied;  // the core replaces nothing else by name
  g_list.clear();
  g_list.reserve(ListRoom);
  g_listPos = 0;
  g_listExists = true;
  OpenAs(file, ListHandle, name);
  return ErrNone;
}

int FileCreateTemp(PlatformFile* file, const char* forName) {
  if (Testing()) {  // a sink: `test` writes nothing
    std::strcpy(file->TempName, "qrx-test.tmp");
    OpenAs(file, SinkHandle, forName);
    file->KeepsNothing = 1;  // the core need not fill output blocks for it
    return ErrNone;
  }
  if (!g_behind.On) return PosixCreateTemp(file, forName);
  // A spare that is not there yet is not waited for: one the writer has not
  // begun is called off, one it is making is kept for the next entry.
  uint32_t wanted = SpareWanted;
  g_spare.State.compare_exchange_strong(wanted, SpareNone);
  if (g_inCurrentDirectory && g_spare.State.load() == SpareReady) {
    PosixTakeSpareTemp(file, forName, g_spare.Fd, g_spare.Name);
    g_spare.State.store(SpareNone);
    WantSpare();
    return ErrNone;
  }
  const int error = PosixCreateTemp(file, forName);
  if (error == ErrNone) WantSpare();
  return error;
}

int FileRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got) {
  if (file->Open && file->Handle == ListHandle) {
    size_t n = std::min<size_t>(count, g_list.size() - g_listPos);
    std::memcpy(buffer, g_list.data() + g_listPos, n);
    g_listPos += uint32_t(n);
    *got = uint16_t(n);
    return ErrNone;
  }
  if (g_read.Owner == file) return StagedRead(file, buffer, count, got);
  return PosixRead(file, buffer, count, got);
}

int FileWrite(PlatformFile* file, const void* buffer, uint16_t count) {
  if (file->Open && file->Handle == SinkHandle) return ErrNone;
  if (file->Open && file->Handle == ListHandle) {
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    g_list.insert(g_list.end(), b, b + count);
    return ErrNone;
  }
  return StagedWrite(file, buffer, count);
}

int FileSeek(PlatformFile* file, uint32_t position) {
  if (file->Open && file->Handle == ListHandle) {  // the entry list, read back from its start
    g_listPos = std::min<uint32_t>(position, uint32_t(g_list.size()));
    return ErrNone;
  }
  if (g_read.Owner == file) return StagedSeek(file, position);
  const int error = FlushFor(file);
  if (error != ErrNone) return error;
  return PosixSeek(file, position);
}

int FileClose(PlatformFile* file) {
  if (file->Open && file->Handle < -1) {
    file->Open = 0;
    return ErrNone;
  }
  if (g_read.Owner == file) {
    DropAhead();  // before its descriptor goes
    g_read.Owner = nullptr;
  }
  if (file->Open && g_write.Owner == file) {
    const int error = FlushFor(file);
    g_write.Owner = nullptr;
    if (error != ErrNone) {
      const PosixFailure told = PosixLastFailure;  // the write's failure is what is told
      PosixClose(file);                             // closed all the same
      PosixLastFailure = told;
      return error;
    }
  }
  return PosixClose(file);
}

int FileSetTime(PlatformFile* file, uint32_t dosDateTime) {
  if (file->Open && file->Handle == SinkHandle) return ErrNone;
  if (file->Open && FlushFor(file) != ErrNone) return g_write.Failed;  // before the date, which a write would change
  return PosixSetTime(file, dosDateTime);
}

int FileSetAttr(PlatformFile* file, uint16_t attributes) {
  if (file->Open && file->Handle == SinkHandle) return ErrNone;
  if (file->Open && FlushFor(file) != ErrNone) return g_write.Failed;
  return PosixSetAttr(file, attributes);
}

int FileErase(const char* name) {
  if (IsList(name)) {
    g_listExists = false;
    g_list.clear();
    return ErrNone;
  }
  return Testing() ? int(ErrNone) : PosixErase(name);
}

int FileRename(const char* from, const char* to) {
  return Testing() ? int(ErrNone) : PosixRename(from, to);
}

// qrx extracts on this system, where every safe name is a file name.
bool FileCanHoldName(const char*, uint8_t) { return true; }

int FileEnterFolder(const char* folder, uint8_t make) {
  if (Testing()) return ErrNone;
  const int error = PosixEnterFolder(folder, make);
  if (error == ErrNone) g_inCurrentDirectory = folder[0] == 0;
  return error;
}

NameKind FileNameKind(const char* name, const PlatformFile* self) {
  return Testing() ? NameAbsent : PosixNameKind(name, self);
}
