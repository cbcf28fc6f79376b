// Which processor-specific forms the encoder is built with. Every one of
// them has a portable form beside it that makes the very same streams:
// - QRX_ENCODE_SSE2: SSE2 forms of the light matcher's row sweep, the
//   block parser's running minima and fast's 16-byte compare, where the
//   compiler targets SSE2 (every x86-64 build);
// - QRX_ENCODE_WIDE: second compiled forms for AVX2 and BMI (normal's piece
//   loop and block parser) and AVX-512 (best's paths worked out ahead),
//   chosen at run time by what the processor has.
// QRX_ENCODE_PLAIN, set only for a test build of the encoder, leaves all
// of them out, so that the portable forms are tested on any machine.
#ifndef QRX_ENCODE_VECTOR_FORMS_H
#define QRX_ENCODE_VECTOR_FORMS_H

#if defined(__SSE2__) && !defined(QRX_ENCODE_PLAIN)
#define QRX_ENCODE_SSE2 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(QRX_ENCODE_PLAIN)
#define QRX_ENCODE_WIDE 1
#endif

#endif  // QRX_ENCODE_VECTOR_FORMS_H
