#pragma once
// Writes a receive's pieces to its sink on a thread of its own, in order and
// gathered into large writes, so that the receive opens the next records
// while the last ones are written. The first failure stops the writing and
// stays to be read.
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "files/piece_worker.hpp"
#include "files/receive_storage.hpp"

namespace files {

class BackgroundWriter {
 public:
  // At most this many bytes wait to be written; add() waits beyond it.
  static constexpr std::size_t maxWaitingBytes = 8u << 20;
  // Pieces waiting together go out in one write of up to this much.
  static constexpr std::size_t batchBytes = 1u << 20;

  // `sink` outlives the writer.
  explicit BackgroundWriter(ReceiveSink& sink);
  // Drops what waits and waits for the write under way.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // `piece` lies inside `*owner`, which is released once it is written.
  void add(std::shared_ptr<const protocol::Bytes> owner, protocol::ByteView piece);
  // The first failure so far, without waiting for the writes under way.
  std::optional<std::error_code> failure() const;
  // Waits until everything added is written: the first failure, if any.
  std::expected<void, std::error_code> finish();

 private:
  void write(std::span<const PieceWorker::Piece> pieces);

  ReceiveSink& sink_;
  mutable std::mutex lock_;
  std::optional<std::error_code> failure_;
  // Declared last: it ends before the rest goes.
  PieceWorker worker_;
};

}  // namespace files
