#include "runtime.hpp"

#include "channels.hpp"
#include "services.hpp"
#include "text.hpp"

namespace dvx {

void start_runtime(Dos& dos, const RuntimeMemory& memory) {
  text_space_init(memory.text_space, memory.text_space_size);
  start_services(dos);
  // Only a run that got past its start opens channels for the end to close.
  start_channel_table();
}

}  // namespace dvx
