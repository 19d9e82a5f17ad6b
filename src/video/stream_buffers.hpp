#pragma once
// The bytes of pictures that streams hold: the capture's buffers and the
// encoder's converted planes, each on the books for as long as it lives.
// A stream that ended gives back all of its own, so once no stream runs the
// sum is zero; the host reads it then, and hands freed memory back to the
// system.
#include <atomic>
#include <cstdint>

namespace video {

class StreamBuffers {
 public:
  static StreamBuffers& shared();

  // An amount on the books while the hold lives.
  class Hold {
   public:
    Hold() = default;
    explicit Hold(std::int64_t bytes) : bytes_(bytes) { shared().held_ += bytes_; }
    ~Hold() { shared().held_ -= bytes_; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::int64_t bytes_ = 0;
  };

  std::int64_t held() const { return held_.load(); }
  // Returns the allocator's free pages to the system: the pictures of a
  // stream are large, and glibc keeps what its threads' arenas freed.
  static void giveBackFreeMemory();

 private:
  std::atomic<std::int64_t> held_{0};
};

}  // namespace video
