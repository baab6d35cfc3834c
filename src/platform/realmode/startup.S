// Where DOS enters DVXKU.COM: at offset 100h, with CS = DS = ES = SS = the
// program segment prefix and SP at the top of the segment.
//
// The tool needs a 386 and the whole 64 KiB segment; a coprocessor it does
// not need, for it computes its numbers in software. Until the processor is
// known, only 8086 instructions are used, so that an older machine is told
// so instead of running into an instruction it lacks.

// The preprocessor knows "i386" as a macro; here it is the processor.
#undef i386

#include "far_block.h"

        .code16
        .section .startup, "ax", @progbits
        .globl _start
        .type _start, @function
_start:
        .arch i8086
        cld
        // The 8086 and 80186 keep flag bits 12 to 15 set; the 80286 keeps
        // 12 to 14 clear in real mode; the 386 lets them be set.
        pushf
        pop %bx
        mov %bx, %ax
        and $0x0fff, %ax
        push %ax
        popf
        pushf
        pop %ax
        and $0xf000, %ax
        cmp $0xf000, %ax
        je unfit
        mov %bx, %ax
        or $0x7000, %ax
        push %ax
        popf
        pushf
        pop %ax
        push %bx
        popf
        test $0x7000, %ax
        jz unfit

        // The whole segment: the word at offset 2 of the program segment
        // prefix is the first paragraph past the memory DOS gave us.
        mov dvx_psp+2, %ax
        mov %cs, %dx
        sub %dx, %ax
        cmp $0x1000, %ax
        jb unfit

        .arch i386
        movl $0xfffc, %esp
        // DOS does not clear what lies past the file.
        mov $__bss_start, %di
        mov $__bss_end, %cx
        sub %di, %cx
        xor %al, %al
        rep stosb

        // DOS gave the program all the memory it had: what lies past the
        // segment goes back, and a block of its own is asked for, where
        // users.dvx is read in large pieces. Without it the tool reads into
        // its segment, as it would anyway. DOS 1 (AL = 0) has neither call,
        // and the tool tells it so later.
        mov $0x30, %ah
        int $0x21
        cmp $2, %al
        jb 5f
        mov $0x4a, %ah
        mov $0x1000, %bx
        int $0x21
        jc 5f
        mov $0x48, %ah
        mov $DVX_FAR_BLOCK_PARAGRAPHS, %bx
        int $0x21
        jc 5f
        mov %ax, dvx_far_segment
5:
        // Constructors of the tool's objects.
        movl $__init_array_start, %esi
1:      cmpl $__init_array_end, %esi
        jae 2f
        pushl %esi
        calll *(%esi)
        popl %esi
        addl $4, %esi
        jmp 1b
2:      calll dvx_main

unfit:
        .arch i8086
        mov $unfit_text, %si
3:      lodsb
        test %al, %al
        jz 4f
        mov %al, %dl
        mov $0x06, %ah
        int $0x21
        jmp 3b
4:      mov $0x4c01, %ax
        int $0x21
        // DOS 1 has no function 4Ch.
        int $0x20

        .size _start, . - _start

        .section .bss.startup, "aw", @nobits
        .balign 2
        .globl dvx_far_segment
dvx_far_segment:
        .word 0

        // Apart from the code, so that a disassembly of the code meets no data.
        .section .rodata.startup, "a", @progbits
unfit_text:
        .ascii "\r\n386 und 64 KB Speicher erforderlich\r\n\0"
