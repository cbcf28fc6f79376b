// The window decoder: turns the one solid stream behind the directory into
// the contents of all entries and drives the extraction. Never returns: the
// run ends in the finish of the last entry.
#ifndef QRX_DECODE_WINDOW_DECODER_H
#define QRX_DECODE_WINDOW_DECODER_H

[[noreturn]] void DecodeStream();

#endif
