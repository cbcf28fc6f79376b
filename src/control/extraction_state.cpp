/*
 * Zeroes the shared record, then sets its two nonzero defaults.
 */
#include "control/extraction_state.h"

ExtractionState State;

void ResetState() {
  __builtin_memset(&State, 0, sizeof State);
  State.MinMatch = MinMatch;
  State.ExtraLength = DefaultExtraLength;
}
