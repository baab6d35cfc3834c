#include "print.hpp"

#include "bytes.hpp"
#include "channels.hpp"
#include "services.hpp"

namespace dvx {

namespace {

int16_t selected_channel = 0;
constexpr uint8_t line_end[2] = {0x0D, 0x0A};

void write_bytes(const uint8_t* bytes, int32_t count) {
  write_channel_bytes(channel_of(selected_channel), bytes, count);
}

void apply(PrintEnding ending) {
  if (ending != PrintEnding::end_of_line) return;
  write_bytes(line_end, 2);
  selected_channel = 0;
}

}  // namespace

void begin_print(int16_t channel) {
  channel_of(channel);  // the channel must be open
  selected_channel = channel;
}

void print_text(const Text& text, PrintEnding ending) {
  write_bytes(text.bytes(), text.length());
  apply(ending);
}

void print_number(Number value, PrintEnding ending) {
  NumberItem item(value);
  write_bytes(item.bytes, item.length);
  apply(ending);
}

NumberItem::NumberItem(Number value) {
  int n = format_number(value, reinterpret_cast<char*>(bytes));
  bytes[n] = ' ';
  length = static_cast<int16_t>(n + 1);
}

// The channel is looked up once for the whole line: it stays open while
// the line is printed, as nothing but its own writes happen meanwhile.
PrintLine::PrintLine(int16_t channel) : channel_(&channel_of(channel)) {
  selected_channel = channel;
}

void PrintLine::end_line(const Text& text) {
  add(text.bytes(), text.length());
  // The line end as add would put it, without the copy.
  if (capacity - length_ < 2) write_out();
  bytes_[length_++] = line_end[0];
  bytes_[length_++] = line_end[1];
  write_out();
  selected_channel = 0;  // the print operation ends with its line
}

// What gathered goes out first; an item longer than a piece goes out by
// itself.
void PrintLine::add_long(const uint8_t* bytes, int32_t count) {
  write_out();
  if (count > capacity) {
    write_channel_bytes(*channel_, bytes, count);
    return;
  }
  copy_bytes(bytes_, bytes, static_cast<uint32_t>(count));
  length_ = count;
}

void PrintLine::write_out() {
  if (length_ == 0) return;
  write_channel_bytes(*channel_, bytes_, length_);
  length_ = 0;
}

}  // namespace dvx
