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

#include "bare_loop_parts.inc"

#define BLOCK 0x8000

        bare_start
        mov %edx, records_left
        bare_count_digits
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
        bare_next_index
        lea 22(%bx), %si
        mov $address, %di
        mov $3, %cx
        repe cmpsw
        jne record_done

        // The progress line.
        mov console_end, %di
        bare_progress_line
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
        bare_import_rest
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
        bare_close_and_end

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

        bare_texts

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
