// An in-memory implementation of platform.h for unit tests of the core: a
// file namespace, a text screen, a scripted keyboard and a process that ends
// by jumping back to the runner. One instance (Mem()) serves the test binary;
// MemoryPlatform::Reset() gives every test a fresh one.
//
// Files
// - The current directory is a map of names to entries: plain files,
//   directories and symbolic links (holding a target name). Plain entries
//   point at a FileNode (bytes, read-only flag, stamped DOS time, applied
//   attribute word); two names may share one node (a second link).
// - The program's own executable lives under SelfPath() ("/self.exe"),
//   outside the current directory: Names() never lists it.
// - FileCreate and FileRename replace the entry of the name (a link is
//   removed, never followed). Creating over a read-only file or a
//   directory, renaming onto a directory, and any change of names in a
//   read-only current directory, fail with 5. FileErase removes a name even
//   while a handle is open on it (the handle keeps the bytes, as on POSIX);
//   a missing name gives 2. FileOpenRead follows links; a dangling one
//   gives 2, a directory 5. FileSetTime and FileSetAttr act on the open
//   handle's file, whatever stands under any name.
// - FileCalls() lists every file operation in order, failed ones included:
//   "Create NAME", "CreateTemp TEMP for NAME", "Write TEMP", "SetTime TEMP",
//   "SetAttr TEMP", "Close TEMP", "Erase NAME", "Rename FROM to TO",
//   "Open NAME" (a handle is named by the name it was opened or created
//   under; reads and seeks are left out).
// - Handles count up from 5 and are never reused, so a stale PlatformFile
//   gives 6; a closed one (Open 0) gives 103, reading a file opened for
//   writing only (FileCreateTemp) 104, writing one opened
//   for reading 105. FileCreate's handle reads and writes.
//
// Process
// - Halt and RunError end the run by a longjmp back to RunFunction() or
//   RunStub().
//   They may only be called inside such a run (else the test aborts).
// - RunError appends "Run time error  N at 0xHHHHHHHH\r\n" to Stdout().
//
// Faults and interleaving
// - FailCall(op, n, e): the n-th call (from 1, counted since Reset) of op
//   returns e and changes nothing. FailFrom: that call and every later one.
// - AfterCall(op, n, action): once the n-th call of op has done its work
//   (or failed), action runs before the call returns: what another process
//   might do in the folder at that moment (plant a link, make a folder).
//   Calls(op) counts every call, failed ones included, so a test can run
//   once, read the counts, and then fail every call point in turn.
// - SetDiskFree(n): writes store at most n bytes in all (erasing gives
//   nothing back); a write that cannot store all its bytes stores what fits
//   and fails with 101.
// - SetWriteCap(n, e): once writes would take more than n bytes in all,
//   the bytes up to n are stored and the run ends as by RunError(e, 0);
//   RunResult::capped tells this end from others.
// - SetReadChunk(n): every FileRead delivers at most n bytes.
//
// No object with a destructor is alive in a platform function when it
// jumps: the jump leaves only the core's frames behind.
#ifndef QRX_TESTS_SUPPORT_MEMORY_PLATFORM_H
#define QRX_TESTS_SUPPORT_MEMORY_PLATFORM_H

#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/portable/screen_model.h"

namespace qrxtest {

// The operations that fault injection can make fail.
enum class Op : int {
  Open,          // FileOpenRead
  Create,        // FileCreate
  CreateTemp,    // FileCreateTemp
  Read,          // FileRead
  Write,         // FileWrite
  Seek,          // FileSeek
  Close,         // FileClose
  SetTime,       // FileSetTime
  SetAttr,       // FileSetAttr
  Erase,         // FileErase
  Rename,        // FileRename
  ConsoleWrite,  // ConsoleWrite
  LineEnd,       // ConsoleLineEnd
  Goto,          // ConsoleGotoXY
  ClearEol,      // ConsoleClearEol
  TextColour,    // ConsoleTextColor
  KeyRead,       // KeyRead
  EnterFolder,   // FileEnterFolder
};
inline constexpr int OpCount = int(Op::EnterFolder) + 1;
const char* OpName(Op op);

enum class EntryKind { File, Directory, Symlink };

struct FileNode {
  std::string Bytes;
  bool ReadOnly = false;
  std::optional<uint32_t> DosTime;  // last FileSetTime
  std::optional<uint16_t> Attr;     // last FileSetAttr (through a handle on this file)
};

struct Entry {
  EntryKind Kind = EntryKind::File;
  std::shared_ptr<FileNode> Node;  // File only
  std::string Target;              // Symlink only
};

// One console operation, in the order the core made them. Failed
// (fault-injected) operations are not recorded.
struct ConsoleEvent {
  enum Kind { Init, Write, LineEnd, Goto, ClearEol, Colour, Key, NoKey };
  Kind What;
  std::string Text;   // Write: the bytes
  int X = 0, Y = 0;   // Goto: the target (recorded also when off the screen)
  uint8_t Value = 0;  // Colour: the colour; Key: the key byte
  int AtX = 0, AtY = 0;  // the cursor before the operation
};

struct RunResult {
  int ExitCode = 0;       // Halt's code, or the error number of a run-time error
  bool RunError = false;  // ended by RunError (IoCheck, the write cap)
  bool Capped = false;    // ended by the write cap
  bool Returned = false;  // the body returned (never for StubMain)
  uintptr_t Where = 0;    // RunError's place
  std::string Report;     // what this run wrote to standard output
};

class MemoryPlatform {
 public:
  static void Reset();  // a fresh platform: default screen, no files, no keys

  // ---- Set-up --------------------------------------------------------------
  // Screen of columns x rows, cursor at (x, y), light grey; blank.
  void SetScreen(int columns, int rows, int x = 1, int y = 1);
  void TypeKeys(std::string_view keys);  // appended to the queue
  void AddFile(const std::string& name, std::string_view bytes, bool readOnly = false);
  void AddDirectory(const std::string& name);
  void AddSymlink(const std::string& name, const std::string& target);
  void AddHardLink(const std::string& name, const std::string& existing);  // shares the node
  void SetCurrentDirectoryReadOnly(bool readOnly) { cwdReadOnly_ = readOnly; }
  // Whose name rules the files follow (a NameSystem bit for FileCanHoldName):
  // Linux's by default.
  void SetNameSystem(uint8_t system) { nameSystem_ = system; }
  uint8_t NameSystem() const { return nameSystem_; }

  // The own executable: its bytes, and optionally another path for it.
  void SetSelf(std::string_view bytes);
  void SetSelfPath(const std::string& path);
  const std::string& SelfPath() const { return selfPath_; }
  // Self becomes `offset` filler bytes followed by `container`, and the
  // core's ArchiveOffset is set to `offset`.
  void InstallArchive(std::string_view container, uint32_t offset = 60416);

  // ---- Faults ----------------------------------------------------------------
  void FailCall(Op op, int nth, int error);
  void FailFrom(Op op, int nth, int error);
  void AfterCall(Op op, int nth, std::function<void()> action);
  int Calls(Op op) const { return calls_[size_t(op)]; }
  void SetDiskFree(uint64_t bytes) { diskFree_ = bytes; }
  void SetWriteCap(uint64_t bytes, int errorNumber = 101) {
    writeCap_ = bytes;
    capError_ = errorNumber;
  }
  void SetReadChunk(uint16_t bytes) { readChunk_ = bytes; }
  // Every file FileCreateTemp makes is marked as one that keeps nothing
  // (PlatformFile::KeepsNothing), as the archiver's `test` marks its own;
  // the file itself still keeps whatever is written to it.
  void SetTempsKeepNothing(bool on) { tempsKeepNothing_ = on; }

  // ---- Inspection --------------------------------------------------------------
  std::vector<std::string> Names() const;  // the current directory, sorted
  bool Exists(const std::string& name) const { return entries_.count(name) != 0; }
  const Entry* Find(const std::string& name) const;        // not following links
  const FileNode* Node(const std::string& name) const;     // following links; null if none
  std::string Bytes(const std::string& name) const;        // throws when there is no file
  int OpenHandles() const { return int(handles_.size()); }
  uint64_t BytesWritten() const { return bytesWritten_; }  // by FileWrite, in all
  size_t KeysLeft() const { return keys_.size() - keyPos_; }
  int ConsoleInits() const { return consoleInits_; }

  const ScreenModel& Screen() const { return *screen_; }
  std::string Row(int row) const;   // the row's bytes (a name's characters in UTF-8), trailing blanks dropped
  std::string ScreenText() const;   // rows joined by '\n', trailing empty rows dropped
  uint8_t ColourAt(int column, int row) const;
  const std::vector<ConsoleEvent>& Transcript() const { return transcript_; }
  std::vector<std::string> Writes() const;  // the texts of the Write events
  // The transcript as one text: writes as they are, "\n" for a line end,
  // "[goto X,Y]", "[clreol]", "[colour N]", "[key N]", "[no key]", "[init]".
  std::string TranscriptText() const;
  const std::string& Stdout() const { return stdout_; }
  const std::vector<std::string>& FileCalls() const { return fileCalls_; }

  // ---- For the platform functions (memory_platform.cpp) --------------------
  struct Handle {
    std::shared_ptr<FileNode> Node;
    uint32_t Pos = 0;
    bool Write = false;
    std::string Path;  // the name it was opened or created under
    bool Read = true;  // FileCreate's handles read as well as write
  };
  struct Fault {
    Op What;
    int Nth;
    int Error;
    bool Repeat;
  };
  struct Hook {
    Op What;
    int Nth;
    std::function<void()> Action;
  };
  struct Exit {  // how the current run ended; plain data only
    int Code = 0;
    bool RunError = false;
    bool Capped = false;
    uintptr_t Where = 0;
  };

  int Enter(Op op);  // counts the call; the injected error or 0
  void Leave(Op op);  // runs the hooks of the call Enter counted last
  void Log(std::string call) { fileCalls_.push_back(std::move(call)); }
  Entry* Lookup(const char* name);
  Entry* Follow(const char* name);  // through links; null when absent or dangling
  // A name of the file calls as the path it stands under: in the folder in
  // use, unless it is absolute (the own executable's).
  std::string InFolder(const char* name) const { return name[0] == '/' ? name : folder_ + name; }
  [[noreturn]] void EndRun(int code, bool runError, bool capped, uintptr_t where);
  void Record(ConsoleEvent event);
  // A run's abnormal end: the files made by FileCreateTemp that have not
  // been renamed or erased are removed, open or closed.
  void RemoveUnfinished();

  std::map<std::string, Entry> entries_;
  std::string selfPath_ = "/self.exe";
  bool cwdReadOnly_ = false;
  std::string folder_;  // the folder in use (FileEnterFolder), "" or ending in '/'
  uint8_t nameSystem_ = 1;  // NameSystemPosix
  std::map<int32_t, Handle> handles_;
  // Temporary files not yet renamed or erased: their names and files.
  std::map<std::string, std::shared_ptr<FileNode>> unfinished_;
  int32_t nextHandle_ = 5;
  uint32_t tempCounter_ = 0;

  std::array<int, OpCount> calls_{};
  std::vector<Fault> faults_;
  std::vector<Hook> hooks_;
  std::vector<std::string> fileCalls_;
  std::optional<uint64_t> diskFree_;
  std::optional<uint64_t> writeCap_;
  int capError_ = 101;
  uint16_t readChunk_ = 0;
  bool tempsKeepNothing_ = false;
  uint64_t bytesWritten_ = 0;

  std::unique_ptr<ScreenModel> screen_;
  std::vector<ConsoleEvent> transcript_;
  int consoleInits_ = 0;
  std::string keys_;
  size_t keyPos_ = 0;
  std::string stdout_;

  std::jmp_buf* jump_ = nullptr;
  Exit exit_;
};

MemoryPlatform& Mem();

// Runs `body` until it returns or the run ends (Halt, RunError).
RunResult RunFunction(void (*body)());

// ResetState(), then StubMain() under Run.
RunResult RunStub();

}  // namespace qrxtest

#endif
