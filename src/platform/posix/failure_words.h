// What the POSIX file services recorded of their last failing call
// (posix_failure.h), in words, for a run-time error's report: the Linux
// stub's and the archiver's alike.
#ifndef QRX_PLATFORM_POSIX_FAILURE_WORDS_H
#define QRX_PLATFORM_POSIX_FAILURE_WORDS_H

// Writes "cannot create 'qrx3tmp.$$$' in this folder: permission denied"
// and a line feed at `out`, when the recorded failure is the one that gave
// `errorNumber`; else nothing. Returns the end of what it wrote; at most 360
// bytes ("cannot replace '", a name of 255 bytes, "' in this folder: " and
// a reason). Another user's file that holds the name in a sticky folder is
// named with its owner, from /etc/passwd.
char* PosixDescribeFailure(char* out, int errorNumber);

// Writes `value` in decimal at `out`; returns the end.
char* PosixAppendDecimal(char* out, unsigned value);

#endif
