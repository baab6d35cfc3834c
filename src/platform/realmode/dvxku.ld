/* DVXKU.COM: one 64 KiB segment, loaded at offset 100h after the program
   segment prefix. The file holds code and initialised data; behind it lie
   the zeroed data, the text space and, at the top, the stack. The build
   links an ELF with this script (--oformat) and makes the .COM its image,
   so that unused functions are dropped; linked on its own, the script
   writes the .COM directly. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Room kept for the stack below the top of the segment: STACK_RESERVE,
   handed in by the build from realmode_stack_bytes of the config header. */
ASSERT(DEFINED(STACK_RESERVE), "DVXKU.COM: link with --defsym STACK_RESERVE=...")

SECTIONS
{
  dvx_psp = 0;
  . = 0x100;
  .text : {
    KEEP(*(.startup))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : {
    *(.data .data.*)
  }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  /* Whatever is left of the segment below the stack is the text space. */
  dvx_text_space = ALIGN(4);
  dvx_text_space_end = 0x10000 - STACK_RESERVE;
  ASSERT(dvx_text_space_end - dvx_text_space >= 0x4000,
         "DVXKU.COM: less than 16 KiB left for the text space")

  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .comment .note .note.*)
    *(.fini_array .fini_array.*)
  }
}
