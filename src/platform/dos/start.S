# The DOS stub's start and the few routines that must be written in the
# processor's own terms: the calls of DOS and the BIOS through a register
# block, and the handlers of Ctrl-C, Ctrl-Break and the critical error.
#
# The program runs in real mode as one segment: CS = DS = ES = SS, the
# segment of the program segment prefix (the MZ header puts CS and SS
# there). The compiler's code is 32-bit code with operand prefixes
# (-m16), so the upper half of ESP must be 0.
        .section .note.GNU-stack, "", @progbits
        .code16
        .section .startup, "ax"
        .globl  _start
_start:
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $QrxStackTop, %esp
        sti
        cld
        movw    $QrxBssStart, %di
        movw    $QrxBssEnd, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        fninit
        xorl    %ebp, %ebp
        calll   DosStart
        movw    $0x4CFF, %ax            # DosStart never returns
        int     $0x21

        .text
# void DosInterrupt(uint8_t number, DosRegs* regs)
# DosRegs: AX BX CX DX SI DI, then the flags as they came back.
        .globl  DosInterrupt
DosInterrupt:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   %ebp
        movb    20(%esp), %al
        movb    %al, %cs:.Lnumber
        movl    24(%esp), %ebp
        movw    0(%ebp), %ax
        movw    2(%ebp), %bx
        movw    4(%ebp), %cx
        movw    6(%ebp), %dx
        movw    8(%ebp), %si
        movw    10(%ebp), %di
        pushl   %ebp
        jmp     .Lcall                  # the changed byte is fetched anew
.Lcall:
        .byte   0xCD                    # int
.Lnumber:
        .byte   0x21
        popl    %ebp
        pushfw
        movw    %ax, 0(%ebp)
        popw    12(%ebp)
        movw    %bx, 2(%ebp)
        movw    %cx, 4(%ebp)
        movw    %dx, 6(%ebp)
        movw    %si, 8(%ebp)
        movw    %di, 10(%ebp)
        movw    %cs, %ax                # nothing we call may leave DS or ES elsewhere
        movw    %ax, %ds
        movw    %ax, %es
        popl    %ebp
        popl    %edi
        popl    %esi
        popl    %ebx
        retl

# Ctrl-C (INT 23h, from DOS) and Ctrl-Break (INT 1Bh, from the BIOS): the
# stop is noted and the interrupted work goes on; the body acts on the
# note at its next console, key or file call.
        .globl  DosBreakHandler
DosBreakHandler:
        movb    $1, %cs:DosBreakSeen
        iret

# The critical error (INT 24h): the failing call fails with an error code
# instead of asking the user to abort, retry or fail over our screen.
        .globl  DosCriticalHandler
DosCriticalHandler:
        movb    $3, %al
        iret

        .data
        .globl  DosBreakSeen
DosBreakSeen:
        .byte   0
