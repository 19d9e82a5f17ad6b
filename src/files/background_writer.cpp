/*
 * Passes pieces through a PieceWorker to the sink and keeps the first error, which the worker sets
 * and callers read under lock_.
 */
#include "files/background_writer.hpp"

#include <vector>

namespace files {

BackgroundWriter::BackgroundWriter(ReceiveSink& sink)
    : sink_(sink),
      worker_("file.write", maxWaitingBytes, batchBytes,
              [this](std::span<const PieceWorker::Piece> pieces) { write(pieces); }) {}

BackgroundWriter::~BackgroundWriter() { worker_.abandon(); }

void BackgroundWriter::add(std::shared_ptr<const protocol::Bytes> owner, protocol::ByteView piece) {
  worker_.add(std::move(owner), piece);
}

std::optional<std::error_code> BackgroundWriter::failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

std::expected<void, std::error_code> BackgroundWriter::finish() {
  // Draining comes first, so that an error from the last write is seen.
  worker_.drain();
  if (auto failed = failure()) return std::unexpected(*failed);
  return {};
}

void BackgroundWriter::write(std::span<const PieceWorker::Piece> pieces) {
  // After a failure the remaining pieces are taken but not written, so finish still returns.
  if (failure()) return;
  std::vector<protocol::ByteView> views;
  views.reserve(pieces.size());
  for (const auto& piece : pieces) views.push_back(piece.bytes);
  if (auto written = sink_.writeGathered(views); !written) {
    // The lock covers only failure_, so failure() does not wait for the sink.
    std::lock_guard guard(lock_);
    if (!failure_) failure_ = written.error();
  }
}

}  // namespace files
