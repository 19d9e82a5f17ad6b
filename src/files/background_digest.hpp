#pragma once
// SHA-256 over a stream of pieces, computed on a thread of its own so that
// a receive hashes while it writes. Pieces are hashed in the order they are
// added; each piece's buffer is shared with the caller, who may keep reading
// it (to write it) while it is hashed.
#include <openssl/evp.h>

#include <cstddef>
#include <memory>

#include "files/piece_worker.hpp"
#include "protocol/bytes.hpp"

namespace files {

class BackgroundDigest {
 public:
  // At most this many bytes wait to be hashed; add() waits beyond it.
  static constexpr std::size_t maxWaitingBytes = 8u << 20;

  BackgroundDigest();
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  // `piece` lies inside `*owner`, which is released once it is hashed.
  void add(std::shared_ptr<const protocol::Bytes> owner, protocol::ByteView piece);
  // The digest of everything added so far, once it is all hashed; more may
  // be added afterwards.
  protocol::Bytes digest();

 private:
  EVP_MD_CTX* context_ = nullptr;  // the worker's while it runs
  // Declared last: it ends before the context goes.
  PieceWorker worker_;
};

}  // namespace files
