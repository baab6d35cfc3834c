// Code page 437, the tool's own characters, for destinations that read
// another character set: a terminal whose locale is UTF-8 (the POSIX
// build), a Windows console (wide characters), and standard error where the
// locale has no UTF-8 (plain ASCII). Files, pipes and DOS get the code
// page 437 bytes as they are; nothing here changes what a caller reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dvx {

// The character a DOS screen shows for a byte of code page 437, as a
// Unicode code point. BEL, BS, TAB, LF and CR act on a DOS screen rather
// than show, and stay themselves; every other byte below 0x20, and 0x7F,
// shows the picture DOS draws for it (0x01 the smiling face, 0x1B an
// arrow), so that no byte of a mailbox file can steer the terminal. NUL
// shows as the blank it is on a DOS screen.
char16_t screen_character(uint8_t byte);

// The same characters in UTF-8, and in UTF-16 for a Windows console.
std::string screen_utf8(const uint8_t* bytes, size_t count);
std::u16string screen_utf16(const uint8_t* bytes, size_t count);

// Plain ASCII for a reader whose locale has no letters beyond it: the
// German letters spelled as German does without them (ae, oe, ue, Ae, Oe,
// Ue, ss), any other byte above 0x7E or control but TAB, LF and CR as "?".
std::string plain_ascii(const uint8_t* bytes, size_t count);

// The same for a terminal whose locale is not UTF-8: its character set may
// be ASCII alone (the C locale), or one whose bytes 0x80 to 0x9F steer the
// terminal, where code page 437 keeps its German letters. BEL and BS act
// as on a DOS screen too, NUL shows as its blank; no other control byte
// reaches the terminal.
std::string screen_ascii(const uint8_t* bytes, size_t count);

// Whether the locale's character set is UTF-8, from LC_ALL, LC_CTYPE and
// LANG (null when unset) as setlocale takes them: the first that is set
// and not empty names the locale, and its code set (after the ".", before
// any "@") says, in any letter case, with or without the "-". "C",
// "POSIX" and a name without a code set are not UTF-8. The name is taken
// at its word: whether that locale is installed does not change what the
// terminal shows.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace dvx
