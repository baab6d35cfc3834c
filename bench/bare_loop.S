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

#include "bare_loop_parts.inc"

        bare_start
        bare_count_digits

next_record:
        mov $0x3f, %ah
        mov users_handle, %bx
        mov $512, %cx
        mov $record, %dx
        int $0x21
        jc done
        cmp $512, %ax
        jne done

        bare_next_index
        mov $record + 22, %si
        mov $address, %di
        mov $3, %cx
        repe cmpsw
        jne next_record

        // The progress line.
        mov $line, %di
        bare_progress_line
        mov $1, %bx
        call write_line

        // The import line.
        mov $line, %di
        mov $setuser, %si
        mov $setuser_length, %cx
        rep movsb
        mov $record, %si
        bare_import_rest
        mov import_handle, %bx
        call write_line
        jmp next_record

done:
        bare_close_and_end

// Writes line .. DI to handle BX.
write_line:
        mov %di, %cx
        mov $line, %dx
        sub %dx, %cx
        mov $0x40, %ah
        int $0x21
        ret

        bare_texts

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
