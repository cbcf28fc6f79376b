// The sealed stubs qrx carries in itself, taken from the build's stub files
// when qrx is linked (src/qrx/CMakeLists.txt lists them).
#ifndef QRX_QRX_EMBEDDED_STUBS_H
#define QRX_QRX_EMBEDDED_STUBS_H

#include <cstdint>
#include <span>

namespace qrx::cli {

struct EmbeddedStub {
  const char* word;     // what --stub takes for it: linux, windows, dos
  const char* runsOn;   // the system and processor it runs on: "Linux x86_64"
  const char* file;     // the build's file it was taken from: qrxsfx
  const uint8_t* begin;  // both nullptr in a qrx built without the stubs (for fuzzing)
  const uint8_t* end;
  std::span<const uint8_t> bytes() const { return {begin, end}; }
};

// In the order of the build's list, the Linux stub first.
std::span<const EmbeddedStub> EmbeddedStubs();

// The stub --stub `word` names, or nullptr.
const EmbeddedStub* EmbeddedStubNamed(const char* word);

}  // namespace qrx::cli

#endif
