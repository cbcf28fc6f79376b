# FAULTAT.EXE MODE N: stays resident and makes the Nth write of DOS (INT
# 21h, AH 40h) to a file (a handle of 5 or more, not the standard ones),
# or the Nth rename (AH 56h), fail in the way MODE says, once:
#   B  Ctrl-Break is pressed just before that write (INT 1Bh), which then
#      goes on as usual;
#   F  the disk is full: the write stores nothing (AX 0, carry clear);
#   R  the rename is refused: access denied (AX 5, carry set).
# For the tests of the DOS stub's ends while a file is being written, and
# of its replacing a file. Exit code 0.
        .section .note.GNU-stack, "", @progbits
        .code16
        .section .startup, "ax"
        .globl  _start
_start:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movw    $0x81, %si
        xorw    %cx, %cx                # N
.Lskip:
        lodsb
        cmpb    $' ', %al
        je      .Lskip
        andb    $0xDF, %al              # the mode, in upper case
        movb    %al, mode
.Ldigits:
        lodsb
        cmpb    $' ', %al
        je      .Ldigits
        subb    $'0', %al
        cmpb    $9, %al
        ja      .Lparsed
        movw    %cx, %bx                # N = N * 10 + digit
        shlw    $2, %cx
        addw    %bx, %cx
        shlw    $1, %cx
        xorb    %ah, %ah
        addw    %ax, %cx
        jmp     .Ldigits
.Lparsed:
        movw    %cx, countdown
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old21
        movw    %es, old21 + 2
        movw    $0x2521, %ax
        movw    $handler, %dx
        int     $0x21
        movw    $resident_end + 15, %dx # paragraphs kept, from the PSP
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21

handler:
        cmpb    $'R', %cs:mode
        jne     .Lwrite
        cmpb    $0x56, %ah
        jne     .Lchain
        call    .Lcount
        jne     .Lchain
        movw    $5, %ax                 # access denied
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)              # the caller's carry, set
        popw    %bp
        iret
.Lwrite:
        cmpb    $0x40, %ah
        jne     .Lchain
        cmpw    $5, %bx
        jb      .Lchain
        call    .Lcount
        jne     .Lchain
        cmpb    $'F', %cs:mode
        je      .Lfull
        int     $0x1B
.Lchain:
        ljmp    *%cs:old21
.Lfull:
        xorw    %ax, %ax                # nothing written, no error: the disk is full
        pushw   %bp
        movw    %sp, %bp
        andw    $0xFFFE, 6(%bp)         # the caller's carry, clear
        popw    %bp
        iret

# Counts one call down: ZF set for the Nth, clear for every other.
.Lcount:
        cmpw    $0, %cs:countdown
        je      .Lspent
        decw    %cs:countdown
        ret
.Lspent:
        cmpw    $1, %cs:countdown       # 0: never equal, ZF clear
        ret

old21:  .word   0, 0
countdown:
        .word   0
mode:   .byte   0
resident_end:
