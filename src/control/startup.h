// The program's entry: the main sequence from the greeting to the hand-over
// to the decoder. Never returns; the run ends in the run summary, in one of
// the early ends (ESC, a bad magic) or through the run-time error report.
#ifndef QRX_CONTROL_STARTUP_H
#define QRX_CONTROL_STARTUP_H

[[noreturn]] void StubMain();

#endif
