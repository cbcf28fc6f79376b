// The system's errno values as the error numbers of platform.h.
#ifndef QRX_PLATFORM_POSIX_ERROR_TABLE_H
#define QRX_PLATFORM_POSIX_ERROR_TABLE_H

// 0 stays 0; a value the table does not know is a failure of the system
// (ErrHardwareFailure).
int ErrorFromErrno(int errnoValue);

#endif
