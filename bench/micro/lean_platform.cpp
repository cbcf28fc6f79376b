/*
 * Runs StubMain against memory buffers by supplying the platform calls it makes. RunStub points
 * the file-level globals at the caller's archive, clears what the last run left, stores the
 * container offset and enters StubMain under setjmp. Halt and a failing IoCheck leave the run
 * through End, which records the result and jumps back into RunStub. The file calls pick their
 * buffer by the handle that Open stored: archive, entry list or output. All of this state is
 * global and unguarded, so only one run can be active at a time.
 */
#include "lean_platform.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include "control/archive_offset.h"
#include "control/extraction_state.h"
#include "control/list_file.h"
#include "control/startup.h"
#include "platform/platform.h"

namespace {

enum : int32_t { SelfHandle = 1, ListHandle = 2, OutHandle = 3 };
const char SelfPath[] = "/lean/self";
const char TempName[] = "lean.tmp";

// Borrowed from the caller of RunStub, not copied, so the bytes must stay valid until the run
// returns.
const uint8_t* g_archive = nullptr;
size_t g_archiveSize = 0;
size_t g_archivePos = 0;

std::vector<uint8_t> g_list;  // the entry list file
size_t g_listPos = 0;

// Output blocks are copied here, as a file system would copy them.
alignas(64) uint8_t g_sink[1 << 16];
size_t g_sinkPos = 0;

lean::Answer g_answer = lean::Answer::Write;
lean::Outcome g_outcome;
// Points at a jmp_buf on RunStub's stack and is set only while StubMain runs. End dereferences it
// unchecked, so Halt and IoCheck may only fire inside a run.
std::jmp_buf* g_jump = nullptr;

// longjmp does not run destructors, so the frames between StubMain and this call must hold no
// objects that need one.
[[noreturn]] void End(int code, bool runError) {
  g_outcome.ExitCode = code;
  g_outcome.RunError = runError;
  std::longjmp(*g_jump, 1);
}

bool IsList(const char* name) { return std::strcmp(name, ListFileName) == 0; }

void Open(PlatformFile* file, int32_t handle, const char* name) {
  file->Handle = handle;
  file->Open = 1;
  file->Name = name;
}

}  // namespace

namespace lean {

Outcome RunStub(const uint8_t* archive, size_t size, uint32_t offset, Answer answer) {
  g_archive = archive;
  g_archiveSize = size;
  g_archivePos = 0;
  g_list.clear();
  g_listPos = 0;
  g_answer = answer;
  g_outcome = Outcome{};
  ResetState();
  // Least significant byte first: offset 0x00012345 is stored as 45 23 01 00.
  for (int i = 0; i < 4; ++i) QrxArchiveOffset.Value[i] = uint8_t(offset >> (8 * i));

  std::jmp_buf jump;
  g_jump = &jump;
  // setjmp gives 0 on the first pass and 1 after End jumps, so StubMain is not entered twice. If
  // it simply returns, the outcome keeps exit code 0.
  if (setjmp(jump) == 0) StubMain();
  g_jump = nullptr;
  g_outcome.CrcErrors = State.ErrorCount;
  return g_outcome;
}

}  // namespace lean

// ---- platform.h ------------------------------------------------------------

const char* OwnExecutablePath() { return SelfPath; }
void Halt(int exitCode) { End(exitCode, false); }
void IoCheck(int error) {
  if (error != 0) End(error, true);
}

void ConsoleInit() {}
int ConsoleWrite(const uint8_t*, uint16_t) { return ErrNone; }
int ConsoleWriteChar(uint32_t, uint8_t) { return ErrNone; }
int ConsoleLineEnd() { return ErrNone; }
int ConsoleGotoXY(int, int) { return ErrNone; }
int ConsoleWhereX() { return 1; }
int ConsoleWhereY() { return 1; }
int ConsoleClearEol() { return ErrNone; }
int ConsoleTextColor(uint8_t) { return ErrNone; }

int KeyRead(uint8_t* key) {
  *key = g_answer == lean::Answer::Skip ? 'n' : '\r';  // 'n' also starts the run: it is not ESC
  return ErrNone;
}

int FileOpenRead(PlatformFile* file, const char* name) {
  if (std::strcmp(name, SelfPath) == 0) {
    g_archivePos = 0;
    Open(file, SelfHandle, name);
  } else if (IsList(name)) {
    g_listPos = 0;
    Open(file, ListHandle, name);
  } else {
    // Output files are not kept, so no other name can be opened for reading.
    return ErrFileNotFound;
  }
  return ErrNone;
}

int FileCreate(PlatformFile* file, const char* name) {
  if (IsList(name)) {
    g_list.clear();
    Open(file, ListHandle, name);
  } else {
    Open(file, OutHandle, name);
  }
  return ErrNone;
}

int FileCreateTemp(PlatformFile* file, const char* forName) {
  std::memcpy(file->TempName, TempName, sizeof TempName);
  Open(file, OutHandle, forName);
  return ErrNone;
}

int FileRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got) {
  *got = 0;
  if (!file->Open) return ErrFileNotOpen;
  const uint8_t* from;
  size_t left;
  size_t* pos;
  if (file->Handle == SelfHandle) {
    from = g_archive;
    left = g_archiveSize - g_archivePos;
    pos = &g_archivePos;
  } else if (file->Handle == ListHandle) {
    from = g_list.data();
    left = g_list.size() - g_listPos;
    pos = &g_listPos;
  } else {
    return ErrFileNotOpenForInput;
  }
  // A short read is not an error: with 100 bytes left and a count of 4096, *got becomes 100, and
  // at the end it becomes 0.
  size_t n = left < count ? left : count;
  std::memcpy(buffer, from + *pos, n);
  *pos += n;
  *got = uint16_t(n);
  return ErrNone;
}

int FileWrite(PlatformFile* file, const void* buffer, uint16_t count) {
  if (!file->Open) return ErrFileNotOpen;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  if (file->Handle == ListHandle) {
    g_list.insert(g_list.end(), bytes, bytes + count);
    return ErrNone;
  }
  // A count is at most 65535 and the sink holds 65536, so a block fits after the wrap. At position
  // 60000 a block of 8192 would end at 68192, so it goes to 0 instead.
  if (g_sinkPos + count > sizeof g_sink) g_sinkPos = 0;
  std::memcpy(g_sink + g_sinkPos, bytes, count);
  g_sinkPos += count;
  g_outcome.BytesWritten += count;
  return ErrNone;
}

int FileSeek(PlatformFile* file, uint32_t position) {
  if (!file->Open) return ErrFileNotOpen;
  // Clamping to the size keeps the subtraction in FileRead from wrapping below zero.
  if (file->Handle == SelfHandle) g_archivePos = position < g_archiveSize ? position : g_archiveSize;
  if (file->Handle == ListHandle) g_listPos = position < g_list.size() ? position : g_list.size();
  return ErrNone;
}

int FileClose(PlatformFile* file) {
  if (!file->Open) return ErrFileNotOpen;
  file->Open = 0;
  return ErrNone;
}

int FileSetTime(PlatformFile*, uint32_t) { return ErrNone; }
int FileSetAttr(PlatformFile*, uint16_t) { return ErrNone; }
int FileErase(const char*) { return ErrNone; }
int FileRename(const char*, const char*) { return ErrNone; }

bool FileCanHoldName(const char*, uint8_t) { return true; }
int FileEnterFolder(const char*, uint8_t) { return ErrNone; }

NameKind FileNameKind(const char* name, const PlatformFile*) {
  if (IsList(name)) return NameAbsent;
  return g_answer == lean::Answer::Skip ? NamePlain : NameAbsent;
}
