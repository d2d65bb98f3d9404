// VECPROBE.COM, for the DOSBox test of VGAFM.COM: writes the interrupt vectors 08h and 80h-8Fh
// (offset, then segment, 68 bytes) to standard output. With /HOOK it instead hooks INT 08h
// with a routine that only passes the interrupt on, and stays resident: a program that took
// the timer over after the driver was loaded.
//
//   gcc -m32 -c vector_probe.S && ld -m elf_i386 -Ttext 0x100 --oformat binary -e _start
        .code16
        .text
        .globl _start
_start:
        cmpb    $0, 0x80                        // the command line's length
        jne     hook
        xorw    %ax, %ax
        movw    %ax, %es
        movw    $vectors, %di
        movw    $0x08 * 4, %si
        movw    $2, %cx
        call    copy
        movw    $0x80 * 4, %si
        movw    $32, %cx
        call    copy
        movw    $0x4000, %ax                    // write to standard output
        movw    $1, %bx
        movw    $68, %cx
        movw    $vectors, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
copy:                                           // CX words from ES:SI (the table) to DS:DI
1:      movw    %es:(%si), %ax
        movw    %ax, (%di)
        addw    $2, %si
        addw    $2, %di
        loop    1b
        ret

hook:
        movw    $0x3508, %ax
        int     $0x21
        movw    %bx, old_timer
        movw    %es, old_timer + 2
        movw    $0x2508, %ax
        movw    $timer, %dx
        int     $0x21
        movw    $0x3100, %ax                    // stay resident: PSP and this code
        movw    $(end - _start + 0x100 + 15) / 16, %dx
        int     $0x21

timer:
        ljmpw   *%cs:old_timer
old_timer:
        .word   0, 0
end:

vectors:
        .space  68
