// The standard descriptors a program may be started without, each case in
// a child process of its own.
#include "platform/posix/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// In a child: closes `closed`, calls PosixOpenStandardDescriptors, and
// exits with a bit set for every check that failed.
int RunWithClosed(const std::vector<int>& closed) {
  struct stat null;
  if (stat("/dev/null", &null) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    struct stat before[3];
    for (int fd = 0; fd < 3; ++fd) fstat(fd, &before[fd]);
    const int firstFree = open("/", O_RDONLY);  // the lowest number above 2 not in use
    close(firstFree);
    for (int fd : closed) close(fd);
    PosixOpenStandardDescriptors();
    int failed = 0;
    for (int fd = 0; fd < 3; ++fd) {
      struct stat now;
      bool wasClosed = false;
      for (int c : closed) wasClosed |= c == fd;
      if (fstat(fd, &now) != 0) {
        failed |= 1 << fd;  // still closed
      } else if (wasClosed ? now.st_rdev != null.st_rdev || !S_ISCHR(now.st_mode)
                           : now.st_ino != before[fd].st_ino || now.st_dev != before[fd].st_dev) {
        failed |= 8 << fd;  // not /dev/null, or an open one replaced
      }
    }
    if (open("/", O_RDONLY) != firstFree) failed |= 64;  // one left open, or one of 0..2 still free
    _exit(failed);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(StandardDescriptors, ClosedOnesGetDevNullOpenOnesStay) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string what = "closed:";
    for (int fd : closed) what += " " + std::to_string(fd);
    SCOPED_TRACE(what);
    EXPECT_EQ(RunWithClosed(closed), 0);
  }
}

}  // namespace
