#include "platform/allocator.hpp"

#include <malloc.h>

namespace platform {

void keepLargeBuffersInHeap() {
  // Buffers up to 4 MiB come from the heap, and a heap keeps up to 64 MiB
  // of freed memory for reuse instead of returning it at once.
  ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace platform
