/*
 * Provides the one process-wide tally and has glibc trim its free heap memory.
 */
#include "video/stream_buffers.hpp"

#include <malloc.h>

namespace video {

StreamBuffers& StreamBuffers::shared() {
  static StreamBuffers buffers;
  return buffers;
}

void StreamBuffers::giveBackFreeMemory() { ::malloc_trim(0); }

}  // namespace video
