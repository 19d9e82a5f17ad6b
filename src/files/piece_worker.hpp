#pragma once
// Pieces of shared buffers worked through, in the order they are added, on a
// thread of their own, with a bound on the bytes that wait. The stages of a
// receive (hashing, writing) each have one, so they run beside each other
// and beside the thread that opens the records.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "protocol/bytes.hpp"

namespace files {

class PieceWorker {
 public:
  struct Piece {
    std::shared_ptr<const protocol::Bytes> owner;
    protocol::ByteView bytes;
  };
  // Given the pieces at the front of the queue, in order: at least one, and
  // more while together they stay within the batch size.
  using Work = std::function<void(std::span<const Piece>)>;

  PieceWorker(std::string threadName, std::size_t maxWaitingBytes, std::size_t batchBytes, Work work);
  // Drops what still waits; the batch in hand is finished first.
  ~PieceWorker();
  PieceWorker(const PieceWorker&) = delete;
  PieceWorker& operator=(const PieceWorker&) = delete;

  // `piece` lies inside `*owner`, which is released once the piece is done.
  // Waits while the bytes waiting (those in hand included) would pass the
  // limit; a piece larger than the limit goes in once nothing waits. The
  // thread starts with the first piece. After abandon() pieces are dropped.
  void add(std::shared_ptr<const protocol::Bytes> owner, protocol::ByteView piece);
  // Returns once every piece added so far is done.
  void drain();
  // Drops what waits and returns once the batch in hand is done; nothing
  // added later is worked on.
  void abandon();

 private:
  void run();

  const std::string threadName_;
  const std::size_t maxWaitingBytes_;
  const std::size_t batchBytes_;
  const Work work_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Piece> waiting_;
  std::size_t waitingBytes_ = 0;  // in hand included
  bool busy_ = false;
  bool abandoned_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace files
