// QRX_INVARIANT(condition): a fact the code beside it relies on and that
// no input can break. The host builds (the tests, the fuzz targets, the
// archiver) define QRX_CHECK_INVARIANTS and stop at once, by a trap, where
// one fails; the stub compiles it to nothing, so it costs no byte there.
#ifndef QRX_DECODE_INVARIANT_H
#define QRX_DECODE_INVARIANT_H

#if defined(QRX_CHECK_INVARIANTS)
#define QRX_INVARIANT(condition) ((condition) ? (void)0 : __builtin_trap())
#else
#define QRX_INVARIANT(condition) ((void)0)
#endif

#endif
