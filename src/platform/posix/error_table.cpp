/*
 * Looks errno values up in one constant table, where several system reasons may share an error
 * number; zero is answered before the search, an unlisted value after it.
 */
#include "platform/posix/error_table.h"

#include <errno.h>
#include <stdint.h>

#include "platform/platform.h"

namespace {

struct ErrnoMapping {
  // A byte is enough: the braces below refuse a constant above 255 at compile time.
  uint8_t Errno;
  uint8_t Error;
};

const ErrnoMapping Table[] = {
    {ENOENT, ErrFileNotFound},
    {ENOTDIR, ErrPathNotFound},
    {ENAMETOOLONG, ErrPathNotFound},
    {EMFILE, ErrTooManyOpenFiles},
    {ENFILE, ErrTooManyOpenFiles},
    {EACCES, ErrAccessDenied},
    {EPERM, ErrAccessDenied},
    {EISDIR, ErrAccessDenied},
    {ETXTBSY, ErrAccessDenied},
    {ELOOP, ErrAccessDenied},
    {EEXIST, ErrAccessDenied},
    {ENOTEMPTY, ErrAccessDenied},
    {EBUSY, ErrAccessDenied},
    {EBADF, ErrInvalidHandle},
    {ENOMEM, ErrNotEnoughMemory},
    {ENOSPC, ErrDiskWriteError},
    {EFBIG, ErrDiskWriteError},
    {EDQUOT, ErrDiskWriteError},
    {EROFS, ErrDiskWriteProtected},
    {EIO, ErrDeviceReadFault},
};

}  // namespace

int ErrorFromErrno(int errnoValue) {
  if (errnoValue == 0) return ErrNone;
  // The stored byte widens to int, so 258 cannot match ENOENT (2).
  for (const ErrnoMapping& m : Table)
    if (m.Errno == errnoValue) return m.Error;
  return ErrHardwareFailure;
}
