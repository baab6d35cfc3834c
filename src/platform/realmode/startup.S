// Where DOS enters DVXKU.COM: at offset 100h, with CS = DS = ES = SS = the
// program segment prefix and SP at the top of the segment.
//
// The tool needs a 386 with a coprocessor and the whole 64 KiB segment. Until
// the processor is known, only 8086 instructions are used, so that an older
// machine is told so instead of running into an instruction it lacks.

// The preprocessor knows "i386" as a macro; here it is the processor.
#undef i386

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
        .arch .387
        // A coprocessor answers fninit with a clear status word and its
        // default control word.
        fninit
        movw $0x5a5a, fpu_word
        fnstsw fpu_word
        cmpb $0, fpu_word
        jne unfit
        fnstcw fpu_word
        movw fpu_word, %ax
        and $0x103f, %ax
        cmp $0x003f, %ax
        jne unfit
        // Numbers are binary32: with the precision control at 24 bits every
        // x87 result is rounded as a float would be (the compiler cannot do
        // it for C++ on its own; -ffloat-store rounds what is stored).
        // Round to nearest, every exception masked.
        fldcw single_precision

        movl $0xfffc, %esp
        // DOS does not clear what lies past the file.
        mov $__bss_start, %di
        mov $__bss_end, %cx
        sub %di, %cx
        xor %al, %al
        rep stosb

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

unfit_text:
        .ascii "\r\n386 mit Koprozessor und 64 KB Speicher erforderlich\r\n\0"
        .balign 2
single_precision:
        .word 0x007f
        .size _start, . - _start

        .section .bss.startup, "aw", @nobits
        .balign 2
fpu_word:
        .word 0
