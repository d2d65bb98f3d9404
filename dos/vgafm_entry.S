// VGAFM.COM's start and its interrupt entries. The .COM image begins at offset 100h of its
// PSP segment with a jump to the installer; then come the two entries that stay resident,
// "Sound" 115h bytes behind the driver's entry (where the player looks for it) and the
// program's own mark, the driver's code, data and stack, and last the installer, which is
// given back to DOS when the driver goes resident.
//
// Both entries run with interrupts disabled throughout (the driver never enables them), so
// they share one stack and never nest. They save every register, switch to CS = DS = ES = SS
// and the driver's stack, and call the C++ routines with 32-bit calls.
        .code16
        .section .text.vgafm_start, "ax"
        .globl _start
_start:
        .byte   0xE9                            // jmp near: always three bytes
        .word   vgafm_install - (_start + 3)

// The software interrupt: function in BX, arguments in AX, CX, DX; result in AX, every other
// register as it was.
        .globl vgafm_driver_entry
vgafm_driver_entry:
        cli
        movw    %ax, %cs:vgafm_call_registers+0
        movw    %bx, %cs:vgafm_call_registers+2
        movw    %cx, %cs:vgafm_call_registers+4
        movw    %dx, %cs:vgafm_call_registers+6
        movw    %bp, %cs:vgafm_call_registers+8
        movw    %si, %cs:vgafm_call_registers+10
        movw    %di, %cs:vgafm_call_registers+12
        movw    %ds, %cs:vgafm_call_registers+14
        movw    %es, %cs:vgafm_call_registers+16
        pushw   %ds
        pushw   %es
        pushal
        call    vgafm_own_stack
        calll   VgafmCall
        call    vgafm_their_stack
        popal
        popw    %es
        popw    %ds
        movw    %cs:vgafm_call_registers+0, %ax
        iret

// INT 08h: the driver's tick; then either the system's own timer routine, entered as if the
// interrupt had gone there (it acknowledges the interrupt), or back, the driver having
// acknowledged it.
        .globl vgafm_timer_entry
vgafm_timer_entry:
        pushw   %ds
        pushw   %es
        pushal
        call    vgafm_own_stack
        calll   VgafmTimer
        movb    %al, vgafm_chain
        call    vgafm_their_stack
        popal
        popw    %es
        popw    %ds
        cmpb    $0, %cs:vgafm_chain
        je      1f
        ljmpw   *%cs:vgafm_old_timer
1:      iret

// Near subroutines that move between the interrupted stack and the driver's. The return
// address travels across in BX (saved by the caller's pushal).
vgafm_own_stack:
        popw    %bx
        movw    %ss, %cs:vgafm_saved_ss
        movl    %esp, %cs:vgafm_saved_esp
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $vgafm_stack_top, %esp
        cld
        jmp     *%bx
vgafm_their_stack:
        popw    %bx
        movw    %cs:vgafm_saved_ss, %ss
        movl    %cs:vgafm_saved_esp, %esp
        jmp     *%bx

        .balign 4
vgafm_saved_esp:        .long 0
vgafm_saved_ss:         .word 0
vgafm_chain:            .byte 0
        .globl vgafm_old_timer, vgafm_old_vector, vgafm_vector
        .balign 2
vgafm_old_timer:        .word 0, 0
vgafm_old_vector:       .word 0, 0
vgafm_vector:           .byte 0

        .org    vgafm_driver_entry - _start + 0x115
        .globl vgafm_signature, vgafm_mark
vgafm_signature:
        .ascii  "Sound"
vgafm_mark:
        .ascii  "VGAFM"
        .byte   1, 0, 0                         // the layout of this image

// The installer's entry: its own stack, then VgafmMain, which ends through DOS.
        .section .installer_text, "ax"
vgafm_install:
        movl    $vgafm_install_stack_top, %esp
        cld
        calll   VgafmMain
        movw    $0x4C01, %ax
        int     $0x21

        .section .installer_stack, "aw", @nobits
        .balign 16
        .space  2048
vgafm_install_stack_top:
