// BARELOOP.COM: the DOS benchmark's floor, the work of a run and nothing
// more. It opens users.dvx and dvxku.imp, reads each 512-byte record with
// one call of function 3Fh, compares the six bytes at offset 22 with the
// first word of its command tail (padded with NUL bytes to six), and for
// each match writes the import line to dvxku.imp and the progress line to
// the standard output, each with one call of function 40h:
//
//   setuser CALL forward HOME            (CALL cut at its first "." or NUL)
//    User-Eintrag  INDEX / COUNT
//
// the same bytes dvxku writes for those records. The record index is kept
// as decimal digits and counted up in place; the count is turned into
// digits once. Exit status 0, or 1 when a file cannot be opened or made.

        .code16
        .section .startup, "ax", @progbits
        .globl _start
_start:
        cld
        // The address: the first word of the command tail, at most six bytes.
        mov $0x81, %si
1:      lodsb
        cmp $' ', %al
        je 1b
        cmp $'\t', %al
        je 1b
        dec %si
        mov $address, %di
        mov $6, %cx
2:      lodsb
        cmp $'\r', %al
        je 3f
        cmp $' ', %al
        je 3f
        stosb
        loop 2b
3:      mov %di, %ax
        sub $address, %ax
        mov %ax, address_length

        mov $0x3d00, %ax
        mov $users_name, %dx
        int $0x21
        jc fail
        mov %ax, users_handle
        mov $0x3c, %ah
        xor %cx, %cx
        mov $import_name, %dx
        int $0x21
        jc fail
        mov %ax, import_handle

        // The record count, whole records only: the length over 512.
        mov $0x4202, %ax
        mov users_handle, %bx
        xor %cx, %cx
        xor %dx, %dx
        int $0x21
        shl $16, %edx
        mov %ax, %dx
        shr $9, %edx
        push %edx
        mov $0x4200, %ax
        mov users_handle, %bx
        xor %cx, %cx
        xor %dx, %dx
        int $0x21
        pop %eax
        // Its digits, from the last one back.
        mov $count_digits_end, %di
        mov $10, %ecx
4:      xor %edx, %edx
        div %ecx
        add $'0', %dl
        dec %di
        mov %dl, (%di)
        test %eax, %eax
        jnz 4b
        mov %di, count_digits

next_record:
        mov $0x3f, %ah
        mov users_handle, %bx
        mov $512, %cx
        mov $record, %dx
        int $0x21
        jc done
        cmp $512, %ax
        jne done

        // One more to the index digits: nines become zeros, then one digit
        // goes up, or a new "1" goes in front.
        mov $index_digits_end - 1, %di
5:      cmp index_digits, %di
        jb 6f
        cmpb $'9', (%di)
        jne 7f
        movb $'0', (%di)
        dec %di
        jmp 5b
6:      movb $'1', (%di)
        mov %di, index_digits
        jmp 8f
7:      incb (%di)
8:
        mov $record + 22, %si
        mov $address, %di
        mov $3, %cx
        repe cmpsw
        jne next_record

        // The progress line.
        mov $line, %di
        mov $progress_head, %si
        mov $progress_head_length, %cx
        rep movsb
        mov index_digits, %si
        mov $index_digits_end, %cx
        sub %si, %cx
        rep movsb
        mov $progress_middle, %si
        mov $progress_middle_length, %cx
        rep movsb
        mov count_digits, %si
        mov $count_digits_end, %cx
        sub %si, %cx
        rep movsb
        mov $progress_tail, %si
        mov $progress_tail_length, %cx
        rep movsb
        mov $1, %bx
        call write_line

        // The import line.
        mov $line, %di
        mov $setuser, %si
        mov $setuser_length, %cx
        rep movsb
        mov $record, %si
        movsb
        mov $5, %cx
9:      mov (%si), %al
        test %al, %al
        jz 10f
        cmp $'.', %al
        je 10f
        movsb
        loop 9b
10:     mov $forward, %si
        mov $forward_length, %cx
        rep movsb
        mov $address, %si
        mov address_length, %cx
        rep movsb
        movw $0x0a0d, (%di)
        add $2, %di
        mov import_handle, %bx
        call write_line
        jmp next_record

done:
        mov $0x3e, %ah
        mov import_handle, %bx
        int $0x21
        mov $0x3e, %ah
        mov users_handle, %bx
        int $0x21
        mov $0x4c00, %ax
        int $0x21

fail:
        mov $0x4c01, %ax
        int $0x21

// Writes line .. DI to handle BX.
write_line:
        mov %di, %cx
        mov $line, %dx
        sub %dx, %cx
        mov $0x40, %ah
        int $0x21
        ret

        .section .rodata, "a", @progbits
users_name:
        .asciz "USERS.DVX"
import_name:
        .asciz "DVXKU.IMP"
progress_head:
        .ascii " User-Eintrag  "
        .set progress_head_length, . - progress_head
progress_middle:
        .ascii " / "
        .set progress_middle_length, . - progress_middle
progress_tail:
        .ascii "     \r\n"
        .set progress_tail_length, . - progress_tail
setuser:
        .ascii "setuser "
        .set setuser_length, . - setuser
forward:
        .ascii " forward "
        .set forward_length, . - forward

        .section .data, "aw", @progbits
address:
        .byte 0, 0, 0, 0, 0, 0
        .balign 2
address_length:
        .word 0
users_handle:
        .word 0
import_handle:
        .word 0
index_digits:
        .word index_digits_end - 1
count_digits:
        .word count_digits_end
index_space:
        .ascii "000000000"
index_digits_end:
        .ascii "0000000000"
count_digits_end:

        .section .bss, "aw", @nobits
record:
        .space 512
line:
        .space 128
