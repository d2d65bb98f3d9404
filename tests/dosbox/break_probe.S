// BRKPROBE.COM: what a Ctrl-Break key reaches in a PC emulator. For about 8 seconds it records
// every byte read from port 60h in its IRQ1 hook (chained to the BIOS handler) and counts
// INT 1Bh calls; then it writes BRKPROBE.BIN: the INT 1Bh count (1 byte), the BIOS break flag
// 0040:0071 (1 byte), the number of scan codes (2 bytes), the scan codes. C:\READY.TXT marks
// the moment from which keys are recorded. With any command-line argument it first raises
// INT 1Bh once itself, which shows that the count works. Built and run by break_probe.sh.
        .code16
        .text
        .globl  _start
_start:
        cld
        movw    $0x3509, %ax
        int     $0x21
        movw    %bx, old_irq1
        movw    %es, old_irq1+2
        movw    $0x351B, %ax
        int     $0x21
        movw    %bx, old_break
        movw    %es, old_break+2
        pushw   %ds
        popw    %es
        movw    $0x2509, %ax
        movw    $irq1, %dx
        int     $0x21
        movw    $0x251B, %ax
        movw    $break, %dx
        int     $0x21
        movw    $0x3C00, %ax                    // READY.TXT
        xorw    %cx, %cx
        movw    $ready_name, %dx
        int     $0x21
        jc      1f
        movw    %ax, %bx
        movw    $0x3E00, %ax
        int     $0x21
1:      sti
        cmpb    $0, 0x80                        // the command tail's length, in the PSP
        je      5f
        int     $0x1B
5:
        pushw   %ds                             // 146 BIOS ticks, about 8 seconds
        movw    $0x40, %ax
        movw    %ax, %ds
        movw    0x6C, %bx
        addw    $146, %bx
2:      movw    0x6C, %ax
        cmpw    %bx, %ax
        jb      2b
        movb    0x71, %al
        popw    %ds
        movb    %al, bios_break_flag
        pushw   %ds
        ldsw    old_irq1, %dx
        movw    $0x2509, %ax
        int     $0x21
        popw    %ds
        pushw   %ds
        ldsw    old_break, %dx
        movw    $0x251B, %ax
        int     $0x21
        popw    %ds
        movw    $0x3C00, %ax                    // BRKPROBE.BIN
        xorw    %cx, %cx
        movw    $out_name, %dx
        int     $0x21
        jc      3f
        movw    %ax, %bx
        movw    $0x4000, %ax
        movw    $4, %cx
        addw    code_count, %cx
        movw    $break_count, %dx
        int     $0x21
        movw    $0x3E00, %ax
        int     $0x21
3:      movw    $0x4C00, %ax
        int     $0x21

irq1:   pushw   %ax
        pushw   %bx
        inb     $0x60, %al
        movw    %cs:code_count, %bx
        cmpw    $256, %bx
        jae     4f
        movb    %al, %cs:codes(%bx)
        incw    %cs:code_count
4:      popw    %bx
        popw    %ax
        ljmp    *%cs:old_irq1

break:  incb    %cs:break_count
        iret

ready_name:     .asciz "READY.TXT"
out_name:       .asciz "BRKPROBE.BIN"
old_irq1:       .long 0
old_break:      .long 0
break_count:    .byte 0
bios_break_flag: .byte 0
code_count:     .word 0
codes:          .space 256
