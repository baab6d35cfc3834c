// RUNTAIL.COM: runs _DVXRUN.COM with the command tail held in _DVXTAIL.TXT,
// byte for byte, and ends with its exit status. (The DOSBox launcher copies
// the tool and this loader into the case directory under those names.)
//
// DOSBox's shell drops trailing blanks and takes <, >, | and quotes for
// itself, so a command line typed into a batch file does not always reach
// the program as written. This loader hands the tail to DOS directly
// (function 4Bh), the way a shell does: a count byte and up to 127 bytes
// (the launcher ends them with a carriage return when there is room).
#define LOADER_NAME "RUNTAIL"
#define LOADER_TAIL tail_count
#include "exec_tool.inc"

        loader_start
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
        run_tool

tail_name:
        .asciz "_DVXTAIL.TXT"

        .section .bss.run_tail, "aw", @nobits
tail_count:
        .byte 0
tail_bytes:
        .space 128
        .balign 2
stack:
        .space 512
stack_top:
