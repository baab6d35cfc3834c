// LOWMEM.COM: runs _DVXRUN.COM with less than 64 KiB of memory for it, and
// ends with its exit status. DOS gives a .COM program the largest free
// block; this loader keeps for itself all but LEFT_PARAGRAPHS of that
// block before it starts the tool, so the tool gets a block big enough to
// load into and too small for its segment. The command tail is empty.

// 48 KiB: room for the tool's file, well short of the segment it needs.
#define LEFT_PARAGRAPHS 0x0c00
#define LOADER_NAME "LOWMEM"
#define LOADER_TAIL empty_tail
#include "exec_tool.inc"

        loader_start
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
        run_tool

empty_tail:
        .byte 0, 0x0d

        .section .bss.low_memory, "aw", @nobits
        .balign 2
stack:
        .space 512
stack_top:
