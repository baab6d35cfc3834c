// TIGHTMEM.COM and READSPY.COM: run _DVXRUN.COM with an empty command tail,
// watching its calls of interrupt 21h, and end with its exit status. When
// the tool has ended, one line follows its output on the standard output:
//
//   READSPY: largest read N
//
// N being the largest count that any call of function 3Fh asked for.
//
// TIGHTMEM.COM (TIGHT_PARAGRAPHS defined) first takes every block of memory
// DOS has, then gives back the top TIGHT_PARAGRAPHS of the largest one: the
// tool is loaded there, room for its 64 KiB segment and not for another
// block of its size. READSPY.COM leaves the memory as it finds it.

#define LOADER_NAME "READSPY"
#define LOADER_TAIL empty_tail
#define LOADER_AFTER_TOOL report
#include "exec_tool.inc"

        loader_start
        // Give back what this program does not use.
        mov $0x4a, %ah
        mov $0x100, %bx
        int $0x21
        jc fail
#ifdef TIGHT_PARAGRAPHS
        // Every block, the largest first: asking for 1 MiB fails and tells
        // the size of the largest one left.
        xor %bp, %bp
1:      mov $0x48, %ah
        mov $0xffff, %bx
        int $0x21
        cmp $0x10, %bx
        jb 2f
        mov %bx, %si
        mov $0x48, %ah
        int $0x21
        jc 2f
        test %bp, %bp
        jnz 1b
        mov %ax, %bp
        mov %si, %di
        jmp 1b
2:      test %bp, %bp
        jz fail
        // The top of the largest block back to DOS, for the tool.
        sub $TIGHT_PARAGRAPHS, %di
        jbe fail
        mov %bp, %es
        mov %di, %bx
        mov $0x4a, %ah
        int $0x21
        push %cs
        pop %es
        jc fail
#endif
        // Interrupt 21h through spy_int21 while the tool runs.
        mov $0x3521, %ax
        int $0x21
        mov %bx, kept_int21
        mov %es, kept_int21 + 2
        push %cs
        pop %es
        mov $0x2521, %ax
        mov $spy_int21, %dx
        int $0x21
        run_tool

// Interrupt 21h back as it was, then the line.
report:
        push %ds
        lds kept_int21, %dx
        mov $0x2521, %ax
        int $0x21
        pop %ds
        mov largest_read, %ax
        mov $digits_end, %di
        mov $10, %cx
3:      xor %dx, %dx
        div %cx
        add $'0', %dl
        dec %di
        mov %dl, (%di)
        test %ax, %ax
        jnz 3b
        mov $report_text, %dx
        mov $0x09, %ah
        int $0x21
        mov %di, %dx
        int $0x21
        ret

spy_int21:
        cmpb $0x3f, %ah
        jne 4f
        cmp %cs:largest_read, %cx
        jbe 4f
        mov %cx, %cs:largest_read
4:      ljmp *%cs:kept_int21

empty_tail:
        .byte 0, 0x0d
report_text:
        .ascii "READSPY: largest read $"
digits:
        .ascii "00000"
digits_end:
        .ascii "\r\n$"

        .section .bss.read_spy, "aw", @nobits
        .balign 2
kept_int21:
        .word 0, 0
largest_read:
        .word 0
stack:
        .space 512
stack_top:
