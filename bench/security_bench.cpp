// The record layer beside raw AES-256-GCM: one record sealed on one session
// and opened on its mirror, as a message crosses a link, against the same
// work straight through EVP with one kept context per direction and buffers
// reused. Interleaved rounds; the ratio is our throughput over the raw one.
#include <openssl/evp.h>

#include <cstdlib>

#include "protocol/random.hpp"
#include "security/secure_session.hpp"
#include "side_by_side.hpp"

namespace {

using protocol::Bytes;

Bytes randomBuffer(std::size_t size) {
  Bytes out(size);
  protocol::secureRandomFill(out);
  return out;
}

const Bytes& benchKey() {
  static const Bytes key = randomBuffer(32);
  return key;
}

class SessionPath {
 public:
  explicit SessionPath(std::size_t size) : plaintext_(randomBuffer(size)) {}
  void once() {
    auto record = sender_.seal(plaintext_);
    auto opened = receiver_.openInPlace(*record);
    if (!opened || opened->size() != plaintext_.size()) std::abort();
  }

 private:
  Bytes plaintext_;
  security::SecureSession sender_{security::crypto::SymmetricKey(benchKey()), security::crypto::SymmetricKey(Bytes(32))};
  security::SecureSession receiver_{security::crypto::SymmetricKey(Bytes(32)),
                                    security::crypto::SymmetricKey(benchKey())};
};

class RawPath {
 public:
  explicit RawPath(std::size_t size)
      : size_(size), plaintext_(randomBuffer(size)), cipherText_(size), opened_(size) {
    cipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    enc_ = EVP_CIPHER_CTX_new();
    dec_ = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(enc_, cipher_, benchKey().data(), nullptr, nullptr);
    EVP_DecryptInit_ex2(dec_, cipher_, benchKey().data(), nullptr, nullptr);
  }
  ~RawPath() {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
    EVP_CIPHER_free(cipher_);
  }
  void once() {
    std::uint8_t nonce[12], tag[16], aad[8];
    protocol::secureRandomFill(nonce);
    ++counter_;
    for (int i = 0; i < 8; ++i) aad[7 - i] = std::uint8_t(counter_ >> (8 * i));
    int length = 0;
    EVP_EncryptInit_ex2(enc_, nullptr, nullptr, nonce, nullptr);
    EVP_EncryptUpdate(enc_, nullptr, &length, aad, 8);
    EVP_EncryptUpdate(enc_, cipherText_.data(), &length, plaintext_.data(), int(size_));
    EVP_EncryptFinal_ex(enc_, cipherText_.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(enc_, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_DecryptInit_ex2(dec_, nullptr, nullptr, nonce, nullptr);
    EVP_DecryptUpdate(dec_, nullptr, &length, aad, 8);
    EVP_DecryptUpdate(dec_, opened_.data(), &length, cipherText_.data(), int(size_));
    EVP_CIPHER_CTX_ctrl(dec_, EVP_CTRL_GCM_SET_TAG, 16, tag);
    if (EVP_DecryptFinal_ex(dec_, opened_.data() + length, &length) != 1) std::abort();
  }

 private:
  std::size_t size_;
  Bytes plaintext_, cipherText_, opened_;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
  std::uint64_t counter_ = 0;
};

void compare(std::size_t size, int perRound) {
  SessionPath ours(size);
  RawPath raw(size);
  const double megabytes = double(size) * perRound / (1024.0 * 1024.0);
  bench::sideBySide("seal_open_" + std::to_string(size / 1024) + "KiB", 15,
                    [&] { return megabytes * bench::ratePerSecond(perRound, [&] { ours.once(); }) / perRound; },
                    [&] { return megabytes * bench::ratePerSecond(perRound, [&] { raw.once(); }) / perRound; },
                    "MiB/s (higher is better)");
}

}  // namespace

int main() {
  compare(1024 * 1024, 100);
  compare(64 * 1024, 1000);
  compare(1024, 20000);
  return 0;
}
