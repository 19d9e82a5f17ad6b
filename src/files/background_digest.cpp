/*
 * Feeds pieces through a PieceWorker into one EVP context, and reads the hash from a copy of it.
 */
#include "files/background_digest.hpp"

namespace files {

BackgroundDigest::BackgroundDigest()
    : context_(EVP_MD_CTX_new()),
      // One piece at a time, so that each buffer goes as soon as it is hashed.
      worker_("file.digest", maxWaitingBytes, 0, [this](std::span<const PieceWorker::Piece> pieces) {
        for (const auto& piece : pieces)
          if (context_) EVP_DigestUpdate(context_, piece.bytes.data(), piece.bytes.size());
      }) {
  if (context_) EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
}

BackgroundDigest::~BackgroundDigest() {
  // The worker's callback uses context_, so the worker is stopped before the context is freed.
  worker_.abandon();
  EVP_MD_CTX_free(context_);
}

void BackgroundDigest::add(std::shared_ptr<const protocol::Bytes> owner, protocol::ByteView piece) {
  worker_.add(std::move(owner), piece);
}

protocol::Bytes BackgroundDigest::digest() {
  // Once drained, the worker no longer touches context_, and it can be copied here.
  worker_.drain();
  protocol::Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // Finalizing ends a context; working on a copy lets add continue the stream.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (!copy || !context_ || EVP_MD_CTX_copy_ex(copy, context_) != 1 ||
      EVP_DigestFinal_ex(copy, digest.data(), &length) != 1)
    length = 0;
  EVP_MD_CTX_free(copy);
  // 32 bytes for SHA-256, or empty when a step failed.
  digest.resize(length);
  return digest;
}

}  // namespace files
