// The names an archive may hold: what the extractor creates, and the one
// name it keeps for itself.
//
// Freestanding: the stub's core and the archiver both include this.
#ifndef QRX_FORMAT_NAMES_H
#define QRX_FORMAT_NAMES_H

#include <stdint.h>

// The entry list file that the stub spools the directory into, in the
// current folder. No entry may take its name, in any case.
#define QRX_LIST_FILE_NAME "qrx3tmp.$$$"

// A name the extractor creates (at most EntryNameMax bytes, as the
// directory holds it): not empty, not "." or "..", and none of '/', '\\',
// ':', the byte 0 or a line feed, so that it names a file in the current
// folder on every system and fits on one line of the list file.
constexpr bool IsSafeEntryName(const char* name, uint32_t length) {
  if (length == 0) return false;
  if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = name[i];
    if (c == '/' || c == '\\' || c == ':' || c == 0 || c == '\n') return false;
  }
  return true;
}

// A name of the second container version (container.h): a relative path
// of at most EntryNameMax bytes, its components separated by single '/',
// each a safe name as above. No leading or trailing '/', no empty, "." or
// ".." component, so the path never leaves the current folder.
constexpr bool IsSafeEntryPath(const char* name, uint32_t length) {
  uint32_t start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && name[i] != '/') continue;
    if (!IsSafeEntryName(name + start, i - start)) return false;
    start = i + 1;
  }
  return true;
}

// Whether the name is the entry list file's, letters in any case.
constexpr bool IsListFileName(const char* name, uint32_t length) {
  constexpr char List[] = QRX_LIST_FILE_NAME;
  if (length != sizeof List - 1) return false;
  for (uint32_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != List[i]) return false;
  }
  return true;
}

// The systems a stub runs on, as bits: which of them cannot hold a name.
enum NameSystem : uint8_t {
  NameSystemPosix = 1,    // Linux: every safe name is an ordinary file name
  NameSystemWindows = 2,  // Windows: device names, some characters, a dot or blank at the end
};

namespace qrx_names_detail {

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether the name's first `length` bytes spell `word` in any case.
constexpr bool Spells(const char* name, uint32_t length, const char* word) {
  uint32_t i = 0;
  for (; word[i] != 0; ++i)
    if (i >= length || Lower(name[i]) != word[i]) return false;
  return i == length;
}

// A Windows device name (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9) in
// any case, alone or before an extension or trailing blanks: Windows opens
// the device, not a file, under every such name.
constexpr bool IsWindowsDeviceName(const char* name, uint32_t length) {
  uint32_t stem = 0;
  while (stem < length && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  if (stem == 3)
    return Spells(name, 3, "con") || Spells(name, 3, "prn") || Spells(name, 3, "aux") || Spells(name, 3, "nul");
  return stem == 4 && (Spells(name, 3, "com") || Spells(name, 3, "lpt")) && name[3] >= '1' && name[3] <= '9';
}

}  // namespace qrx_names_detail

namespace qrx_names_detail {

constexpr bool WindowsRefusesComponent(const char* name, uint32_t length) {
  if (length == 0) return false;
  if (IsWindowsDeviceName(name, length) || name[length - 1] == '.' || name[length - 1] == ' ') return true;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = name[i];
    if ((c >= 1 && c <= 31) || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return true;
  }
  return false;
}

}  // namespace qrx_names_detail

// The systems (NameSystem bits) that cannot create a safe entry name as it
// is stored, beyond the rule of IsSafeEntryName that holds everywhere.
// Windows refuses its device names, a name that ends in a dot or a blank
// (it would drop them, and the file would take another name), and names
// holding < > " | ? * or the bytes 1..31. Linux refuses nothing more. A
// path (IsSafeEntryPath) is refused where any of its components is.
constexpr uint8_t SystemsRefusingName(const char* name, uint32_t length) {
  uint32_t start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && name[i] != '/') continue;
    if (qrx_names_detail::WindowsRefusesComponent(name + start, i - start)) return NameSystemWindows;
    start = i + 1;
  }
  return 0;
}

#endif
