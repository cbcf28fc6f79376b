/* The floor for an extractor that decodes nothing: the contents of all
 * entries stored back to back in one file, cut into files again with the
 * CRC-32 of each computed on the way.
 *
 *   floor STORE SIZES DIR [BLOCK [safe]]
 *       reads STORE in blocks of BLOCK bytes (default 65536) and writes each
 *       entry (names and sizes from SIZES, lines of "name<TAB>size") to
 *       DIR/name in blocks of BLOCK bytes, CRC-32 per byte; with "safe",
 *       each entry takes the file steps the stub takes: a look at the name
 *       (lstat), the file made exclusively under a temporary name, its date
 *       set while open, closed, then renamed to its name
 *   floor STORE SIZES - [BLOCK]
 *       the same work without files: CRC-32 and a copy into the output
 *       block, nothing written
 *
 * Prints the number of entries and the XOR of their CRC-32 values, so the
 * work cannot be left out. The CRC is the slice-by-8 table method, the
 * stub's own. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { Block = 65536 };

static uint32_t Table[8][256];

static void MakeTables(void) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    Table[0][n] = c;
  }
  for (int n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k) Table[k][n] = (Table[k - 1][n] >> 8) ^ Table[0][Table[k - 1][n] & 0xFF];
}

static uint32_t Crc(const uint8_t* p, size_t n, uint32_t crc) {
  while (n >= 8) {
    uint32_t lo, hi;
    memcpy(&lo, p, 4);
    memcpy(&hi, p + 4, 4);
    lo ^= crc;
    crc = Table[7][lo & 0xFF] ^ Table[6][(lo >> 8) & 0xFF] ^ Table[5][(lo >> 16) & 0xFF] ^ Table[4][lo >> 24] ^
          Table[3][hi & 0xFF] ^ Table[2][(hi >> 8) & 0xFF] ^ Table[1][(hi >> 16) & 0xFF] ^ Table[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc >> 8) ^ Table[0][(crc ^ *p++) & 0xFF];
  return crc;
}

static uint8_t In[Block], Out[Block];
static size_t InFill, InPos, BlockBytes = Block;
static int Store;

static size_t Take(size_t want, const uint8_t** at) {
  if (InPos == InFill) {
    ssize_t n = read(Store, In, BlockBytes);
    if (n <= 0) {
      fputs("floor: store too short\n", stderr);
      exit(1);
    }
    InFill = (size_t)n;
    InPos = 0;
  }
  size_t got = InFill - InPos < want ? InFill - InPos : want;
  *at = In + InPos;
  InPos += got;
  return got;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6 || (argc == 6 && strcmp(argv[5], "safe") != 0)) {
    fputs("usage: floor STORE SIZES DIR|- [BLOCK [safe]]\n", stderr);
    return 2;
  }
  const int safe = argc == 6;
  if (argc >= 5) {
    BlockBytes = strtoul(argv[4], NULL, 10);
    if (BlockBytes < 1 || BlockBytes > Block) {
      fputs("floor: BLOCK is 1 to 65536\n", stderr);
      return 2;
    }
  }
  MakeTables();
  Store = open(argv[1], O_RDONLY);
  FILE* sizes = fopen(argv[2], "r");
  int files = strcmp(argv[3], "-") != 0;
  if (Store < 0 || !sizes || (files && chdir(argv[3]) != 0)) {
    perror("floor");
    return 1;
  }
  char line[1024];
  unsigned entries = 0;
  uint32_t all = 0;
  while (fgets(line, sizeof line, sizes)) {
    char* tab = strchr(line, '\t');
    if (!tab) continue;
    *tab = 0;
    unsigned long long left = strtoull(tab + 1, NULL, 10);
    int out = -1;
    char temp[32];
    snprintf(temp, sizeof temp, "floor-%u.tmp", entries);
    if (files && safe) {
      struct stat st;
      if (lstat(line, &st) == 0) {
        fprintf(stderr, "%s: exists\n", line);
        return 1;
      }
      out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    } else if (files) {
      out = open(line, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (files && out < 0) {
      perror(line);
      return 1;
    }
    uint32_t crc = 0xFFFFFFFFu;
    size_t fill = 0;
    while (left > 0) {
      const uint8_t* p;
      size_t room = BlockBytes - fill;
      size_t n = Take(left < room ? (size_t)left : room, &p);
      crc = Crc(p, n, crc);
      memcpy(Out + fill, p, n);
      fill += n;
      left -= n;
      if (fill == BlockBytes || left == 0) {
        if (files && write(out, Out, fill) != (ssize_t)fill) {
          perror(line);
          return 1;
        }
        fill = 0;
      }
    }
    if (files && safe) {
      const struct timespec stamp[2] = {{1577836800, 0}, {1577836800, 0}};
      if (futimens(out, stamp) != 0 || close(out) != 0 || rename(temp, line) != 0) {
        perror(line);
        return 1;
      }
    } else if (files) {
      close(out);
    }
    all ^= ~crc;
    ++entries;
  }
  printf("%u entries, CRC-32 xor %08X\n", entries, all);
  return 0;
}
