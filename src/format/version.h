// The version of QRX, written once: the stub's banner, `qrx --version` and
// the build (CMakeLists.txt reads it from here) all take it from this line.
#ifndef QRX_FORMAT_VERSION_H
#define QRX_FORMAT_VERSION_H

#define QRX_VERSION "0.1.4"

#endif
