// The system's error codes as the error numbers of platform.h. Most of
// them are the same numbers already: Windows kept the DOS codes.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/windows_body.h"

// Finds a Windows error code in a fixed table by linear search, so that callers passing
// GetLastError() get a platform.h number for whatever code comes.
int ErrorFromSystem(uint32_t code) {
  struct Mapping {
    // Compared with the full 32-bit code, never a shortened one: 0x80070005 does not match the row
    // for 5.
    uint16_t Code;
    uint8_t Error;
  };
  // No code has two rows, so their order does not matter.
  static const Mapping Table[] = {
      {ERROR_FILE_NOT_FOUND, ErrFileNotFound},
      {ERROR_PATH_NOT_FOUND, ErrPathNotFound},
      {ERROR_INVALID_NAME, ErrPathNotFound},
      {ERROR_FILENAME_EXCED_RANGE, ErrPathNotFound},
      {ERROR_DIRECTORY, ErrPathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, ErrTooManyOpenFiles},
      {ERROR_ACCESS_DENIED, ErrAccessDenied},
      {ERROR_SHARING_VIOLATION, ErrAccessDenied},
      {ERROR_LOCK_VIOLATION, ErrAccessDenied},
      {ERROR_FILE_EXISTS, ErrAccessDenied},
      {ERROR_ALREADY_EXISTS, ErrAccessDenied},
      {ERROR_DIR_NOT_EMPTY, ErrAccessDenied},
      {ERROR_INVALID_HANDLE, ErrInvalidHandle},
      {ERROR_NOT_ENOUGH_MEMORY, ErrNotEnoughMemory},
      {ERROR_OUTOFMEMORY, ErrNotEnoughMemory},
      {ERROR_DISK_FULL, ErrDiskWriteError},
      {ERROR_HANDLE_DISK_FULL, ErrDiskWriteError},
      {ERROR_FILE_TOO_LARGE, ErrDiskWriteError},
      {ERROR_WRITE_PROTECT, ErrDiskWriteProtected},
      {ERROR_CRC, ErrDeviceReadFault},
      {ERROR_READ_FAULT, ErrDeviceReadFault},
      {ERROR_SECTOR_NOT_FOUND, ErrDeviceReadFault},
  };
  // Success has no row; without this test 0 would come out as ErrHardwareFailure.
  if (code == 0) return ErrNone;
  for (const Mapping& m : Table)
    if (m.Code == code) return m.Error;
  // A code without a row, such as ERROR_BROKEN_PIPE (109), still counts as a failure.
  return ErrHardwareFailure;
}
