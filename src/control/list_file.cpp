/*
 * Turns entry fields into text lines and parses them back, both through State.ListFile. The lines
 * carry no labels, so ReadEntryRecord relies on their order alone: name, size, CRC, time,
 * attribute.
 */
#include "control/list_file.h"

#include "control/extraction_state.h"
#include "format/names.h"

const char ListFileName[] = QRX_LIST_FILE_NAME;

void WriteNameLine() {
  uint8_t line[255];
  const ShortString& name = State.EntryName;
  for (int i = 0; i < name.Length; ++i) line[i] = name.Chars[i] == '\n' ? 0 : uint8_t(name.Chars[i]);
  IoCheck(TextWriteLine(&State.ListFile, line, name.Length));
}

void WriteSignedLine(int32_t value) {
  char text[12];
  uint8_t length = FormatInt32(value, text);
  IoCheck(TextWriteLine(&State.ListFile, reinterpret_cast<const uint8_t*>(text), length));
}

void WriteUnsignedLine(uint32_t value) {
  char text[12];
  uint8_t length = FormatUInt32(value, text);
  IoCheck(TextWriteLine(&State.ListFile, reinterpret_cast<const uint8_t*>(text), length));
}

int32_t ReadEntryRecord() {
  TextFile* list = &State.ListFile;
  ShortString& name = State.EntryName;
  IoCheck(TextReadLine(list, reinterpret_cast<uint8_t*>(name.Chars), &name.Length));
  // Length is at most 255, so the zero lands inside the 256 Chars.
  name.Chars[name.Length] = 0;
  int32_t size, crc, time;
  uint32_t attr;
  IoCheck(TextReadInt(list, &size));
  IoCheck(TextReadInt(list, &crc));
  // The CRC is spooled as a signed decimal: 0xFFFFFFFF is written as -1, and the cast restores it.
  State.EntryCrc = uint32_t(crc);
  IoCheck(TextReadInt(list, &time));
  State.EntryTime = uint32_t(time);
  IoCheck(TextReadUInt(list, &attr));
  State.EntryAttr = uint16_t(attr);
  return size;
}
