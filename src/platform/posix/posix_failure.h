// What the POSIX file services remember of the last call that failed, so
// that a run-time error report can say in words what went wrong: what the
// call was doing, on which name, and the system's reason.
//
// Every failing call of posix_files.h records itself here, except
// PosixSetTime and PosixSetAttr, whose failures never stop a run. A call
// that fails without a reason from the system (a file not open) records
// nothing.
#ifndef QRX_PLATFORM_POSIX_POSIX_FAILURE_H
#define QRX_PLATFORM_POSIX_POSIX_FAILURE_H

#include <stdint.h>

// What the failing call was doing. The operations from PosixCreating on
// change a name in the current folder.
enum PosixOperation : uint8_t {
  PosixNoFailure = 0,
  PosixOpening,
  PosixReading,
  PosixWriting,
  PosixSeeking,
  PosixClosing,
  PosixCreating,
  PosixErasing,
  PosixReplacing,  // renaming onto the name
};

struct PosixFailure {
  uint8_t Operation;  // PosixOperation; PosixNoFailure: nothing recorded
  int Error;          // the error number the call returned (platform.h)
  int Errno;          // the system's reason
  const char* Name;   // the name the call was given, or the open file's own
                      // (PlatformFile::Name); null when there is none
};

extern PosixFailure PosixLastFailure;

// Records the failure and returns its error number (ErrorFromErrno).
// `name` must stay valid until the record has served (a name of the
// caller's state, a file's own name).
int PosixFail(PosixOperation operation, const char* name, int errnoValue);

// The record has served: the failure it tells of was dealt with.
inline void PosixForgetFailure() { PosixLastFailure.Operation = PosixNoFailure; }

#endif
