// The file services through INT 21h. Names are the entry's CP437 bytes,
// relative to the current directory; DOS folds their letters to upper case
// itself. Every name the core creates has passed FileCanHoldName: an 8.3
// name DOS keeps as it is, no device.
//
// DOS cannot rename onto an existing name: a complete, verified temporary
// file takes its name by removing what stands there and renaming itself at
// once (FileRename).
//
// The folder in use (FileEnterFolder) is kept as a relative path with DOS's
// separators, and every name is joined to it; DOS has no links, so a
// folder entered stays what it was.
#include "format/name_text.h"
#include "format/names.h"
#include "platform/dos/dos_body.h"
#include "platform/platform.h"

namespace {

enum : uint16_t {
  DosFileNotFound = 2,
  DosAccessDenied = 5,
  DosFileExists = 80,
  DosFailedOnCriticalError = 83,
  AttrReadOnly = 0x01,
  AttrDirectory = 0x10,
  AttrsKept = 0x27,  // read-only, hidden, system, archive
};
enum : int {
  TempAttempts = 100,
  FolderMax = 64,  // DOS's longest path, and so the longest folder in use
  PathRoom = FolderMax + 256,
};

// The folder in use: "" or its path with a closing backslash ("A\B\").
char g_folder[FolderMax + 2];
unsigned g_folderLength;

// A name joined to the folder in use, in one of two buffers (a call with
// two names uses both). A path of its own (the own executable's: a drive
// or a leading backslash) is used as it is.
char g_paths[2][PathRoom];

const char* InFolder(const char* name, int which = 0) {
  if (g_folderLength == 0 || name[0] == '\\' || (name[0] != 0 && name[1] == ':')) return name;
  char* path = g_paths[which];
  __builtin_memcpy(path, g_folder, g_folderLength);
  unsigned n = g_folderLength;
  while (*name != 0 && n + 1 < PathRoom) path[n++] = *name++;
  path[n] = 0;
  return path;
}

// The file made by FileCreateTemp until it is renamed or erased.
struct Unfinished {
  bool Active;
  bool Open;
  uint16_t Handle;
  bool HasAttributes;  // FileSetAttr was asked for: applied once the name is taken
  uint16_t Attributes;
  char Path[PathRoom];  // its own name joined to the folder it was made in
};
Unfinished g_writing;

bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

void CopyText(char* to, const char* from) {
  while ((*to++ = *from++) != 0) {
  }
}

void SetOpen(PlatformFile* file, uint16_t handle, const char* name) {
  file->Handle = handle;
  file->Open = 1;
  file->Name = name;
}

uint16_t HandleOf(const PlatformFile* file) { return uint16_t(file->Handle); }

// The temporary file has its own name no more (renamed, or erased); `path`
// is joined to the folder in use.
void Settled(const char* path) {
  if (g_writing.Active && SameText(path, g_writing.Path)) g_writing.Active = false;
}

// The attribute word of a name; false when it has none (nothing there).
bool AttributesOf(const char* name, uint16_t* attributes, int* error) {
  DosRegs r;
  *error = DosCall(0x4300, 0, 0, Near(name), &r);
  *attributes = r.Cx;
  return *error == ErrNone;
}

int SetAttributes(const char* name, uint16_t attributes) { return DosCall(0x4301, 0, attributes, Near(name)); }

uint32_t NextRandom() {
  static uint32_t state;
  if (state == 0) state = (uint32_t(FarPeekWord(0x40, 0x6C)) << 16 ^ FarPeekWord(0x40, 0x6E) ^ 0x9E3779B9u) | 1;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Five random characters of a name of ours ("QRXxxxxx.TMP") at 3..7.
void Scramble(char* name) {
  static const char Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  uint32_t bits = NextRandom();
  for (int i = 3; i < 8; ++i, bits >>= 5) name[i] = Digits[bits & 31];
}

int Rename(const char* from, const char* to) {
  DosRegs r = {0x5600, 0, 0, Near(from), 0, Near(to), 0};
  return DosCall(&r);
}

// Renames the file `from` (attributes `attributes`) to `to`; one that DOS
// will not rename as it stands (read-only, hidden, system) loses those
// bits for it and gets them back under its new name. A volume label or a
// directory refuses.
int RenameAnyFile(const char* from, const char* to, uint16_t attributes) {
  int error = Rename(from, to);
  if (error != ErrAccessDenied || (attributes & (AttrDirectory | 0x08)) != 0 || (attributes & 0x07) == 0) return error;
  if (SetAttributes(from, 0) != ErrNone) return error;
  error = Rename(from, to);
  SetAttributes(error == ErrNone ? to : from, attributes);
  return error;
}

// Removes a file whatever its attributes.
void RemoveAnyFile(const char* name) {
  if (DosCall(0x4100, 0, 0, Near(name)) == ErrAccessDenied && SetAttributes(name, 0) == ErrNone)
    DosCall(0x4100, 0, 0, Near(name));
}

// A name in the folder in use that nothing stands under, for the file
// that is being replaced; false when none was found.
bool FreeName(char* name) {
  static char own[] = "QRXxxxxx.OLD";
  for (int attempt = 0; attempt < TempAttempts; ++attempt) {
    Scramble(own);
    const char* path = InFolder(own);
    uint16_t attributes;
    int error;
    if (!AttributesOf(path, &attributes, &error) && error == ErrFileNotFound) {
      CopyText(name, path);
      return true;
    }
  }
  return false;
}

// The full, canonical form of a name (INT 21h 60h): drive, folders, the
// name in upper case; false when DOS has none.
bool TrueName(const char* name, char* out) {
  DosRegs r = {0x6000, 0, 0, 0, Near(name), Near(out), 0};
  return DosCall(&r) == ErrNone;
}


}  // namespace

int DosCall(DosRegs* regs) {
  DosInterrupt(0x21, regs);
  if ((regs->Flags & 1) == 0) return ErrNone;
  uint16_t code = regs->Ax;
  if (code == DosFailedOnCriticalError) {
    // Our critical error handler failed the call: the reason is DOS's
    // extended error (a write-protected disk, a drive not ready).
    DosRegs why = {0x5900, 0, 0, 0, 0, 0, 0};
    DosInterrupt(0x21, &why);
    code = why.Ax;
  }
  return ErrorFromDos(code);
}

int ErrorFromDos(uint16_t code) {
  switch (code) {
    case 0: return ErrNone;
    case 2: case 18: return ErrFileNotFound;
    case 3: case 15: return ErrPathNotFound;
    case 4: return ErrTooManyOpenFiles;
    case 5: case 16: case 17: case 32: case 33: case 80: case 82: return ErrAccessDenied;
    case 6: return ErrInvalidHandle;
    case 7: case 8: return ErrNotEnoughMemory;
    case 19: return ErrDiskWriteProtected;
    case 23: case 25: case 27: case 30: return ErrDeviceReadFault;
    default: return ErrHardwareFailure;
  }
}

void RemoveUnfinished() {
  if (!g_writing.Active) return;
  g_writing.Active = false;
  if (g_writing.Open) DosCall(0x3E00, g_writing.Handle);
  DosCall(0x4100, 0, 0, Near(g_writing.Path));
}

int FileOpenRead(PlatformFile* file, const char* name) {
  CheckBreak();
  DosRegs r;
  const int error = DosCall(0x3D00, 0, 0, Near(InFolder(name)), &r);
  if (error != ErrNone) return error;
  SetOpen(file, r.Ax, name);
  return ErrNone;
}

int FileCreate(PlatformFile* file, const char* name) {
  CheckBreak();
  DosRegs r;
  const int error = DosCall(0x3C00, 0, 0, Near(InFolder(name)), &r);  // made anew, or cut to nothing
  if (error != ErrNone) return error;
  SetOpen(file, r.Ax, name);
  return ErrNone;
}

int FileCreateTemp(PlatformFile* file, const char* forName) {
  CheckBreak();
  static char name[] = "QRXxxxxx.TMP";
  static_assert(sizeof name <= sizeof file->TempName, "temporary name too long");
  for (int attempt = 0; attempt < TempAttempts; ++attempt) {
    Scramble(name);
    g_writing.Active = false;
    const char* path = InFolder(name);
    DosRegs r;
    const int error = DosCall(0x5B00, 0, 0, Near(path), &r);  // a new file, never an existing one
    if (error == ErrNone) {
      __builtin_memcpy(file->TempName, name, sizeof name);
      CopyText(g_writing.Path, path);
      SetOpen(file, r.Ax, forName);
      g_writing.Handle = r.Ax;
      g_writing.Open = true;
      g_writing.HasAttributes = false;
      g_writing.Active = true;
      return ErrNone;
    }
    if (r.Ax != DosFileExists && r.Ax != DosAccessDenied) return error;
  }
  return ErrAccessDenied;
}

int FileRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got) {
  CheckBreak();
  *got = 0;
  if (!file->Open) return ErrFileNotOpen;
  DosRegs r;
  const int error = DosCall(0x3F00, HandleOf(file), count, Near(buffer), &r);
  if (error != ErrNone) return error;
  *got = r.Ax;
  return ErrNone;
}

int FileWrite(PlatformFile* file, const void* buffer, uint16_t count) {
  CheckBreak();
  if (!file->Open) return ErrFileNotOpen;
  if (count == 0) return ErrNone;  // a write of 0 bytes would cut the file at the position
  DosRegs r;
  const int error = DosCall(0x4000, HandleOf(file), count, Near(buffer), &r);
  if (error != ErrNone) return error;
  return r.Ax == count ? int(ErrNone) : int(ErrDiskWriteError);
}

int FileSeek(PlatformFile* file, uint32_t position) {
  CheckBreak();
  if (!file->Open) return ErrFileNotOpen;
  return DosCall(0x4200, HandleOf(file), uint16_t(position >> 16), uint16_t(position));
}

int FileClose(PlatformFile* file) {
  CheckBreak();
  if (!file->Open) return ErrFileNotOpen;
  file->Open = 0;
  if (g_writing.Open && HandleOf(file) == g_writing.Handle) g_writing.Open = false;
  return DosCall(0x3E00, HandleOf(file));
}

int FileSetTime(PlatformFile* file, uint32_t dosDateTime) {
  CheckBreak();
  if (!file->Open) return ErrFileNotOpen;
  return DosCall(0x5701, HandleOf(file), uint16_t(dosDateTime), uint16_t(dosDateTime >> 16));
}

// DOS sets attributes by name alone: those of the temporary file are kept
// and given to the entry's name once it has taken it, so that a read-only
// bit never stands in the way of the rename.
int FileSetAttr(PlatformFile* file, uint16_t attributes) {
  CheckBreak();
  if (!file->Open) return ErrFileNotOpen;
  if (g_writing.Active && HandleOf(file) == g_writing.Handle) {
    g_writing.HasAttributes = true;
    g_writing.Attributes = attributes & AttrsKept;
  }
  return ErrNone;
}

int FileErase(const char* name) {
  CheckBreak();
  const char* path = InFolder(name);
  const int error = DosCall(0x4100, 0, 0, Near(path));
  if (error == ErrNone) Settled(path);
  return error;
}

// DOS renames onto no existing name: what stands under `to` steps aside
// under a free name of its own, `from` takes `to` at once, and only then is
// the old file removed. Between the two renames `to` is absent, and both
// files are whole under their own names; when `from` cannot take `to`, the
// old file gets its name back.
int FileRename(const char* fromName, const char* toName) {
  CheckBreak();
  const char* from = InFolder(fromName, 0);
  const char* to = InFolder(toName, 1);
  const bool temporary = g_writing.Active && SameText(from, g_writing.Path);
  const bool withAttributes = temporary && g_writing.HasAttributes;
  const uint16_t attributes = g_writing.Attributes;
  static char aside[PathRoom];
  uint16_t standing;
  int error;
  const bool replacing = AttributesOf(to, &standing, &error);
  if (replacing) {
    if ((standing & (AttrDirectory | 0x08)) != 0) return ErrAccessDenied;
    if (!FreeName(aside)) return ErrAccessDenied;
    error = RenameAnyFile(to, aside, standing);
    if (error != ErrNone) return error;
  }
  error = Rename(from, to);
  if (error != ErrNone) {
    if (replacing) RenameAnyFile(aside, to, standing);
    return error;
  }
  Settled(from);
  if (withAttributes) SetAttributes(to, attributes);  // no attributes is no reason to stop
  if (replacing) RemoveAnyFile(aside);
  return ErrNone;
}

bool FileCanHoldName(const char* storedName, uint8_t length) {
  uint8_t name[256];
  const uint32_t n = NameToCp437(reinterpret_cast<const uint8_t*>(storedName), length, name);
  return n != 0 && !DosRefusesName(reinterpret_cast<const char*>(name), n);
}

int FileEnterFolder(const char* folder, uint8_t make) {
  CheckBreak();
  char path[FolderMax + 2];
  unsigned n = 0;
  for (const char* c = folder; *c != 0;) {
    // One component, then its folder looked at, and made where asked.
    for (; *c != 0 && *c != '/'; ++c) {
      if (n >= FolderMax) return ErrPathNotFound;
      path[n++] = *c;
    }
    if (*c == '/') ++c;
    path[n] = 0;
    uint16_t attributes;
    int error;
    if (AttributesOf(path, &attributes, &error)) {
      if ((attributes & AttrDirectory) == 0) return ErrAccessDenied;
    } else if (error != ErrFileNotFound && error != ErrPathNotFound) {
      return error;
    } else if (make == 0) {
      return ErrPathNotFound;
    } else if ((error = DosCall(0x3900, 0, 0, Near(path))) != ErrNone) {
      return error;
    }
    path[n++] = '\\';
  }
  __builtin_memcpy(g_folder, path, n);
  g_folderLength = n;
  return ErrNone;
}

NameKind FileNameKind(const char* folderName, const PlatformFile* self) {
  CheckBreak();
  const char* name = InFolder(folderName);
  uint16_t attributes;
  int error;
  if (!AttributesOf(name, &attributes, &error))
    return error == ErrFileNotFound || error == ErrPathNotFound ? NameAbsent : NamePlain;
  if ((attributes & AttrDirectory) != 0) return NameDirectory;
  if (self == nullptr || !self->Open || self->Name == nullptr) return NamePlain;
  // DOS has no links: the same file is the same full name.
  static char here[128], there[128];
  if (TrueName(name, here) && TrueName(self->Name, there) && SameText(here, there)) return NameSelf;
  return NamePlain;
}
