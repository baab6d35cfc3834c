// A stand-in for the part of DOS that raises critical errors, which DOSBox
// never does. Hooked into interrupt 21h, it passes every call on to DOS
// except the one function it is armed for: that call it answers the way
// DOS does after a failing device, by calling interrupt 24h on a stack of
// its own with AH, DI and BP:SI set up, and then, if the handler returns,
// by failing the call with CF set and AX = 53h. It also answers function
// 59h with an extended error of the test's choice, and keeps the AL of the
// last function 3Dh (access code and sharing bits).
//
// While fake_console_device is set, it plays the standard output itself:
// function 44h (AL = 00h, 01h) on handle 1 gives and takes the device
// information word fake_console_info (a set is counted, and taken only
// unless fake_console_cooked_only is set, where the bit of raw mode stays
// clear), and functions 06h and 40h on handle 1 take their bytes and write
// nothing. Calls of 40h on handle 1 are counted in fake_console_runs,
// calls of 42h in fake_seek_calls, and the largest count that a call of 3Fh
// asked for is kept in fake_largest_read.

        .code16

        .section .text.fake_int21, "ax", @progbits
        .globl fake_int21
fake_int21:
        cmpb $0x06, %ah
        jne 1f
        incw %cs:fake_console_calls
1:
        cmpb $0x42, %ah
        jne 10f
        incw %cs:fake_seek_calls
10:
        cmpb $0x3F, %ah
        jne 11f
        cmpw %cs:fake_largest_read, %cx
        jbe 11f
        movw %cx, %cs:fake_largest_read
11:
        cmpb $0x40, %ah
        jne 6f
        cmpw $1, %bx
        jne 6f
        incw %cs:fake_console_runs
6:
        cmpb $0x3D, %ah
        jne 5f
        movb %al, %cs:fake_open_al
5:
        cmpb $0x59, %ah
        jne 2f
        cmpb $0, %cs:fake_extended_armed
        je 2f
        movw %cs:fake_extended, %ax
        iret
2:
        cmpb $0, %cs:fake_armed
        je console
        cmpb %cs:fake_function, %ah
        jne console
        movb $0, %cs:fake_armed
        movw %ss, %cs:caller_ss
        movw %sp, %cs:caller_sp
        // DOS runs the handler on a stack of its own.
        pushw %cs
        popw %ss
        movw $fake_stack_top, %sp
        movw %cs, %bp
        movw $fake_device_header, %si
        movw %cs:fake_code, %di
        movb %cs:fake_ah, %ah
        movb $0, %al
        movw $0x1111, %bx
        movw $0x2222, %cx
        movw $0x3333, %dx
        int $0x24
        movb $1, %cs:fake_returned
        movb %al, %cs:fake_answer
        // The handler must hand back every register but AL.
        movb $1, %cs:fake_registers_kept
        movw %cs, %ax
        cmpw %ax, %bp
        jne 3f
        cmpw $fake_device_header, %si
        jne 3f
        cmpw %cs:fake_code, %di
        jne 3f
        cmpw $0x1111, %bx
        jne 3f
        cmpw $0x2222, %cx
        jne 3f
        cmpw $0x3333, %dx
        jne 3f
        jmp 4f
3:      movb $0, %cs:fake_registers_kept
4:
        movw %cs:caller_ss, %ss
        movw %cs:caller_sp, %sp
        // The failed call: CF set in the flags that IRET takes back.
        movw %sp, %bp
        orw $1, 4(%bp)
        movw $0x53, %ax
        iret
console:
        cmpb $0, %cs:fake_console_device
        je chain
        cmpb $0x06, %ah
        je 8f
        cmpw $1, %bx
        jne chain
        cmpb $0x40, %ah
        jne 7f
        movw %cx, %ax
        jmp 8f
7:      cmpw $0x4400, %ax
        jne 9f
        movw %cs:fake_console_info, %dx
        jmp 8f
9:      cmpw $0x4401, %ax
        jne chain
        incw %cs:fake_console_sets
        cmpb $0, %cs:fake_console_cooked_only
        jne 8f
        movb %dl, %cs:fake_console_info
8:
        // Done: CF clear in the flags that IRET takes back.
        pushw %bp
        movw %sp, %bp
        andw $0xFFFE, 6(%bp)
        popw %bp
        iret
chain:
        ljmp *%cs:fake_kept_int21

        .section .bss.fake_int21, "aw", @nobits
        .balign 4
        .globl fake_kept_int21
fake_kept_int21:
        .long 0
caller_ss:
        .word 0
caller_sp:
        .word 0
        .globl fake_code, fake_extended, fake_console_calls
fake_code:
        .word 0
fake_extended:
        .word 0
fake_console_calls:
        .word 0
        .globl fake_console_runs, fake_console_sets, fake_console_info
fake_console_runs:
        .word 0
        .globl fake_seek_calls, fake_largest_read
fake_seek_calls:
        .word 0
fake_largest_read:
        .word 0
fake_console_sets:
        .word 0
fake_console_info:
        .word 0
        .globl fake_console_device, fake_console_cooked_only
fake_console_device:
        .byte 0
fake_console_cooked_only:
        .byte 0
        .globl fake_open_al
fake_open_al:
        .byte 0
        .globl fake_armed, fake_function, fake_ah, fake_extended_armed
        .globl fake_returned, fake_answer, fake_registers_kept
fake_armed:
        .byte 0
fake_function:
        .byte 0
fake_ah:
        .byte 0
fake_extended_armed:
        .byte 0
fake_returned:
        .byte 0
fake_answer:
        .byte 0
fake_registers_kept:
        .byte 0
        .balign 2
        .globl fake_device_header
fake_device_header:
        .space 18
fake_stack:
        .space 512
fake_stack_top:
