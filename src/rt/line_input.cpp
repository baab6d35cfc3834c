#include "line_input.hpp"

#include "errors.hpp"
#include "services.hpp"

namespace dvx {

namespace {

constexpr uint8_t cr = 0x0D;
constexpr uint8_t lf = 0x0A;

Channel& input_channel(int16_t number) {
  Channel& c = channel_of(number);
  if (c.kind != ChannelKind::disk_file || c.mode != ChannelMode::sequential_input) {
    raise_error(error::illegal_function_call);
  }
  return c;
}

void store(TextGatherer& line, uint8_t byte) {
  if (line.length() >= max_line_length) raise_error(error::illegal_function_call);
  line.add(byte);
}

// The bytes of one line as they come from the channel, counted: a line
// that takes more of the file than any line may is refused as a line too
// long, whether its bytes are stored or dropped.
class LineBytes {
 public:
  explicit LineBytes(Channel& c) : channel_(c) {}
  int next() {
    if (++taken_ > max_line_bytes_read) raise_error(error::illegal_function_call);
    return read_channel_byte(channel_);
  }

 private:
  Channel& channel_;
  int32_t taken_ = 0;
};

}  // namespace

int16_t at_end_of_data(int16_t number) {
  Channel& c = input_channel(number);
  if (read_channel_byte(c) == end_of_data) return -1;
  unread_channel_byte(c);
  return 0;
}

void read_line(int16_t number, Text& line) {
  Channel& c = input_channel(number);
  LineBytes bytes(c);
  int b = bytes.next();
  if (b == end_of_data) raise_error(error::input_past_end);
  TextGatherer gathered;
  while (b != end_of_data && b != cr) {
    if (b == lf) {
      // LF never ends a line; a CR straight after LFs belongs to it too.
      store(gathered, lf);
      b = bytes.next();
      while (b == lf) {
        store(gathered, lf);
        b = bytes.next();
      }
      if (b == cr) {
        store(gathered, cr);
        b = bytes.next();
      }
      continue;
    }
    if (b != 0) store(gathered, static_cast<uint8_t>(b));
    b = bytes.next();
  }
  if (b == cr) {
    int next = read_channel_byte(c);
    if (next != end_of_data && next != lf) unread_channel_byte(c);
  }
  line = gathered.finish();
}

}  // namespace dvx
