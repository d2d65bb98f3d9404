// Real-mode entry points of the DOS program: start-up, software interrupts with a full register
// set, and the entry stubs behind the program's own interrupt handlers.
//
// The program is one near segment (CS = DS = ES = SS: code, constants, data, BSS, stack) behind
// the far segment that holds the show payload. The C++ code is compiled for 16-bit real mode with
// 32-bit calling conventions (calll/retl, 4-byte stack slots); GS is kept at B800h and FS at
// the payload segment for the whole run.
        .code16gcc
        .section .text.startup, "ax"
        .globl _start
_start:
        // DOS hands over with DS = ES = the PSP and SS:SP from the header.
        cli
        movw    %ds, %ax
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movw    %bx, %ss
        movl    $__stack_top, %esp
        sti
        cld
        movw    %ax, %si                        // the PSP, kept until BSS is zeroed
        // BSS is not cleared by DOS.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %si, dos_psp_segment
        addw    $0x10, %si                      // the image follows the 256-byte PSP
        movw    %si, dos_image_segment
        movw    %si, dos_payload_segment        // the payload segment comes first in the image
        movw    %si, %fs
        movw    $0xB800, %ax
        movw    %ax, %gs
        // Static constructors, if any.
        movl    $__init_array_start, %ebx
1:      cmpl    $__init_array_end, %ebx
        jae     2f
        calll   *(%ebx)
        addl    $4, %ebx
        jmp     1b
2:      calll   DosMain
        movw    $0x4C00, %ax                    // DosMain does not return; end cleanly if it does
        int     $0x21

// void pc::CallInterrupt(uint8_t number, RegisterBlock& registers)
//
// Raises INT number through the vector table (flags pushed, IF cleared, far call to the vector),
// which works for a number chosen at run time and for every vector alike.
// Block layout (words): ax 0, bx 2, cx 4, dx 6, bp 8, si 10, di 12, ds 14, es 16, flags 18.
        .text
        .globl _ZN2pc13CallInterruptEhRNS_13RegisterBlockE
_ZN2pc13CallInterruptEhRNS_13RegisterBlockE:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    12(%ebp), %esi                  // the register block (in DS)
        pushl   %esi
        movzbw  8(%ebp), %bx
        shlw    $2, %bx
        xorw    %ax, %ax
        movw    %ax, %es
        // An interrupt frame that returns to 3f, then the vector as the far target.
        pushfw
        pushw   %cs
        pushw   $3f
        pushl   %es:(%bx)
        movw    2(%si), %bx
        movw    4(%si), %cx
        movw    6(%si), %dx
        movw    12(%si), %di
        movw    16(%si), %es
        movw    0(%si), %ax
        movw    8(%si), %bp
        pushw   14(%si)
        pushw   10(%si)
        popw    %si
        popw    %ds
        cli
        lretw
3:      pushfw
        pushw   %ds
        pushw   %si
        pushw   %bp
        movw    %ss, %si
        movw    %si, %ds
        movw    %sp, %si
        movw    8(%si), %si                     // the saved block pointer
        movw    %ax, 0(%si)
        movw    %bx, 2(%si)
        movw    %cx, 4(%si)
        movw    %dx, 6(%si)
        movw    %di, 12(%si)
        movw    %es, 16(%si)
        popw    8(%si)
        popw    10(%si)
        popw    14(%si)
        popw    18(%si)
        popl    %esi
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        cld
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// Entry stubs of the program's interrupt handlers, 8 bytes apart. Stub n pushes n and joins the common entry,
// which saves the interrupted registers (all 32 bits), sets DS and ES to the program's segment,
// moves to a stack of its own when the interrupt came on a foreign stack (inside DOS or the
// BIOS), and calls dos_handlers[n] with a RegisterBlock of the interrupted registers. In that
// block si:di carry the interrupted CS:IP, the segment counted from the image's first segment:
// for a processor fault that is the faulting instruction. A handler that returns resumes the
// interrupted code with all its registers as they were.
        .globl dos_handler_stubs
        .balign 8
dos_handler_stubs:
        .irp n, 0, 1, 2, 3, 4, 5, 6, 7
        .balign 8
        pushw   $\n
        jmp     handler_common
        .endr

handler_common:
        pushw   %ds
        pushw   %es
        pushal
        // Frame from SP: edi 0, esi 4, ebp 8, esp 12, ebx 16, edx 20, ecx 24, eax 28, es 32,
        // ds 34, stub number 36, ip 38, cs 40, flags 42.
        movl    %esp, %ecx                      // the interrupted stack, all 32 bits
        movw    %ss, %dx
        movw    %cs, %ax
        movw    %ax, %ds
        cmpw    %ax, %dx
        je      4f
        movw    %ax, %ss
        movl    $dos_handler_stack_top, %esp
        jmp     5f
4:      movzwl  %sp, %esp
5:      pushw   %dx
        pushl   %ecx
        pushw   %fs
        pushw   %gs
        movw    dos_payload_segment, %ax
        movw    %ax, %fs
        movw    $0xB800, %ax
        movw    %ax, %gs
        movw    %dx, %es
        movw    %cx, %bx
        subw    $20, %sp
        movw    %sp, %di
        movw    %es:28(%bx), %ax
        movw    %ax, 0(%di)
        movw    %es:16(%bx), %ax
        movw    %ax, 2(%di)
        movw    %es:24(%bx), %ax
        movw    %ax, 4(%di)
        movw    %es:20(%bx), %ax
        movw    %ax, 6(%di)
        movw    %es:8(%bx), %ax
        movw    %ax, 8(%di)
        movw    %es:40(%bx), %ax
        subw    dos_image_segment, %ax
        movw    %ax, 10(%di)
        movw    %es:38(%bx), %ax
        movw    %ax, 12(%di)
        movw    %es:34(%bx), %ax
        movw    %ax, 14(%di)
        movw    %es:32(%bx), %ax
        movw    %ax, 16(%di)
        movw    %es:42(%bx), %ax
        movw    %ax, 18(%di)
        movzwl  %es:36(%bx), %ebx
        movw    %ds, %ax
        movw    %ax, %es
        cld
        movzwl  %di, %eax
        pushl   %eax
        calll   *dos_handlers(,%ebx,4)
        addw    $24, %sp
        popw    %gs
        popw    %fs
        popl    %ecx
        popw    %dx
        movw    %dx, %ss
        movl    %ecx, %esp
        popal
        popw    %es
        popw    %ds
        addw    $2, %sp
        iretw

        .bss
        .balign 16
        .space  1024
dos_handler_stack_top:
