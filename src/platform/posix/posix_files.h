// The file services on POSIX descriptors, under names of their own: the
// Linux stub's body answers platform.h's file calls with them, and the
// archiver's body (archive/core_runner.cpp) puts its own services in front
// of them (the entry list kept in memory, `test` writing nothing) and
// passes everything else on. Each function keeps the contract of the
// platform.h call of the same name without the prefix (PosixOpenRead is
// FileOpenRead, ...): names relative to the folder in use (the current
// directory until PosixEnterFolder enters another), used exactly as given,
// error numbers of platform.h.
#ifndef QRX_PLATFORM_POSIX_POSIX_FILES_H
#define QRX_PLATFORM_POSIX_POSIX_FILES_H

#include <stdint.h>

#include "platform/platform.h"

int PosixOpenRead(PlatformFile* file, const char* name);
int PosixCreate(PlatformFile* file, const char* name);
int PosixCreateTemp(PlatformFile* file, const char* forName);
int PosixRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got);
int PosixWrite(PlatformFile* file, const void* buffer, uint16_t count);
int PosixSeek(PlatformFile* file, uint32_t position);
int PosixClose(PlatformFile* file);
int PosixSetTime(PlatformFile* file, uint32_t dosDateTime);
int PosixSetAttr(PlatformFile* file, uint16_t attributes);
int PosixErase(const char* name);
int PosixRename(const char* from, const char* to);
NameKind PosixNameKind(const char* name, const PlatformFile* self);
// The folder in use is held open and every name is taken relative to it
// (openat and its kin), so no component is looked up again once entered.
// A failure with make 0 records nothing: it tells how the path stands.
int PosixEnterFolder(const char* folder, uint8_t make);

// Removes the file that PosixCreateTemp made and that has not been renamed
// or erased since, open or closed: a run that ends abnormally (a run-time
// error, a signal) leaves no temporary file behind. Async-signal-safe.
void PosixRemoveUnfinished();

// A temporary file made ahead in the current directory, for a later
// PosixCreateTemp there to take (PosixTakeSpareTemp): made as
// PosixCreateTemp makes its file (exclusively, never through a link, 0666
// less the umask, a fresh "qrx-XXXXXX.tmp" name written to `name`), but
// recorded nowhere, neither as unfinished nor as a failure: its maker
// removes it should it never be taken. Returns its descriptor, or -1. It
// may run on another thread than the other services, at the same time as
// any of them (its names have a source of their own), but only after a
// first PosixCreateTemp has succeeded (which learns the umask once,
// clearing it for a moment), and one call at a time.
int PosixMakeSpareTemp(char name[sizeof(PlatformFile::TempName)]);

// PosixCreateTemp's work done by taking a file of PosixMakeSpareTemp's
// (descriptor `fd`, name `name`), while the folder in use is the current
// directory: from here on it is the unfinished file, exactly as if it had
// been made now.
void PosixTakeSpareTemp(PlatformFile* file, const char* forName, int fd, const char* name);

#endif
