// The file services on POSIX descriptors (posix_files.h). Names are used
// exactly as given, relative to the folder in use: g_folder, the current
// directory (AT_FDCWD) or a descriptor of a folder below it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/posix_files.h"

#include "format/container.h"
#include "platform/posix/error_table.h"
#include "platform/posix/local_time.h"
#include "platform/posix/posix_failure.h"

namespace {

enum : int { CreateAttempts = 8, TempAttempts = 100 };

int LastError() { return ErrorFromErrno(errno); }

// The folder in use.
int g_folder = AT_FDCWD;

void SetOpen(PlatformFile* file, int fd, const char* name) {
  file->Handle = fd;
  file->Open = 1;
  file->Name = name;
}

// A new file, made exclusively and never through a link, opened for
// writing (`access` O_WRONLY) or for reading too (O_RDWR). The kernel leaves
// out of 0666 what the umask forbids. (No O_CLOEXEC: nothing here ever
// starts another program, and it costs a system call per file.)
int CreateExclusive(const char* name, int access = O_WRONLY) {
  return openat(g_folder, name, access | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
}

// The umask, read once: reading it means setting it, twice.
mode_t Umask() {
  static mode_t mask = mode_t(-1);
  if (mask == mode_t(-1)) {
    mask = umask(0);
    umask(mask);
  }
  return mask;
}

// Six characters of a temporary name: a counter mixed with a seed from the
// system's random source (or, should that fail, the process number).
// O_EXCL settles who owns a name. Each caller keeps a source of its own
// (PosixCreateTemp's, and the spares', which another thread makes).
struct RandomSource {
  uint32_t Seed, Counter;
  bool Seeded;
};

uint32_t NextRandom(RandomSource* source) {
  if (!source->Seeded) {
    source->Seeded = true;
    if (getrandom(&source->Seed, sizeof source->Seed, GRND_NONBLOCK) != ssize_t(sizeof source->Seed))
      source->Seed = uint32_t(getpid()) * 0x9E3779B9u;
  }
  uint32_t x = source->Seed ^ ++source->Counter * 0x85EBCA6Bu;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ x >> 16;
}

RandomSource g_tempNames, g_spareNames;

// Small reads (a directory's fields, a few bytes each) are served from a
// block read ahead for the file that made them; a larger read (a stream
// block) takes what is left of that block and the rest straight from the
// file. The block serves one file at a time and is never taken from a
// file that still has bytes in it. Either way a read returns the bytes,
// and as many, as one plain read of the file would.
enum : uint16_t { SmallRead = 64 };

struct ReadAhead {
  const PlatformFile* Owner;  // nullptr: nothing held
  uint16_t Pos, End;          // Bytes[Pos, End) not handed out yet
  uint8_t Bytes[4096];
};
ReadAhead g_ahead;

// The file made by PosixCreateTemp, until it is renamed or erased, so that
// an abnormal end can remove it (PosixRemoveUnfinished); and while it is
// open, its mode (made with 0666 less the umask, changed only by
// PosixSetAttr), so that setting its attributes needs no fstat.
struct Writing {
  volatile bool Active;
  bool Open;   // Handle is still its descriptor
  int Handle;
  int Folder;  // the folder it was made in
  mode_t Mode;
  char Name[sizeof(PlatformFile::TempName)];
};
Writing g_writing;

void NoteWriting(int fd, const char* name, size_t size) {
  g_writing.Active = false;  // never a half-copied name
  __builtin_memcpy(g_writing.Name, name, size);
  g_writing.Handle = fd;
  g_writing.Folder = g_folder;
  g_writing.Open = true;
  g_writing.Mode = 0666 & ~Umask();  // what CreateExclusive gave it
  g_writing.Active = true;
}

// The temporary file has its own name no more (renamed, or erased).
__attribute__((noinline)) void Settled(const char* name) {
  if (g_writing.Active && __builtin_strcmp(name, g_writing.Name) == 0) g_writing.Active = false;
}

// One read, repeated only when a signal interrupted it.
bool ReadOnce(int fd, uint8_t* buffer, size_t count, ssize_t* n) {
  do *n = read(fd, buffer, count);
  while (*n < 0 && errno == EINTR);
  return *n >= 0;
}

}  // namespace

int PosixOpenRead(PlatformFile* file, const char* name) {
  const int fd = openat(g_folder, name, O_RDONLY);
  if (fd < 0) return PosixFail(PosixOpening, name, errno);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // a directory opens, but is no file
    close(fd);
    return PosixFail(PosixOpening, name, EISDIR);
  }
  SetOpen(file, fd, name);
  return ErrNone;
}

int PosixCreate(PlatformFile* file, const char* name) {
  // Created exclusively; whatever stands under the name is removed first,
  // so that a link (symbolic or hard) is replaced, never written through.
  // A directory refuses (EISDIR). Opened for reading too, so that what is
  // written can be read back through the same descriptor.
  for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
    const int fd = CreateExclusive(name, O_RDWR);
    if (fd >= 0) {
      SetOpen(file, fd, name);
      return ErrNone;
    }
    if (errno != EEXIST) return PosixFail(PosixCreating, name, errno);
    if (unlinkat(g_folder, name, 0) != 0 && errno != ENOENT) return PosixFail(PosixCreating, name, errno);
  }
  return PosixFail(PosixCreating, name, EEXIST);
}

// A fresh temporary name in `name` ("qrx-XXXXXX.tmp", its six X's replaced).
void NameTemp(char* name, RandomSource* source) {
  static const char Digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint32_t r = NextRandom(source);
  for (int i = 4; i < 10; ++i, r /= 36) name[i] = Digits[r % 36];
}

int PosixCreateTemp(PlatformFile* file, const char* forName) {
  static char name[] = "qrx-XXXXXX.tmp";  // static: a failure's record names it
  static_assert(sizeof name <= sizeof file->TempName, "temporary name too long");
  for (int attempt = 0; attempt < TempAttempts; ++attempt) {
    NameTemp(name, &g_tempNames);
    const int fd = CreateExclusive(name);
    if (fd >= 0) {
      __builtin_memcpy(file->TempName, name, sizeof name);
      SetOpen(file, fd, forName);
      NoteWriting(fd, name, sizeof name);
      return ErrNone;
    }
    if (errno != EEXIST) return PosixFail(PosixCreating, name, errno);
  }
  return PosixFail(PosixCreating, name, EEXIST);
}

int PosixMakeSpareTemp(char name[sizeof(PlatformFile::TempName)]) {
  __builtin_memcpy(name, "qrx-XXXXXX.tmp", sizeof "qrx-XXXXXX.tmp");
  for (int attempt = 0; attempt < TempAttempts; ++attempt) {
    NameTemp(name, &g_spareNames);
    const int fd = openat(AT_FDCWD, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void PosixTakeSpareTemp(PlatformFile* file, const char* forName, int fd, const char* name) {
  __builtin_memcpy(file->TempName, name, sizeof "qrx-XXXXXX.tmp");
  SetOpen(file, fd, forName);
  NoteWriting(fd, name, sizeof "qrx-XXXXXX.tmp");
}

int PosixRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got) {
  *got = 0;
  if (!file->Open) return ErrFileNotOpen;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (g_ahead.Owner == file && g_ahead.Pos < g_ahead.End) {
    const uint16_t n = count < g_ahead.End - g_ahead.Pos ? count : uint16_t(g_ahead.End - g_ahead.Pos);
    __builtin_memcpy(out, g_ahead.Bytes + g_ahead.Pos, n);
    g_ahead.Pos = uint16_t(g_ahead.Pos + n);
    *got = n;
    if (n == count) return ErrNone;
    out += n;
    count = uint16_t(count - n);
  } else if (count < SmallRead && (g_ahead.Owner == nullptr || g_ahead.Owner == file || g_ahead.Pos == g_ahead.End)) {
    ssize_t n;
    if (!ReadOnce(file->Handle, g_ahead.Bytes, sizeof g_ahead.Bytes, &n))
      return PosixFail(PosixReading, file->Name, errno);
    g_ahead.Owner = file;
    g_ahead.End = uint16_t(n);
    g_ahead.Pos = n < count ? uint16_t(n) : count;
    __builtin_memcpy(out, g_ahead.Bytes, g_ahead.Pos);
    *got = g_ahead.Pos;
    return ErrNone;
  }
  ssize_t n;
  if (!ReadOnce(file->Handle, out, count, &n)) return PosixFail(PosixReading, file->Name, errno);
  *got = uint16_t(*got + n);
  return ErrNone;
}

int PosixWrite(PlatformFile* file, const void* buffer, uint16_t count) {
  if (!file->Open) return ErrFileNotOpen;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = write(file->Handle, bytes, count);
    if (n > 0) {
      bytes += n;
      count = uint16_t(count - n);
    } else if (n == 0) {
      return PosixFail(PosixWriting, nullptr, ENOSPC);
    } else if (errno != EINTR) {
      return PosixFail(PosixWriting, file->Name, errno);
    }
  }
  return ErrNone;
}

int PosixSeek(PlatformFile* file, uint32_t position) {
  if (!file->Open) return ErrFileNotOpen;
  if (g_ahead.Owner == file) g_ahead.Owner = nullptr;
  return lseek(file->Handle, off_t(position), SEEK_SET) < 0 ? PosixFail(PosixSeeking, file->Name, errno) : ErrNone;
}

int PosixClose(PlatformFile* file) {
  if (!file->Open) return ErrFileNotOpen;
  if (g_ahead.Owner == file) g_ahead.Owner = nullptr;
  if (g_writing.Open && file->Handle == g_writing.Handle) g_writing.Open = false;
  file->Open = 0;
  // After EINTR the descriptor is gone all the same (Linux): no retry.
  if (close(file->Handle) != 0 && errno != EINTR) return PosixFail(PosixClosing, file->Name, errno);
  return ErrNone;
}

void PosixRemoveUnfinished() {
  if (g_writing.Active) unlinkat(g_writing.Folder, g_writing.Name, 0);
  g_writing.Active = false;
}

int PosixSetTime(PlatformFile* file, uint32_t dosDateTime) {
  if (!file->Open) return ErrFileNotOpen;
  const unsigned time = dosDateTime & 0xFFFFu, date = dosDateTime >> 16;
  const time_t seconds = time_t(LocalTimeToEpoch(int(date >> 9) + 1980, int(date >> 5 & 15), int(date & 31),
                                                 int(time >> 11), int(time >> 5 & 63), int(time & 31) * 2));
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  return futimens(file->Handle, times) != 0 ? LastError() : ErrNone;
}

int PosixSetAttr(PlatformFile* file, uint16_t attributes) {
  // The read-only bit (0x01) takes every write permission away; without it
  // the owner may write (and the others as the umask allows). The
  // executable bit (0x40) gives execute permission where read permission
  // is, within the umask. Hidden (0x02), system (0x04) and archive (0x20)
  // have no counterpart on Linux and are left alone. The mode is changed on
  // the descriptor, so no name (and no link planted under one) is followed.
  if (!file->Open) return ErrFileNotOpen;
  const bool known = g_writing.Open && file->Handle == g_writing.Handle;
  mode_t was;
  if (known) {
    was = g_writing.Mode;  // a temporary made here: no need to ask
  } else {
    struct stat st;
    if (fstat(file->Handle, &st) != 0) return LastError();
    was = st.st_mode & 07777;
  }
  mode_t mode = attributes & AttrReadOnly ? was & ~mode_t(0222) : was | S_IWUSR | (0222 & ~Umask());
  // Executable: whoever may read it may run it, as far as the umask lets.
  if (attributes & AttrExecutable) mode |= (mode & 0444) >> 2 & ~Umask();
  if (mode == was) return ErrNone;
  if (fchmod(file->Handle, mode) != 0) return LastError();
  if (known) g_writing.Mode = mode;
  return ErrNone;
}

int PosixErase(const char* name) {
  if (unlinkat(g_folder, name, 0) != 0) return PosixFail(PosixErasing, name, errno);
  Settled(name);
  return ErrNone;
}

int PosixRename(const char* from, const char* to) {
  if (renameat(g_folder, from, g_folder, to) != 0) return PosixFail(PosixReplacing, to, errno);
  Settled(from);
  return ErrNone;
}

NameKind PosixNameKind(const char* name, const PlatformFile* self) {
  struct stat st;
  if (fstatat(g_folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? NameAbsent : NamePlain;
  if (S_ISDIR(st.st_mode)) return NameDirectory;
  struct stat own;
  if (self != nullptr && self->Open && fstat(self->Handle, &own) == 0) {
    if (st.st_dev == own.st_dev && st.st_ino == own.st_ino) return NameSelf;
    struct stat target;
    if (S_ISLNK(st.st_mode) && fstatat(g_folder, name, &target, 0) == 0 && target.st_dev == own.st_dev &&
        target.st_ino == own.st_ino)
      return NameSelf;
  }
  return NamePlain;
}

int PosixEnterFolder(const char* folder, uint8_t make) {
  // Component by component from the current directory, each opened as a
  // folder and never through a link (O_NOFOLLOW: a link fails, ELOOP or
  // ENOTDIR), made first where it is missing and that is asked for.
  int at = AT_FDCWD;
  char component[256];
  for (const char* p = folder; *p != 0;) {
    unsigned n = 0;
    while (p[n] != 0 && p[n] != '/' && n < sizeof component - 1) ++n;
    __builtin_memcpy(component, p, n);
    component[n] = 0;
    p += n;
    if (*p == '/') ++p;
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(at, component, flags);
    if (next < 0 && errno == ENOENT && make) {
      if (mkdirat(at, component, 0777) == 0 || errno == EEXIST) next = openat(at, component, flags);
    }
    if (next < 0) {
      const int reason = errno;
      if (at != AT_FDCWD) close(at);
      // Something that is no folder stands there, or a link: refused as it stands.
      const int error = reason == ENOENT ? ErrPathNotFound
                        : reason == ENOTDIR || reason == ELOOP ? ErrAccessDenied
                                                               : ErrorFromErrno(reason);
      if (make) {
        PosixFail(PosixCreating, folder, reason);
        PosixLastFailure.Error = error;
      }
      return error;
    }
    if (at != AT_FDCWD) close(at);
    at = next;
  }
  // The folder left behind is closed, unless the unfinished file's removal
  // still needs it.
  if (g_folder != AT_FDCWD && !(g_writing.Active && g_writing.Folder == g_folder)) close(g_folder);
  g_folder = at;
  return ErrNone;
}
