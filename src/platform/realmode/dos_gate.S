// The tool's one door to interrupt 21h, and its interrupt 24h handler.
//
// The C++ side is 32-bit code run in a 16-bit segment (g++ -m16): calls push
// four-byte return addresses and keep EBX, ESI, EDI and EBP, the first
// three arguments come in EAX, EDX and ECX (-mregparm=3), and the code
// relies on the upper half of ESP being zero and on DS = ES = SS = CS.

        .code16

        .section .text.dvx_int21, "ax", @progbits
        .globl dvx_int21
        .type dvx_int21, @function
// void dvx_int21(DosRegisters* r): ax bx cx dx si di ds es flags at 0..16.
dvx_int21:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl %eax, %ebp
        pushl %ebp
        // Where a critical error that cannot answer "fail" comes back to.
        movl %esp, dvx_resume_esp
        movw 0(%ebp), %ax
        movw 2(%ebp), %bx
        movw 4(%ebp), %cx
        movw 6(%ebp), %dx
        movw 8(%ebp), %si
        movw 10(%ebp), %di
        movw 12(%ebp), %ds
        int $0x21
        movzwl %sp, %esp
        popl %ebp
        movw %ax, 0(%ebp)
        movw %bx, 2(%ebp)
        movw %cx, 4(%ebp)
        movw %dx, 6(%ebp)
        movw %si, 8(%ebp)
        movw %di, 10(%ebp)
        movw %es, 14(%ebp)
        pushfw
        popw 16(%ebp)
gate_return:
        movw %cs, %ax
        movw %ax, %ds
        movw %ax, %es
        cld
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        retl
        .size dvx_int21, . - dvx_int21

        .section .text.dvx_critical_handler, "ax", @progbits
        .globl dvx_critical_handler
        .type dvx_critical_handler, @function
// Entered by DOS on its own stack: AH holds the kind of failure (bit 7 set:
// not a disk; bit 3 set: "fail" allowed), DI the error code, BP:SI the
// failing device's header. Never asks the user and never retries.
dvx_critical_handler:
        pushw %ds
        pushw %cs
        popw %ds
        cmpb $0, dvx_critical_ignore
        je 1f
        // The disk reset after a write-protected disk must not stop again.
        popw %ds
        movb $0, %al
        iret
1:
        pushw %bx
        pushw %es
        movw %di, %bx
        movb %bl, dvx_critical_code
        movb %ah, dvx_critical_ah
        movw %bp, %es
        movw %es:4(%si), %bx
        movw %bx, dvx_critical_attribute
        movb $0, dvx_critical_extended
        cmpb $3, dvx_dos_major
        jb 2f
        // Function 59h may be called from here; it changes most registers.
        pushaw
        pushw %ds
        movb $0x59, %ah
        xorw %bx, %bx
        int $0x21
        movb %al, %cs:dvx_critical_extended
        popw %ds
        popaw
2:
        movb $1, dvx_critical_pending
        // "Fail" exists from DOS 3.10 on, and only where DOS allows it for
        // this call; anything else leaves DOS through the jump point.
        cmpb $3, dvx_dos_major
        ja 3f
        jb critical_unwind
        cmpb $10, dvx_dos_minor
        jb critical_unwind
3:
        testb $0x08, %ah
        jz critical_unwind
        popw %es
        popw %bx
        popw %ds
        movb $3, %al
        iret

// Leaves the handler and the interrupted call for good: the tool's stack
// back at the frame of dvx_int21, interrupts on, then function 30h, a call
// above 0Ch, which makes DOS drop the state of the abandoned call.
critical_unwind:
        cli
        movw %cs, %ax
        movw %ax, %ss
        movw %ax, %ds
        movl dvx_resume_esp, %esp
        sti
        movb $0x30, %ah
        int $0x21
        movzwl %sp, %esp
        popl %ebp
        jmp gate_return
        .size dvx_critical_handler, . - dvx_critical_handler

        .section .text.dvx_exit, "ax", @progbits
        .globl dvx_exit
        .type dvx_exit, @function
// [[noreturn]] void dvx_exit(uint8_t status), the status in AL.
dvx_exit:
        movb $0x4c, %ah
        int $0x21
        // DOS 1 has no function 4Ch and comes back: leave through the
        // program segment prefix, which is where CS points.
        int $0x20
        .size dvx_exit, . - dvx_exit

        .section .bss.dvx_gate, "aw", @nobits
        .balign 4
dvx_resume_esp:
        .long 0
        .globl dvx_critical_attribute
dvx_critical_attribute:
        .word 0
        .globl dvx_critical_pending
dvx_critical_pending:
        .byte 0
        .globl dvx_critical_code
dvx_critical_code:
        .byte 0
        .globl dvx_critical_ah
dvx_critical_ah:
        .byte 0
        .globl dvx_critical_extended
dvx_critical_extended:
        .byte 0
        .globl dvx_critical_ignore
dvx_critical_ignore:
        .byte 0
        .globl dvx_dos_major
dvx_dos_major:
        .byte 0
        .globl dvx_dos_minor
dvx_dos_minor:
        .byte 0
