/*
 * Maps an errno to an error number, keeping only the latest failure.
 */
#include "platform/posix/posix_failure.h"

#include "platform/posix/error_table.h"

// Zero-initialised, so it starts as PosixNoFailure.
PosixFailure PosixLastFailure;

int PosixFail(PosixOperation operation, const char* name, int errnoValue) {
  PosixLastFailure = {operation, ErrorFromErrno(errnoValue), errnoValue, name};
  return PosixLastFailure.Error;
}
