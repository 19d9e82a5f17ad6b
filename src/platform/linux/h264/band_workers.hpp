#pragma once
// The threads that convert a picture's rows in bands.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::h264 {

// Runs one job per band, the first on the calling thread and the others on
// threads of its own, and returns when all are done. Bands share nothing,
// so no job waits on another.
class BandWorkers {
 public:
  explicit BandWorkers(int bands);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;
  int bands() const { return bands_; }

  void run(const std::function<void(int)>& job);

 private:
  void work(int band);

  const int bands_;
  std::mutex lock_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  int pending_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::h264
