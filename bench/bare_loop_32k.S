// BARE32K.COM: the DOS benchmark's floor as a program written for speed
// would do the same work. It reads users.dvx 32 KiB per call of function
// 3Fh, looks at the records in place as BARELOOP.COM does (the six bytes
// at offset 22 against the first word of its command tail), and gathers
// the progress lines and the import lines in a buffer each, written 512
// bytes per call of function 40h, the rest at the end:
//
//   setuser CALL forward HOME            (CALL cut at its first "." or NUL)
//    User-Eintrag  INDEX / COUNT
//
// the same bytes dvxku writes for those records. Exit status 0, or 1 when
// a file cannot be opened or made.

#define BLOCK 0x8000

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
        mov %edx, records_left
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
        mov $console_buffer, %di
        mov %di, console_end
        mov $import_buffer, %di
        mov %di, import_end

next_block:
        mov $0x3f, %ah
        mov users_handle, %bx
        mov $BLOCK, %cx
        mov $block, %dx
        int $0x21
        jc done
        // Whole records of this block, no more than the count has left.
        shr $9, %ax
        jz done
        movzwl %ax, %eax
        cmp records_left, %eax
        jbe 11f
        mov records_left, %eax
11:     sub %eax, records_left
        mov %ax, block_records
        mov $block, %bx

next_record:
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
        lea 22(%bx), %si
        mov $address, %di
        mov $3, %cx
        repe cmpsw
        jne record_done

        // The progress line.
        mov console_end, %di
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
        mov $console_buffer, %dx
        mov $1, %bp
        call gather
        mov %di, console_end

        // The import line.
        mov import_end, %di
        mov $setuser, %si
        mov $setuser_length, %cx
        rep movsb
        mov %bx, %si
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
        mov $import_buffer, %dx
        mov $2, %bp
        call gather
        mov %di, import_end

record_done:
        add $512, %bx
        decw block_records
        jnz next_record
        cmpl $0, records_left
        jne next_block

done:
        mov console_end, %di
        mov $console_buffer, %dx
        mov $1, %bp
        call write_rest
        mov import_end, %di
        mov $import_buffer, %dx
        mov $2, %bp
        call write_rest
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

// The buffer at DX, filled up to DI, of output BP (1 the console, 2 the
// import file): once it holds 512 bytes they are written, and the rest is
// moved to its start; DI is then its end. Keeps BX.
gather:
        mov %di, %cx
        sub %dx, %cx
        cmp $512, %cx
        jb 1f
        push %bx
        push %cx
        call handle_of
        mov $512, %cx
        mov $0x40, %ah
        int $0x21
        pop %cx
        sub $512, %cx
        mov %dx, %di
        mov %dx, %si
        add $512, %si
        rep movsb
        pop %bx
1:      ret

// The buffer at DX, filled up to DI, written as it is, if anything is in it.
write_rest:
        mov %di, %cx
        sub %dx, %cx
        jz 1f
        call handle_of
        mov $0x40, %ah
        int $0x21
1:      ret

// BX: the handle of output BP.
handle_of:
        mov $1, %bx
        cmp $1, %bp
        je 1f
        mov import_handle, %bx
1:      ret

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
        .balign 4
records_left:
        .long 0
address_length:
        .word 0
users_handle:
        .word 0
import_handle:
        .word 0
block_records:
        .word 0
console_end:
        .word 0
import_end:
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
        .balign 16
block:
        .space BLOCK
console_buffer:
        .space 512 + 128
import_buffer:
        .space 512 + 128
