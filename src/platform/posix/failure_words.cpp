// The last recorded failure of the file services in words (failure_words.h).
#include "platform/posix/failure_words.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_failure.h"

namespace {

// Packed lists: strings one after the other, each ended by its 0 byte.
const char* Skip(const char* packed, unsigned n) {
  while (n-- > 0) packed += __builtin_strlen(packed) + 1;
  return packed;
}

// What the operations of posix_failure.h are called, in their order.
const char Verbs[] = "\0open\0read\0write\0seek in\0close\0create\0erase\0replace";

// The system's reasons in words: each the errno value as one byte, then the
// text; an empty one ends the list.
const char Reasons[] =
    "\x0D" "permission denied\0"
    "\x01" "not permitted\0"
    "\x02" "no such file\0"
    "\x15" "it is a folder\0"
    "\x11" "the name is taken\0"
    "\x1C" "disk full\0"
    "\x1B" "file too large\0"
    "\x7A" "disk quota exceeded\0"
    "\x1E" "read-only file system\0"
    "\x05" "input/output error\0";
static_assert(EACCES == 0x0D && EPERM == 0x01 && ENOENT == 0x02 && EISDIR == 0x15 && EEXIST == 0x11 &&
                  ENOSPC == 0x1C && EFBIG == 0x1B && EDQUOT == 0x7A && EROFS == 0x1E && EIO == 0x05,
              "the reasons are keyed by the errno values of Linux");

char* Append(char* out, const char* text) {
  while (*text != 0) *out++ = *text++;
  return out;
}

// At most `limit` bytes of `text`, a control byte as '?', in quotes.
char* AppendQuoted(char* out, const char* text, unsigned limit) {
  *out++ = '\'';
  for (; *text != 0 && limit > 0; --limit) {
    const uint8_t c = uint8_t(*text++);
    *out++ = c < 0x20 || c == 0x7F ? '?' : char(c);
  }
  *out++ = '\'';
  return out;
}


// The user `uid` by the name /etc/passwd gives ("name:password:uid:..."),
// or else by number.
char* AppendUser(char* out, unsigned uid) {
  static char passwd[32768];
  ssize_t length = 0;
  const int fd = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    for (ssize_t n; (n = read(fd, passwd + length, sizeof passwd - size_t(length))) > 0;) length += n;
    close(fd);
  }
  const char* line = passwd;
  const char* nameEnd = passwd;
  unsigned field = 0, value = 0, digits = 0;
  for (const char* p = passwd; p < passwd + length; ++p) {
    if (*p == '\n') {
      line = p + 1;
      field = value = digits = 0;
    } else if (*p == ':') {
      if (++field == 1) nameEnd = p;
      if (field == 3 && digits > 0 && value == uid && nameEnd > line) {
        const unsigned n = unsigned(nameEnd - line);
        return AppendQuoted(out, line, n < 32 ? n : 32);
      }
    } else if (field == 2) {
      if (*p < '0' || *p > '9') field = 100;  // no number: the line names no one
      value = value * 10 + unsigned(*p - '0');
      ++digits;
    }
  }
  return PosixAppendDecimal(out, uid);
}

// "cannot create 'qrx3tmp.$$$' in this folder: permission denied", from the
// failure the file services recorded, when it is the one that gave
// `errorNumber`; else nothing.
}  // namespace

char* PosixAppendDecimal(char* out, unsigned value) {
  char digits[10];
  int n = 0;
  do digits[n++] = char('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* PosixDescribeFailure(char* out, int errorNumber) {
  const PosixFailure& f = PosixLastFailure;
  if (f.Operation == PosixNoFailure || f.Error != errorNumber) return out;
  out = Append(Append(out, "cannot "), Skip(Verbs, f.Operation));
  if (f.Name != nullptr) out = AppendQuoted(Append(out, " "), f.Name, 255);
  if (f.Operation >= PosixCreating) out = Append(out, " in this folder");
  out = Append(out, ": ");
  struct stat st;
  if (f.Errno == EPERM && f.Name != nullptr && lstat(f.Name, &st) == 0 && st.st_uid != geteuid()) {
    // Another user's file holds the name, in a folder that lets only the
    // owner remove it (the sticky bit, as /tmp has it).
    out = AppendUser(Append(out, "it belongs to user "), st.st_uid);
  } else {
    const char* reason = Reasons;
    while (*reason != 0 && uint8_t(*reason) != f.Errno) reason = Skip(reason, 1);
    out = *reason != 0 ? Append(out, reason + 1) : PosixAppendDecimal(Append(out, "system error "), unsigned(f.Errno));
  }
  *out++ = '\n';
  return out;
}
