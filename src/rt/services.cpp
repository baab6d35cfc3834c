#include "services.hpp"

#include "dvxku_config.hpp"

namespace dvx {

namespace {

struct Frame {
  Dos* dos = nullptr;
  DosVersion version{};
  bool input_redirected = true;
  bool output_redirected = true;
  bool kept_break = false;
  bool break_taken = false;
  bool critical_errors_taken = false;
  bool startup_failed = false;
  uint8_t last_error = 0;
  uint8_t end_status = 0;      // the status of an end without a failure
  uint16_t reported_step = 0;  // the step of the last report, while last_error is set
  EndAction end_actions[config::max_end_actions] = {};
  int end_action_count = 0;
};
Frame frame;

constexpr char prompt_text[] =
    "Beliebige Taste zum Fortsetzen dr\x81"
    "cken";
constexpr char module_name[] = "DVXKU   ";  // always eight bytes

void put(const char* s) {
  while (*s != 0) frame.dos->console_byte(static_cast<uint8_t>(*s++));
}

void put_line_end() {
  put("\r\n");
}

void put_hex4(uint16_t value) {
  constexpr char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) {
    frame.dos->console_byte(static_cast<uint8_t>(digits[(value >> shift) & 0xF]));
  }
}

void write_report(uint8_t number) {
  put_line_end();
  put(error_text(number));
  put(" in ");
  put("Modul ");
  put(module_name);
  put(" an Adresse ");
  put_hex4(logic_segment);
  put(":");
  put_hex4(marked_step);
  put_line_end();
  frame.dos->report_written(number, marked_step);
}

// Standard input or output counts as redirected unless it is the console.
bool redirected(uint16_t info) {
  if ((info & device_bits::is_device) == 0) return true;
  return (info & (device_bits::console_input | device_bits::console_output)) == 0;
}

// A short pause before the key is awaited, so that a key still bouncing from
// the run is not taken as the answer.
void pause_a_moment() {
  volatile uint32_t steps = 200u * 1000u;
  while (steps != 0) steps = steps - 1;
}

void prompt_for_key() {
  put_line_end();
  put(prompt_text);
  pause_a_moment();
  frame.dos->wait_for_key();
  put_line_end();
}

}  // namespace

uint16_t marked_step = 0;

void start_services(Dos& dos) {
  frame = Frame{};
  marked_step = 0;
  frame.dos = &dos;

  frame.version = dos.version();
  if (frame.version.major < 2 || (frame.version.major == 2 && frame.version.minor < 10)) {
    frame.startup_failed = true;
    put_line_end();
    put(startup_failure_text());
    put_line_end();
    shut_down();
  }

  dos.take_critical_errors();
  frame.critical_errors_taken = true;

  frame.output_redirected = redirected(dos.device_info(1));
  frame.input_redirected = redirected(dos.device_info(0));

  frame.kept_break = dos.break_checking();
  dos.set_break_checking(false);
  frame.break_taken = true;
}

void raise_error(uint8_t number) {
  // The end closes the files after a failure, and a close may meet the same
  // refusal again: the block that a write-protected disk refused is still
  // waiting to go out. The same report at the same step says nothing new, so
  // it is shown once.
  const bool shown_already = frame.last_error == number && frame.reported_step == marked_step;
  frame.last_error = number;
  frame.reported_step = marked_step;
  if (!shown_already) write_report(number);
  shut_down();
}

void end_run(uint8_t status) {
  frame.last_error = 0;
  frame.end_status = status;
  shut_down();
}

void shut_down() {
  // A failure inside an action starts over from raise_error, which comes
  // back here and runs the actions again for what is still left to do.
  for (int i = 0; i < frame.end_action_count; ++i) frame.end_actions[i]();
  if (frame.last_error != 0 && console_is_interactive()) prompt_for_key();
  if (frame.break_taken) frame.dos->set_break_checking(frame.kept_break);
  if (frame.critical_errors_taken) frame.dos->give_back_critical_errors();
  uint8_t status = frame.startup_failed    ? startup_failure_status
                   : frame.last_error != 0 ? frame.last_error
                                           : frame.end_status;
  frame.dos->end_process(status);
  // A platform's end_process does not come back; should one ever, the
  // process must still not run on past its end.
  for (;;) {
  }
}

// One more than the table holds is a fault of the tool's own, reported
// at once rather than left undone at the end.
void add_end_action(EndAction action) {
  if (frame.end_action_count == config::max_end_actions) {
    raise_error(error::illegal_function_call);
  }
  frame.end_actions[frame.end_action_count++] = action;
}

void on_critical_error(const CriticalError& e) {
  // A write-protected disk gets a reset, so that DOS forgets what it had
  // buffered for it. The platform ignores critical errors met by the reset
  // itself.
  if (e.code == critical_code::write_protected) frame.dos->disk_reset();
  // Function 30h puts DOS back into a state fit to go on from here.
  (void)frame.dos->version();
  raise_error(critical_error_number(e, frame.version));
}

Dos& dos() {
  return *frame.dos;
}
DosVersion dos_version() {
  return frame.version;
}
bool console_is_interactive() {
  return !frame.input_redirected && !frame.output_redirected;
}

}  // namespace dvx
