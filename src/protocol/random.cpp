#include "protocol/random.hpp"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace protocol {

namespace {

void kernelFill(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("fatal: the secure random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

// Small draws (nonces, identifiers: several a session) come from one larger
// draw of the kernel's source instead of a system call each. Every byte is
// handed out once and wiped as it goes. The pool lives in a page of its own
// that a forked child sees zeroed, its count with it, so parent and child
// never hand out the same bytes; it is left out of core dumps.
constexpr std::size_t poolSize = 512;
constexpr std::size_t pooledMost = 64;

struct Pool {
  std::uint8_t bytes[poolSize];
  std::size_t available;  // unread, at the end of `bytes`
};

class ThreadPool {
 public:
  ~ThreadPool() {
    if (!pool_) return;
    ::explicit_bzero(pool_, sizeof(Pool));
    ::munmap(pool_, pageSize_);
  }

  // None where the system cannot wipe the page in a child: every draw then
  // goes to the kernel.
  Pool* get() {
    if (pool_ || unavailable_) return pool_;
    const long page = ::sysconf(_SC_PAGESIZE);
    pageSize_ = page > 0 ? std::size_t(page) : 4096;
    void* mapped = ::mmap(nullptr, pageSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      unavailable_ = true;
      return nullptr;
    }
    if (::madvise(mapped, pageSize_, MADV_WIPEONFORK) != 0) {
      ::munmap(mapped, pageSize_);
      unavailable_ = true;
      return nullptr;
    }
    (void)::madvise(mapped, pageSize_, MADV_DONTDUMP);
    pool_ = static_cast<Pool*>(mapped);  // zero-filled: nothing available
    return pool_;
  }

 private:
  Pool* pool_ = nullptr;
  std::size_t pageSize_ = 0;
  bool unavailable_ = false;
};

}  // namespace

void secureRandomFill(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  thread_local ThreadPool threadPool;
  Pool* pool = out.size() <= pooledMost ? threadPool.get() : nullptr;
  if (!pool) {
    kernelFill(out.data(), out.size());
    return;
  }
  if (pool->available < out.size()) {
    kernelFill(pool->bytes, poolSize);
    pool->available = poolSize;
  }
  std::uint8_t* from = pool->bytes + (poolSize - pool->available);
  std::memcpy(out.data(), from, out.size());
  ::explicit_bzero(from, out.size());
  pool->available -= out.size();
}

std::array<std::uint8_t, 32> randomBytes() {
  std::array<std::uint8_t, 32> bytes{};
  secureRandomFill(bytes);
  return bytes;
}

}  // namespace protocol
