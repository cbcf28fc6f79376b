// Buffered byte input and output in blocks of 1000 bytes. The input block
// carries over from one entry to the next (the stream is solid); the output
// block belongs to the current entry and is written whenever it is full.
#ifndef QRX_DECODE_BYTE_IO_H
#define QRX_DECODE_BYTE_IO_H

#include <stdint.h>

// The next byte of the stream. Reads a block from the archive when InPos is
// 0 or 1000; a short read is no error: the positions it did not fill keep
// their earlier contents and are handed out as they are. A read that gets
// nothing at all is the end of the archive, and so of the data
// (ArchiveEnded): once an entry is prepared, the run ends there.
uint8_t ReadInByte();

// Appends one byte to OutBuf, writing the block when it holds 1000 bytes.
void WriteOutByte(uint8_t b);

// Appends a run of bytes, exactly as WriteOutByte would one by one.
void WriteOutRun(const uint8_t* bytes, int32_t length);

#endif
