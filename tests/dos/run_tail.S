// RUNTAIL.COM: runs _DVXRUN.COM with the command tail held in _DVXTAIL.TXT,
// byte for byte, and ends with its exit status. (The DOSBox launcher copies
// the tool and this loader into the case directory under those names.)
//
// DOSBox's shell drops trailing blanks and takes <, >, | and quotes for
// itself, so a command line typed into a batch file does not always reach
// the program as written. This loader hands the tail to DOS directly
// (function 4Bh), the way a shell does: a count byte and up to 127 bytes
// (the launcher ends them with a carriage return when there is room). Standard input and output
// are passed on, so a redirection of RUNTAIL.COM holds for the tool.

        .code16
        .section .startup, "ax", @progbits
        .globl _start
_start:
        cld
        mov $stack_top, %sp
        // Give back what this program does not use, so that the tool gets
        // a segment of its own.
        mov $0x4a, %ah
        mov $0x200, %bx
        int $0x21
        jc fail

        mov $0x3d00, %ax
        mov $tail_name, %dx
        int $0x21
        jc fail
        mov %ax, %bx
        mov $0x3f, %ah
        mov $127, %cx
        mov $tail_bytes, %dx
        int $0x21
        jc fail
        mov %al, tail_count
        mov $0x3e, %ah
        int $0x21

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

tail_name:
        .asciz "_DVXTAIL.TXT"
program_name:
        .asciz "_DVXRUN.COM"
fail_text:
        .ascii "RUNTAIL: _DVXRUN.COM could not be run\r\n$"

        .balign 2
parameter_block:
        .word 0                 // the environment of this program
        .word tail_count
block_tail_segment:
        .word 0
        .word 0x5c
block_fcb1_segment:
        .word 0
        .word 0x6c
block_fcb2_segment:
        .word 0

        .section .bss.run_tail, "aw", @nobits
        .balign 2
saved_ss:
        .word 0
saved_sp:
        .word 0
tail_count:
        .byte 0
tail_bytes:
        .space 128
        .balign 2
stack:
        .space 512
stack_top:
