/*
 * Checks ErrorFromErrno row by row; several errno values share one platform number, and the last,
 * 12345, is no errno and gives 162 as EINVAL does.
 */
#include "platform/posix/error_table.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(ErrorTable, MapsErrnoToPlatformErrorNumbers) {
  const struct {
    int Errno;
    int Expected;
  } cases[] = {
      {0, ErrNone},
      {ENOENT, 2},       {ENOTDIR, 3},   {EMFILE, 4},  {ENFILE, 4},
      {EACCES, 5},       {EPERM, 5},     {EISDIR, 5},  {ETXTBSY, 5}, {ELOOP, 5},
      {EBADF, 6},        {ENOMEM, 8},
      {ENOSPC, 101},     {EFBIG, 101},   {EDQUOT, 101},
      {EROFS, 150},      {EIO, 161},
      {EINVAL, 162},     {ESPIPE, 162},  {12345, 162},
  };
  // EXPECT lets the loop go on, so the message names the failing row.
  for (const auto& c : cases) EXPECT_EQ(ErrorFromErrno(c.Errno), c.Expected) << "errno " << c.Errno;
}

}  // namespace
