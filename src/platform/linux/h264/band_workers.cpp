/*
 * Splits a job over bands with threads that stay alive between runs. run publishes the job and a
 * new generation under the lock, does band 0 itself, then waits for the workers to count pending_
 * down to zero. With one band there are no workers and that wait ends at once.
 */
#include "platform/linux/h264/band_workers.hpp"

#include <pthread.h>

#include <algorithm>

namespace platform::h264 {

BandWorkers::BandWorkers(int bands) : bands_(std::max(1, bands)) {
  for (int band = 1; band < bands_; ++band) threads_.emplace_back([this, band] { work(band); });
}

BandWorkers::~BandWorkers() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  start_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BandWorkers::run(const std::function<void(int)>& job) {
  {
    std::lock_guard guard(lock_);
    job_ = &job;
    pending_ = bands_ - 1;
    ++generation_;
  }
  start_.notify_all();
  job(0);
  std::unique_lock guard(lock_);
  done_.wait(guard, [this] { return pending_ == 0; });
  job_ = nullptr;
}

void BandWorkers::work(int band) {
  // Not the output thread's name, which a new thread would inherit.
  pthread_setname_np(pthread_self(), "encoder.bands");
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* job = nullptr;
    {
      std::unique_lock guard(lock_);
      // Comparing generations lets a worker that was not yet waiting at the notify still find the
      // run, and keeps it from doing one twice.
      start_.wait(guard, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      job = job_;
    }
    (*job)(band);
    {
      std::lock_guard guard(lock_);
      if (--pending_ == 0) done_.notify_all();
    }
  }
}

}  // namespace platform::h264
