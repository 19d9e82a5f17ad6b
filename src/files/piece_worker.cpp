/*
 * Hands pieces of shared buffers from the threads that call add() to one worker thread through a
 * first-in, first-out queue. One mutex guards the queue, the byte count and the flags, and one
 * condition variable carries every wake in both directions, so each wait checks its own condition
 * again. The work function runs with the mutex free.
 */
#include "files/piece_worker.hpp"

#include <pthread.h>

#include <vector>

namespace files {

PieceWorker::PieceWorker(std::string threadName, std::size_t maxWaitingBytes, std::size_t batchBytes, Work work)
    : threadName_(std::move(threadName)),
      maxWaitingBytes_(maxWaitingBytes),
      batchBytes_(batchBytes),
      work_(std::move(work)) {}

PieceWorker::~PieceWorker() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // No thread exists when no piece was ever added, so there may be nothing to join.
  if (worker_.joinable()) worker_.join();
}

void PieceWorker::add(std::shared_ptr<const protocol::Bytes> owner, protocol::ByteView piece) {
  if (piece.empty()) return;
  std::unique_lock guard(lock_);
  if (abandoned_ || stopping_) return;
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  // With a limit of 100 and 80 waiting, a piece of 30 blocks until bytes are finished.
  changed_.wait(guard, [&] { return waitingBytes_ == 0 || waitingBytes_ + piece.size() <= maxWaitingBytes_; });
  waitingBytes_ += piece.size();
  const bool idle = !busy_ && waiting_.empty();
  waiting_.push_back({std::move(owner), piece});
  guard.unlock();
  // A worker with pieces in hand comes back for more without a wake.
  if (idle) changed_.notify_all();
}

void PieceWorker::drain() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return waiting_.empty() && !busy_; });
}

void PieceWorker::abandon() {
  std::unique_lock guard(lock_);
  abandoned_ = true;
  for (const auto& piece : waiting_) waitingBytes_ -= piece.bytes.size();
  std::deque<Piece> dropped;
  dropped.swap(waiting_);
  changed_.notify_all();
  changed_.wait(guard, [&] { return !busy_; });
  // Unlocked here so that the dropped buffers are freed outside the lock.
  guard.unlock();
}

void PieceWorker::run() {
  // Linux refuses thread names longer than 15 characters plus the terminator.
  pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
  std::vector<Piece> batch;
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    std::size_t bytes = 0;
    // With a batch size of 100, pieces of 60, 30 and 20 give a batch of the first two.
    while (!waiting_.empty() && (batch.empty() || bytes + waiting_.front().bytes.size() <= batchBytes_)) {
      bytes += waiting_.front().bytes.size();
      batch.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    busy_ = true;
    guard.unlock();
    work_(batch);
    // Owners are let go before busy_ falls, so they are released by the time drain() returns.
    batch.clear();
    guard.lock();
    busy_ = false;
    waitingBytes_ -= bytes;
    changed_.notify_all();
  }
}

}  // namespace files
