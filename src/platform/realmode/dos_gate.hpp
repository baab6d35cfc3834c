// The assembly side of the real-mode platform: the one place where the tool
// calls interrupt 21h, the interrupt 24h handler, the start-up code, and
// what they share.
#pragma once

#include <stdint.h>

extern "C" {

// Registers handed to interrupt 21h and read back after it. DS is loaded
// from `ds` for the call; ES is only read back (function 35h).
struct DosRegisters {
  uint16_t ax;
  uint16_t bx;
  uint16_t cx;
  uint16_t dx;
  uint16_t si;
  uint16_t di;
  uint16_t ds;
  uint16_t es;
  uint16_t flags;
};

// Makes the call. When a critical error unwinds it on a DOS without "fail",
// it comes back here all the same, with `dvx_critical_pending` set and the
// registers as they were handed in.
void dvx_int21(DosRegisters* registers);

// The interrupt 24h handler; its address goes into the vector.
void dvx_critical_handler();

// Ends the process with function 4Ch; on a DOS that has no 4Ch it leaves
// through the program segment prefix instead.
[[noreturn]] void dvx_exit(uint8_t status);

// Set by the handler: a critical error met the last call.
extern volatile uint8_t dvx_critical_pending;
// What the handler saw: the error code (DI low byte), AH on entry, the
// attribute word of the failing device's header, and the extended error
// (DOS 3 and later, else 0).
extern volatile uint8_t dvx_critical_code;
extern volatile uint8_t dvx_critical_ah;
extern volatile uint16_t dvx_critical_attribute;
extern volatile uint8_t dvx_critical_extended;
// While set, the handler answers "ignore" at once (the disk reset).
extern volatile uint8_t dvx_critical_ignore;
// The DOS version as function 30h gave it; the handler decides by it.
extern volatile uint8_t dvx_dos_major;
extern volatile uint8_t dvx_dos_minor;

// The segment of the far block (far_block.h), 0 where DOS had none to give.
extern uint16_t dvx_far_segment;

// The program segment prefix: the first 256 bytes of the segment.
extern uint8_t dvx_psp[256];
// The text space: what the segment has left between the data and the stack.
extern uint8_t dvx_text_space[];
extern uint8_t dvx_text_space_end[];
}
