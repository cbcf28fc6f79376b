/* TICKS.COM: the BIOS tick count (the doubleword at 0040:006C, 18.2 ticks
   a second, which DOSBox advances with its emulated timer) with a fraction
   of a tick, for the DOS timing of bench/dos.py, which runs it before and
   after the stub, its output redirected to a file.

   TICKS.COM      waits for the count to change, then writes the new count:
                  the start of a tick.
   TICKS.COM E    writes the count C as it finds it, then N1, the turns of a
                  loop until the count changes, and N2, the turns of the same
                  loop through the whole next tick: it was called at
                  C + 1 - N1 / N2 ticks.

   Each figure as 8 hex digits, separated by blanks, then a line end; exit
   code 0. Assembled as a flat .COM (origin 100h) by bench/dos.py:
     as --32 -o ticks.o ticks.S && ld -m elf_i386 -Ttext=0x100 --oformat=binary -o TICKS.COM ticks.o */
        .code16
        .intel_syntax noprefix
        .text
        .globl _start
_start:
        mov     ax, 0x40
        mov     es, ax
        sti
        cmp     byte ptr ds:[0x80], 0   /* the command line's length */
        jne     at_end
        mov     si, es:[0x6C]
1:      cmp     si, es:[0x6C]
        je      1b
        call    count
        call    hex32
        jmp     done

at_end:
        call    count
        mov     edi, ebx
        mov     si, bx
        xor     ecx, ecx
2:      inc     ecx
        cmp     si, es:[0x6C]
        je      2b
        mov     ebp, ecx
        mov     si, es:[0x6C]
        xor     ecx, ecx
3:      inc     ecx
        cmp     si, es:[0x6C]
        je      3b
        mov     ebx, edi
        call    hex32
        call    blank
        mov     ebx, ebp
        call    hex32
        call    blank
        mov     ebx, ecx
        call    hex32
done:
        mov     dl, 13
        call    putc
        mov     dl, 10
        call    putc
        mov     ax, 0x4C00
        int     0x21

/* EBX: the count, both halves from one tick. */
count:
        cli
        mov     bx, es:[0x6E]
        shl     ebx, 16
        mov     bx, es:[0x6C]
        sti
        ret

/* EBX as eight hex digits, the highest first. */
hex32:
        push    si
        mov     si, 8
4:      rol     ebx, 4
        mov     dl, bl
        and     dl, 0x0F
        add     dl, '0'
        cmp     dl, '9'
        jbe     5f
        add     dl, 'A' - '9' - 1
5:      call    putc
        dec     si
        jnz     4b
        pop     si
        ret

blank:
        mov     dl, ' '
putc:
        mov     ah, 2
        int     0x21
        ret
