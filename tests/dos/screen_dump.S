// SCRDUMP.COM: writes the text on the screen to \SCREEN.TXT on the current
// drive: the 25 rows of 80 characters of the colour text mode DOSBox shows
// (B800:0000, a character and its attribute a cell), CR LF after each row,
// the characters as code page 437 bytes. The DOS lane runs it after a batch
// file whose output no redirection can catch. Ends with status 0, or 255
// when the file cannot be written.
#define ROWS 25
#define COLUMNS 80

        .code16
        .section .startup, "ax", @progbits
        .globl _start
_start:
        cld
        mov $stack_top, %sp
        push %ds
        mov $0xb800, %ax
        mov %ax, %ds
        xor %si, %si
        mov $buffer, %di
        mov $ROWS, %dx
1:      mov $COLUMNS, %cx
2:      lodsw
        stosb
        loop 2b
        mov $0x0a0d, %ax
        stosw
        dec %dx
        jnz 1b
        pop %ds
        mov $0x3c, %ah
        xor %cx, %cx
        mov $file_name, %dx
        int $0x21
        jc fail
        mov %ax, %bx
        mov $0x40, %ah
        mov $ROWS * (COLUMNS + 2), %cx
        mov $buffer, %dx
        int $0x21
        jc fail
        mov $0x3e, %ah
        int $0x21
        mov $0x4c00, %ax
        int $0x21
fail:
        mov $0x4cff, %ax
        int $0x21

file_name:
        .asciz "\\SCREEN.TXT"

        .section .bss.screen_dump, "aw", @nobits
buffer:
        .space ROWS * (COLUMNS + 2)
        .balign 2
stack:
        .space 256
stack_top:
