// The file services through the wide-character Win32 API. A name the core
// gives is UTF-8; it is turned into UTF-16 and used as a path below the
// current folder in the long form (\\?\...), so that a name of 255
// characters works in a deep folder and the system changes nothing in it
// (the core has refused the names it would change).
#include <windows.h>

#include "format/names.h"
#include "platform/platform.h"
#include "platform/windows/windows_body.h"

namespace {

enum : int { CreateAttempts = 8, TempAttempts = 100 };
enum : DWORD { ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE };

// ---- The failure record ---------------------------------------------------

enum Operation : uint8_t { NoFailure, Opening, Reading, Writing, Seeking, Closing, Creating, Erasing, Replacing };

struct Failure {
  uint8_t Operation;
  int Error;          // the error number returned (platform.h)
  DWORD Code;         // the system's
  const char* Name;   // the caller's name, valid while the record serves
};
Failure g_failure;

int Fail(Operation operation, const char* name, DWORD code) {
  g_failure = {operation, ErrorFromSystem(code), code, name};
  return g_failure.Error;
}

int FailNow(Operation operation, const char* name) { return Fail(operation, name, GetLastError()); }

// ---- Names ------------------------------------------------------------------

// The current folder in the long form with a closing backslash, found once
// (the core never changes it): \\?\C:\dir\ or \\?\UNC\server\share\dir\;
// behind it the folder in use below it (FileEnterFolder), each component
// with its closing backslash, up to g_useLength.
wchar_t g_folder[32768];
int g_folderLength, g_useLength;

// The folders entered, held open without sharing their deletion, so that
// none of them can be renamed, removed or replaced by a link while in use.
HANDLE g_held[128];
int g_heldCount;

bool FindCurrentFolder() {
  if (g_folderLength == 0) {
    static wchar_t here[32768 - 8];
    DWORD n = GetCurrentDirectoryW(DWORD(sizeof here / sizeof here[0]), here);
    if (n == 0 || n >= sizeof here / sizeof here[0]) return false;
    const wchar_t* prefix = L"\\\\?\\";
    const wchar_t* from = here;
    if (here[0] == '\\' && here[1] == '\\') {
      if (here[2] == '?' || here[2] == '.') {
        prefix = L"";  // already in the long form
      } else {
        prefix = L"\\\\?\\UNC\\";
        from = here + 2;
      }
    }
    int length = 0;
    while (*prefix != 0) g_folder[length++] = *prefix++;
    while (*from != 0) g_folder[length++] = *from++;
    if (g_folder[length - 1] != '\\') g_folder[length++] = '\\';
    g_folder[length] = 0;
    g_folderLength = g_useLength = length;
  }
  return true;
}

// `name` (UTF-8) in the folder in use, in `path`; false when it cannot be
// one (not UTF-8, too long).
bool FullPath(const char* name, wchar_t* path, int room) {
  if (!FindCurrentFolder() || g_useLength >= room) return false;
  __builtin_memcpy(path, g_folder, sizeof(wchar_t) * unsigned(g_useLength));
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, path + g_useLength, room - g_useLength);
  return n > 0;
}

void Release(HANDLE* handles, int count) {
  for (int i = 0; i < count; ++i) CloseHandle(handles[i]);
}

// Paths for the names of one call: the name's own and a second one.
wchar_t g_path[1024];
wchar_t g_path2[1024];

// The path of a name, or, when the name is no path (the own file's path,
// absolute), the name as it is in UTF-16.
const wchar_t* PathOf(const char* name, wchar_t* path = g_path) {
  const bool absolute = (name[0] != 0 && name[1] == ':') || name[0] == '\\';
  if (absolute) {
    static wchar_t own[32768];
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, own, int(sizeof own / sizeof own[0])) <= 0) return nullptr;
    return own;
  }
  return FullPath(name, path, 1024) ? path : nullptr;
}

void SetOpen(PlatformFile* file, HANDLE handle, const char* name) {
  file->Handle = int32_t(intptr_t(handle));  // handles fit 32 bits, signed
  file->Open = 1;
  file->Name = name;
}

HANDLE HandleOf(const PlatformFile* file) { return HANDLE(intptr_t(file->Handle)); }

// ---- The unfinished temporary file -------------------------------------------

struct Unfinished {
  volatile bool Active;
  bool Open;
  HANDLE Handle;
  wchar_t Path[1024];
  char Name[sizeof(PlatformFile::TempName)];
};
Unfinished g_writing;

uint32_t NextRandom() {
  static uint32_t seed, counter;
  if (seed == 0) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    seed = uint32_t(now.QuadPart) ^ GetCurrentProcessId() * 0x9E3779B9u ^ GetTickCount();
  }
  uint32_t x = seed ^ ++counter * 0x85EBCA6Bu;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ x >> 16;
}

// The temporary file has its own name no more (renamed, or erased).
void Settled(const char* name) {
  if (g_writing.Active && __builtin_strcmp(name, g_writing.Name) == 0) g_writing.Active = false;
}

// Days from 1601-01-01 (the system's epoch) to the first of a month; the
// month may run past 12 or be 0, carrying into the year as mktime does.
int64_t DaysTo(int64_t year, int64_t month) {
  year += (month - 1) >= 0 ? (month - 1) / 12 : -((12 - month) / 12);
  month = ((month - 1) % 12 + 12) % 12 + 1;
  // Days from civil, with March as the year's first month.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 584694;  // 1601-01-01 is day 584694 of this count
}

}  // namespace

// ---- The failure in words ----------------------------------------------------------

void ForgetFailure() { g_failure.Operation = NoFailure; }

void SayFailure(int errorNumber) {
  if (g_failure.Operation == NoFailure || g_failure.Error != errorNumber) return;
  static const char* const Verbs[] = {"", "open", "read", "write", "seek in", "close", "create", "erase", "replace"};
  static char line[1024];
  char* out = line;
  auto append = [&out](const char* text) {
    while (*text != 0 && out < line + 700) *out++ = *text++;
  };
  append("cannot ");
  append(Verbs[g_failure.Operation]);
  if (g_failure.Name != nullptr) {
    append(" '");
    for (const char* p = g_failure.Name; *p != 0 && out < line + 600; ++p)
      *out++ = uint8_t(*p) < 0x20 || *p == 0x7F ? '?' : *p;
    append("'");
  }
  if (g_failure.Operation >= Creating) append(" in this folder");
  append(": ");
  // The system's own words, in English where it has them, as UTF-8.
  wchar_t words[256];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, g_failure.Code,
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), words, 256, nullptr);
  if (n == 0)
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, g_failure.Code, 0, words,
                       256, nullptr);
  while (n > 0 && (words[n - 1] == '\r' || words[n - 1] == '\n' || words[n - 1] == ' ' || words[n - 1] == '.')) --n;
  if (n > 0) {
    out += WideCharToMultiByte(CP_UTF8, 0, words, int(n), out, int(line + sizeof line - 2 - out), nullptr, nullptr);
  } else {
    append("system error ");
    char digits[10];
    int d = 0;
    DWORD code = g_failure.Code;
    do digits[d++] = char('0' + code % 10);
    while ((code /= 10) != 0);
    while (d > 0) *out++ = digits[--d];
  }
  *out++ = '\n';
  WriteAllTo(GetStdHandle(STD_ERROR_HANDLE), line, unsigned(out - line));
}

// ---- The services ------------------------------------------------------------------

void RemoveUnfinished() {
  if (!g_writing.Active) return;
  g_writing.Active = false;
  if (g_writing.Open) CloseHandle(g_writing.Handle);
  DeleteFileW(g_writing.Path);
}

int FileOpenRead(PlatformFile* file, const char* name) {
  const wchar_t* path = PathOf(name);
  if (path == nullptr) return Fail(Opening, name, ERROR_INVALID_NAME);
  HANDLE h = CreateFileW(path, GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailNow(Opening, name);
  SetOpen(file, h, name);
  return ErrNone;
}

int FileCreate(PlatformFile* file, const char* name) {
  // Made anew: whatever stands under the name is removed first, so that a
  // link is replaced, never written through. A folder refuses.
  const wchar_t* path = PathOf(name);
  if (path == nullptr) return Fail(Creating, name, ERROR_INVALID_NAME);
  for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      SetOpen(file, h, name);
      return ErrNone;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Fail(Creating, name, error);
    if (!DeleteFileW(path) && GetLastError() != ERROR_FILE_NOT_FOUND) return FailNow(Creating, name);
  }
  return Fail(Creating, name, ERROR_FILE_EXISTS);
}

int FileCreateTemp(PlatformFile* file, const char* forName) {
  StopPoint();
  static const char Digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static char name[] = "qrx-XXXXXX.tmp";  // static: a failure's record names it
  static_assert(sizeof name <= sizeof file->TempName, "temporary name too long");
  for (int attempt = 0; attempt < TempAttempts; ++attempt) {
    uint32_t r = NextRandom();
    for (int i = 4; i < 10; ++i, r /= 36) name[i] = Digits[r % 36];
    g_writing.Active = false;  // never a half-written path
    if (!FullPath(name, g_writing.Path, int(sizeof g_writing.Path / sizeof g_writing.Path[0])))
      return Fail(Creating, name, ERROR_FILENAME_EXCED_RANGE);
    HANDLE h = CreateFileW(g_writing.Path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      __builtin_memcpy(file->TempName, name, sizeof name);
      __builtin_memcpy(g_writing.Name, name, sizeof name);
      SetOpen(file, h, forName);
      g_writing.Handle = h;
      g_writing.Open = true;
      g_writing.Active = true;
      return ErrNone;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Fail(Creating, name, error);
  }
  return Fail(Creating, name, ERROR_FILE_EXISTS);
}

int FileRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got) {
  StopPoint();
  *got = 0;
  if (!file->Open) return ErrFileNotOpen;
  DWORD n = 0;
  if (!ReadFile(HandleOf(file), buffer, count, &n, nullptr)) return FailNow(Reading, file->Name);
  *got = uint16_t(n);
  return ErrNone;
}

int FileWrite(PlatformFile* file, const void* buffer, uint16_t count) {
  StopPoint();
  if (!file->Open) return ErrFileNotOpen;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    DWORD n = 0;
    if (!WriteFile(HandleOf(file), bytes, count, &n, nullptr)) return FailNow(Writing, file->Name);
    if (n == 0) return Fail(Writing, nullptr, ERROR_DISK_FULL);
    bytes += n;
    count = uint16_t(count - n);
  }
  return ErrNone;
}

int FileSeek(PlatformFile* file, uint32_t position) {
  if (!file->Open) return ErrFileNotOpen;
  LARGE_INTEGER to;
  to.QuadPart = position;
  return SetFilePointerEx(HandleOf(file), to, nullptr, FILE_BEGIN) ? int(ErrNone) : FailNow(Seeking, file->Name);
}

int FileClose(PlatformFile* file) {
  if (!file->Open) return ErrFileNotOpen;
  file->Open = 0;
  const HANDLE h = HandleOf(file);
  if (g_writing.Open && h == g_writing.Handle) g_writing.Open = false;
  return CloseHandle(h) ? int(ErrNone) : FailNow(Closing, file->Name);
}

int FileSetTime(PlatformFile* file, uint32_t dosDateTime) {
  // The stamp is local time, read with the time zone's rule for its own
  // date: a summer date stays a summer time when extracted in winter.
  if (!file->Open) return ErrFileNotOpen;
  const unsigned time = dosDateTime & 0xFFFFu, date = dosDateTime >> 16;
  // Fields past their range carry into the next larger one.
  const int64_t seconds = (DaysTo(int64_t(date >> 9) + 1980, date >> 5 & 15) + int64_t(date & 31) - 1) * 86400 +
                          int64_t(time >> 11) * 3600 + int64_t(time >> 5 & 63) * 60 + int64_t(time & 31) * 2;
  ULARGE_INTEGER ticks;
  ticks.QuadPart = uint64_t(seconds) * 10000000u;
  FILETIME local = {ticks.LowPart, ticks.HighPart}, utc;
  SYSTEMTIME clock, universal;
  if (seconds < 0 || !FileTimeToSystemTime(&local, &clock) ||
      !TzSpecificLocalTimeToSystemTime(nullptr, &clock, &universal) || !SystemTimeToFileTime(&universal, &utc))
    return ErrHardwareFailure;
  // Last, just before the file is closed: a later write would change it.
  return SetFileTime(HandleOf(file), nullptr, &utc, &utc) ? int(ErrNone) : ErrorFromSystem(GetLastError());
}

int FileSetAttr(PlatformFile* file, uint16_t attributes) {
  // Every DOS bit Windows has: read-only, hidden, system, archive. Set on
  // the open file, never by name, so that nothing planted under the name is
  // touched.
  if (!file->Open) return ErrFileNotOpen;
  FILE_BASIC_INFO info = {};
  info.FileAttributes = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE);
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(HandleOf(file), FileBasicInfo, &info, sizeof info)
             ? int(ErrNone)
             : ErrorFromSystem(GetLastError());
}

int FileErase(const char* name) {
  const wchar_t* path = PathOf(name);
  if (path == nullptr) return Fail(Erasing, name, ERROR_INVALID_NAME);
  if (!DeleteFileW(path)) return FailNow(Erasing, name);
  Settled(name);
  return ErrNone;
}

int FileRename(const char* from, const char* to) {
  StopPoint();
  const wchar_t* fromPath = PathOf(from, g_path);
  const wchar_t* toPath = PathOf(to, g_path2);
  if (fromPath == nullptr || toPath == nullptr) return Fail(Replacing, to, ERROR_INVALID_NAME);
  if (!MoveFileExW(fromPath, toPath, MOVEFILE_REPLACE_EXISTING)) {
    // A read-only file under the name: the entry is intact, so its bit is
    // cleared now and the name taken; should that still fail, the bit is
    // put back.
    const DWORD error = GetLastError();
    const DWORD was = GetFileAttributesW(toPath);
    if (error != ERROR_ACCESS_DENIED || was == INVALID_FILE_ATTRIBUTES || (was & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (was & FILE_ATTRIBUTE_READONLY) == 0 || !SetFileAttributesW(toPath, was & ~DWORD(FILE_ATTRIBUTE_READONLY)))
      return Fail(Replacing, to, error);
    if (!MoveFileExW(fromPath, toPath, MOVEFILE_REPLACE_EXISTING)) {
      const DWORD again = GetLastError();
      SetFileAttributesW(toPath, was);
      return Fail(Replacing, to, again);
    }
  }
  Settled(from);
  return ErrNone;
}

bool FileCanHoldName(const char* storedName, uint8_t length) {
  return (SystemsRefusingName(storedName, length) & NameSystemWindows) == 0;
}

NameKind FileNameKind(const char* name, const PlatformFile* self) {
  const wchar_t* path = PathOf(name);
  if (path == nullptr) return NamePlain;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameAbsent : NamePlain;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return NameDirectory;
  BY_HANDLE_FILE_INFORMATION own;
  if (self == nullptr || !self->Open || !GetFileInformationByHandle(HandleOf(self), &own)) return NamePlain;
  // The same file by its identity: the name itself, or what a link under
  // the name leads to.
  static const DWORD Opens[] = {FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, FILE_FLAG_BACKUP_SEMANTICS};
  for (DWORD flags : Opens) {
    HANDLE h = CreateFileW(path, 0, ShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION there;
    const bool same = GetFileInformationByHandle(h, &there) && there.dwVolumeSerialNumber == own.dwVolumeSerialNumber &&
                      there.nFileIndexHigh == own.nFileIndexHigh && there.nFileIndexLow == own.nFileIndexLow;
    CloseHandle(h);
    if (same) return NameSelf;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) break;
  }
  return NamePlain;
}

int FileEnterFolder(const char* folder, uint8_t make) {
  StopPoint();
  // Component by component below the current folder, each held open as it
  // is checked: a folder itself, not a link (a reparse point) to one.
  static wchar_t path[32768];
  static HANDLE held[sizeof g_held / sizeof g_held[0]];
  if (!FindCurrentFolder()) return Fail(Opening, folder, ERROR_PATH_NOT_FOUND);
  __builtin_memcpy(path, g_folder, sizeof(wchar_t) * unsigned(g_folderLength));
  int length = g_folderLength, count = 0;
  const int room = int(sizeof path / sizeof path[0]) - 2;
  for (const char* p = folder; *p != 0;) {
    int n = 0;
    while (p[n] != 0 && p[n] != '/') ++n;
    const int units = n == 0 ? 0 : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, p, n, path + length, room - length);
    p += n;
    if (*p == '/') ++p;
    if (units <= 0 || count == int(sizeof held / sizeof held[0])) {
      Release(held, count);
      return make ? Fail(Creating, folder, ERROR_FILENAME_EXCED_RANGE) : int(ErrPathNotFound);
    }
    length += units;
    path[length] = 0;
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
      if (!missing || !make) {
        Release(held, count);
        if (missing) return ErrPathNotFound;
        return make ? Fail(Opening, folder, error) : ErrorFromSystem(error);
      }
      if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        const DWORD failed = GetLastError();
        Release(held, count);
        return Fail(Creating, folder, failed);
      }
    }
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    const bool folderItself = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) &&
                              (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!folderItself) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      Release(held, count);
      if (make) {
        Fail(Creating, folder, ERROR_DIRECTORY);
        g_failure.Error = ErrAccessDenied;
      }
      return ErrAccessDenied;  // a file, or a link, where a folder must be
    }
    held[count++] = h;
    path[length++] = '\\';
  }
  Release(g_held, g_heldCount);
  __builtin_memcpy(g_held, held, sizeof(HANDLE) * unsigned(count));
  g_heldCount = count;
  __builtin_memcpy(g_folder + g_folderLength, path + g_folderLength, sizeof(wchar_t) * unsigned(length - g_folderLength));
  g_useLength = length;
  g_folder[g_useLength] = 0;
  return ErrNone;
}
