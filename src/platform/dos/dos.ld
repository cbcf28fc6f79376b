/* The DOS stub's layout: one 64 KB segment that begins at the program
   segment prefix, as a .COM program's does (code from 0x100), behind an MZ
   header of 32 bytes that loads it there: CS and SS are the image's segment
   less 0x10 paragraphs, the PSP's. Code, data, the zeroed data and the
   stack follow each other; the header asks DOS for exactly the memory
   they take. Linked as ELF (so that unused sections are dropped), the
   program's bytes are then copied out by their load addresses. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

QrxStackBytes = 4096;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                   /* "MZ" */
    SHORT(QrxFileBytes % 512)                       /* bytes in the last page */
    SHORT((QrxFileBytes + 511) / 512)               /* pages of the file */
    SHORT(0)                                        /* no relocations */
    SHORT(2)                                        /* header paragraphs */
    SHORT(QrxExtraParagraphs)                       /* memory beyond the image */
    SHORT(QrxExtraParagraphs)                       /* and no more */
    SHORT(0xFFF0)                                   /* SS: the PSP's segment */
    SHORT(QrxStackTop)                              /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(_start)                                   /* IP */
    SHORT(0xFFF0)                                   /* CS: the PSP's segment */
    SHORT(0x1C)                                     /* relocation table (empty) */
    SHORT(0)                                        /* overlay */
    LONG(0)
  }

  .text 0x100 : AT(32)
  {
    KEEP(*(.startup))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  QrxImageEnd = .;
  QrxFileBytes = 32 + QrxImageEnd - 0x100;

  .bss (NOLOAD) : ALIGN(4)
  {
    QrxBssStart = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    QrxBssEnd = .;
  }
  QrxStackTop = ALIGN(16) + QrxStackBytes;
  QrxExtraParagraphs = (QrxStackTop - QrxImageEnd + 15) / 16;
  ASSERT(QrxStackTop <= 0xFFF0, "the DOS stub does not fit its 64 KB segment")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) *(.rel.*) *(.iplt) *(.igot*) *(.got*) }
}
