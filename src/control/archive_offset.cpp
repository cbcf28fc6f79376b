#include "control/archive_offset.h"

// The build seals the stub by writing its final size into Value.
extern "C" {
volatile ArchiveOffsetRecord QrxArchiveOffset = {QRX_ARCHIVE_OFFSET_MARK, {0, 0, 0, 0}};
}
