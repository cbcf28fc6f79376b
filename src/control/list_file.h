// The entry list file: the archive's directory spooled to a text file in
// the current directory, five CR LF lines per entry (name, size, CRC-32,
// packed date and time as signed decimals, attribute as unsigned decimal),
// read back one record as each entry begins.
#ifndef QRX_CONTROL_LIST_FILE_H
#define QRX_CONTROL_LIST_FILE_H

#include <stdint.h>

extern const char ListFileName[];  // QRX_LIST_FILE_NAME of format/names.h

// Appends the record of the entry held in the current-entry fields of the
// state. A line feed in the name cannot be carried by a line: it is written
// as the byte 0, so the name reads back whole and is refused as unsafe.
// The five lines are written in the order start-up reads the fields; each
// write is checked.
void WriteNameLine();
void WriteSignedLine(int32_t value);
void WriteUnsignedLine(uint32_t value);

// Reads the next record into EntryName, EntryCrc, EntryTime and EntryAttr
// and returns the size, which the caller stores in EntrySize once the
// entry is prepared. Every read is checked: a line without a valid number
// ends the run with error 106.
int32_t ReadEntryRecord();

#endif
