#include "platform/posix/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

void PosixOpenStandardDescriptors() {
  // Every open takes the lowest free number: one below 3 has filled a hole,
  // the first one above tells that none is left.
  for (;;) {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) fd = open("/", O_RDONLY);
    if (fd < 0) return;
    if (fd > STDERR_FILENO) {
      close(fd);
      return;
    }
  }
}
