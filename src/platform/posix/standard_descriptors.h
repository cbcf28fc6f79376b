// The standard descriptors of a program that starts with some of them
// closed.
#ifndef QRX_PLATFORM_POSIX_STANDARD_DESCRIPTORS_H
#define QRX_PLATFORM_POSIX_STANDARD_DESCRIPTORS_H

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later takes its number: what is meant for standard output
// or standard error never ends up in an extracted file, and no such file is
// read as standard input. Without /dev/null, the root folder takes the
// place (nothing can be read from or written to it). Call it first thing.
void PosixOpenStandardDescriptors();

#endif
