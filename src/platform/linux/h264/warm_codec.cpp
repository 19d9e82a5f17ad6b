/*
 * Keeps at most one codec between two streams. park stores it with its key and a deadline, take
 * hands it to a stream whose key matches, and a thread started by the first park retires it when
 * the deadline passes. One mutex guards the slot, key, deadline and stop flag, and it is never
 * held while a codec is retired.
 */
#include "platform/linux/h264/warm_codec.hpp"

#include <pthread.h>

#include <utility>

namespace platform::h264 {

video::CompressionSettings reuseKey(video::CompressionSettings settings) {
  settings.averageBitRate = 0;
  settings.dataRateLimit = {};
  return settings;
}

LibavSessionFactory::WarmCodec::~WarmCodec() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (closer_.joinable()) closer_.join();
  if (parked_) parked_->retire();
}

void LibavSessionFactory::WarmCodec::park(std::shared_ptr<Core> core, video::CompressionSettings key) {
  std::shared_ptr<Core> older;
  {
    std::lock_guard guard(lock_);
    if (stopping_) {
      older = std::move(core);
    } else {
      older = std::exchange(parked_, std::move(core));
      key_ = std::move(key);
      until_ = std::chrono::steady_clock::now() + keep_;
      if (!closer_.joinable()) closer_ = std::thread([this] { closeExpired(); });
    }
  }
  changed_.notify_all();
  if (older) older->retire();  // outside the lock: it joins a thread
}

std::shared_ptr<Core> LibavSessionFactory::WarmCodec::take(const video::CompressionSettings& key) {
  std::lock_guard guard(lock_);
  // A key that differs leaves the codec parked until its deadline or the next park.
  if (!parked_ || key_ != key) return nullptr;
  return std::exchange(parked_, nullptr);
}

void LibavSessionFactory::WarmCodec::closeExpired() {
  pthread_setname_np(pthread_self(), "encoder.warm");
  std::unique_lock guard(lock_);
  while (!stopping_) {
    if (!parked_) {
      changed_.wait(guard);
      continue;
    }
    changed_.wait_until(guard, until_);
    // The wait can end early, and a newer park may have moved until_, so the clock decides.
    if (parked_ && !stopping_ && std::chrono::steady_clock::now() >= until_) {
      auto expired = std::exchange(parked_, nullptr);
      guard.unlock();
      // Its thread ends and x264 closes outside the lock.
      expired->retire();
      // Drops this reference before the lock is taken again, in case it is the last one.
      expired.reset();
      guard.lock();
    }
  }
}

}  // namespace platform::h264
