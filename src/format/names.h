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

#endif
