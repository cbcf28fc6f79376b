/*
 * Calls PosixOpenStandardDescriptors first, then hands the run over to StubMain.
 */
#include "control/startup.h"
#include "platform/posix/standard_descriptors.h"

int main() {
  PosixOpenStandardDescriptors();
  StubMain();
}
