// The far block: memory past DVXKU.COM's segment, taken by the start-up
// code. users.dvx is read into its first 60 KiB, 120 records a call, and a
// standard output that is a file gathers its bytes in the 4 KiB behind
// them, which make the rest of a segment.
#pragma once

#define DVX_FAR_READ_BYTES 0xF000
#define DVX_FAR_CONSOLE_BYTES 0x1000
#define DVX_FAR_BLOCK_PARAGRAPHS ((DVX_FAR_READ_BYTES + DVX_FAR_CONSOLE_BYTES) / 16)
