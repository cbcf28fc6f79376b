// The Linux stub's file services: the POSIX ones, as they are.
#include "platform/platform.h"
#include "platform/posix/posix_files.h"

// Each file service of the platform interface passes its arguments unchanged to its POSIX
// counterpart and returns that result as it is, so error numbers, the fields of PlatformFile and
// the folder in use are the POSIX layer's to keep; only FileCanHoldName answers by itself.
int FileOpenRead(PlatformFile* file, const char* name) { return PosixOpenRead(file, name); }
int FileCreate(PlatformFile* file, const char* name) { return PosixCreate(file, name); }
int FileCreateTemp(PlatformFile* file, const char* forName) { return PosixCreateTemp(file, forName); }
int FileRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got) {
  return PosixRead(file, buffer, count, got);
}
int FileWrite(PlatformFile* file, const void* buffer, uint16_t count) { return PosixWrite(file, buffer, count); }
int FileSeek(PlatformFile* file, uint32_t position) { return PosixSeek(file, position); }
int FileClose(PlatformFile* file) { return PosixClose(file); }
int FileSetTime(PlatformFile* file, uint32_t dosDateTime) { return PosixSetTime(file, dosDateTime); }
int FileSetAttr(PlatformFile* file, uint16_t attributes) { return PosixSetAttr(file, attributes); }
int FileErase(const char* name) { return PosixErase(name); }
int FileRename(const char* from, const char* to) { return PosixRename(from, to); }
NameKind FileNameKind(const char* name, const PlatformFile* self) { return PosixNameKind(name, self); }
// The answer depends on neither the name nor its length, so on Linux this check refuses no entry
// before its file is made.
bool FileCanHoldName(const char*, uint8_t) { return true; }  // every safe name is a file name here
int FileEnterFolder(const char* folder, uint8_t make) { return PosixEnterFolder(folder, make); }
