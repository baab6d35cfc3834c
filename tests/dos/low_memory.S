// LOWMEM.COM: runs _DVXRUN.COM with less than 64 KiB of memory for it, and
// ends with its exit status. DOS gives a .COM program the largest free
// block; this loader keeps for itself all but LEFT_PARAGRAPHS of that
// block before it starts the tool, so the tool gets a block big enough to
// load into and too small for its segment. The command tail is empty;
// standard input and output are passed on.

// 48 KiB: room for the tool's file, well short of the segment it needs.
#define LEFT_PARAGRAPHS 0x0c00

        .code16
        .section .startup, "ax", @progbits
        .globl _start
_start:
        cld
        mov $stack_top, %sp
        // Give back what this program does not use.
        mov $0x4a, %ah
        mov $0x100, %bx
        int $0x21
        jc fail
        // Asking for 1 MiB fails and tells the size of the largest block.
        mov $0x48, %ah
        mov $0xffff, %bx
        int $0x21
        sub $LEFT_PARAGRAPHS, %bx
        jbe fail
        mov $0x48, %ah
        int $0x21
        jc fail

        mov %cs, %ax
        mov %ax, block_tail_segment
        mov %ax, block_fcb1_segment
        mov %ax, block_fcb2_segment
        mov %ss, saved_ss
        mov %sp, saved_sp
        mov $0x4b00, %ax
        mov $program_name, %dx
        mov $parameter_block, %bx
        int $0x21
        // DOS 2 keeps no register across function 4Bh but CS and IP.
        cli
        mov %cs:saved_ss, %ss
        mov %cs:saved_sp, %sp
        sti
        push %cs
        pop %ds
        push %cs
        pop %es
        jc fail
        mov $0x4d, %ah
        int $0x21
        mov $0x4c, %ah
        int $0x21

fail:
        mov $fail_text, %dx
        mov $0x09, %ah
        int $0x21
        mov $0x4cff, %ax
        int $0x21

program_name:
        .asciz "_DVXRUN.COM"
fail_text:
        .ascii "LOWMEM: _DVXRUN.COM could not be run\r\n$"
empty_tail:
        .byte 0, 0x0d

        .balign 2
parameter_block:
        .word 0                 // the environment of this program
        .word empty_tail
block_tail_segment:
        .word 0
        .word 0x5c
block_fcb1_segment:
        .word 0
        .word 0x6c
block_fcb2_segment:
        .word 0

        .section .bss.low_memory, "aw", @nobits
        .balign 2
saved_ss:
        .word 0
saved_sp:
        .word 0
stack:
        .space 512
stack_top:
