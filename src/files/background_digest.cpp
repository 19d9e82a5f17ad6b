#include "files/background_digest.hpp"

#include <pthread.h>

namespace files {

BackgroundDigest::BackgroundDigest() : context_(EVP_MD_CTX_new()) {
  if (context_) EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
}

BackgroundDigest::~BackgroundDigest() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  EVP_MD_CTX_free(context_);
}

void BackgroundDigest::add(std::shared_ptr<const protocol::Bytes> owner, protocol::ByteView piece) {
  if (piece.empty()) return;
  std::unique_lock guard(lock_);
  if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
  // One piece larger than the limit still goes in once the queue is empty.
  changed_.wait(guard, [&] { return waiting_.empty() || waitingBytes_ + piece.size() <= maxWaitingBytes; });
  waitingBytes_ += piece.size();
  waiting_.push_back({std::move(owner), piece});
  guard.unlock();
  changed_.notify_all();
}

protocol::Bytes BackgroundDigest::digest() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return waiting_.empty() && !busy_; });
  protocol::Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (!copy || !context_ || EVP_MD_CTX_copy_ex(copy, context_) != 1 ||
      EVP_DigestFinal_ex(copy, digest.data(), &length) != 1)
    length = 0;
  EVP_MD_CTX_free(copy);
  digest.resize(length);
  return digest;
}

void BackgroundDigest::work() {
  pthread_setname_np(pthread_self(), "file.digest");
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Piece piece = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    guard.unlock();
    if (context_) EVP_DigestUpdate(context_, piece.bytes.data(), piece.bytes.size());
    piece.owner.reset();
    guard.lock();
    busy_ = false;
    waitingBytes_ -= piece.bytes.size();
    changed_.notify_all();
  }
}

}  // namespace files
