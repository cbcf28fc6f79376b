// A Windows console helper for the wine tests, built with mingw:
//   win_attrs NAME...            prints GetFileAttributesW of each name in hex,
//                                one a line ("missing" when there is none)
//   win_attrs --set HEX NAME     sets the name's attributes (SetFileAttributesW)
// Names come as wide characters, so that names beyond ASCII stay whole.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wcscmp(argv[1], L"--set") == 0) {
    const DWORD attrs = DWORD(std::wcstoul(argv[2], nullptr, 16));
    if (!SetFileAttributesW(argv[3], attrs)) {
      std::fprintf(stderr, "SetFileAttributesW failed: error %lu\n", GetLastError());
      return 1;
    }
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const DWORD attrs = GetFileAttributesW(argv[i]);
    if (attrs == INVALID_FILE_ATTRIBUTES)
      std::printf("missing\n");
    else
      std::printf("%08lX\n", attrs);
  }
  return 0;
}
