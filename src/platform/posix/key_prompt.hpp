// The key prompt on a terminal: one key, without echo, keys typed before it
// thrown away, and the terminal's modes given back whatever ends or stops
// the process meanwhile.
#pragma once

namespace dvx {

// Waits for one key on the terminal `input_fd`; returns at once when it is
// no terminal.
void wait_for_key_on_terminal(int input_fd);

}  // namespace dvx
