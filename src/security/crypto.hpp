#pragma once
// The one place the host does its own cryptography: the curves (X25519,
// Ed25519) through libsodium, digests, MACs and AES-GCM through OpenSSL.
// Safe to call from any thread: what is kept between calls is kept per
// thread (digest contexts) or is the caller's own (a cipher's context).
// Everything above works in raw bytes: X25519 and Ed25519 keys in their
// 32-byte raw forms, AES-256-GCM in the combined form
// nonce(12) ‖ ciphertext ‖ tag(16).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "protocol/bytes.hpp"

namespace security::crypto {

using protocol::Bytes;
using protocol::ByteView;

// Key material. The buffer never grows after construction (so no copy is left
// behind by a reallocation) and is wiped when freed. Equality is constant-time.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  explicit SecretBytes(ByteView bytes);
  SecretBytes(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(const SecretBytes& other) = delete;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ByteView view() const { return {data_.get(), size_}; }
  // A plain copy, for the rare caller that must hand the bytes on (tests).
  Bytes copyBytes() const { return Bytes(data_.get(), data_.get() + size_); }

  bool operator==(const SecretBytes& other) const;

 private:
  void wipe();
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Overwrites bytes that held a secret in a buffer the caller does not own as
// SecretBytes (a value returned by a store, say).
void wipe(std::span<std::uint8_t> bytes);

// A 256-bit symmetric key.
using SymmetricKey = SecretBytes;

inline constexpr std::size_t keyLength = 32;
inline constexpr std::size_t sha256Length = 32;
inline constexpr std::size_t ed25519SignatureLength = 64;
inline constexpr std::size_t gcmNonceLength = 12;
inline constexpr std::size_t gcmTagLength = 16;
inline constexpr std::size_t gcmMinimumCombinedLength = gcmNonceLength + gcmTagLength;

Bytes sha256(std::initializer_list<ByteView> parts);
inline Bytes sha256(ByteView data) { return sha256({data}); }

// HKDF-SHA256 (extract and expand).
SecretBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);
// Its two steps, for several keys from one secret and salt: the 32-byte
// pseudo-random key, then up to 255 × 32 bytes of output for one `info`.
SecretBytes hkdfSha256Extract(ByteView inputKeyMaterial, ByteView salt);
SecretBytes hkdfSha256Expand(ByteView pseudoRandomKey, ByteView info, std::size_t length);

// HMAC-SHA256 over the concatenation of `parts`.
Bytes hmacSha256(ByteView key, std::initializer_list<ByteView> parts);

// Length check, then CRYPTO_memcmp. Two empty values are equal here.
bool constantTimeEqual(ByteView a, ByteView b);

enum class AgreementError { invalidPublicKey, agreementFailed };

class X25519PrivateKey {
 public:
  static X25519PrivateKey generate();
  // Exactly 32 bytes.
  static std::optional<X25519PrivateKey> fromRaw(ByteView raw);

  X25519PrivateKey(X25519PrivateKey&&) noexcept;
  X25519PrivateKey& operator=(X25519PrivateKey&&) noexcept;
  ~X25519PrivateKey();

  Bytes publicKeyRaw() const;
  // The raw 32-byte agreement output; a peer key the library refuses is
  // invalidPublicKey.
  std::expected<SecretBytes, AgreementError> agree(ByteView peerPublicKey) const;

 private:
  struct Handle;
  explicit X25519PrivateKey(std::unique_ptr<Handle> handle);
  // The public key is worked out once, here: every session sends it.
  static X25519PrivateKey fromScalar(const std::uint8_t* scalar);
  std::unique_ptr<Handle> handle_;
};

class Ed25519PublicKey {
 public:
  // Exactly 32 bytes; a point that is no usable key fails every verification.
  static std::optional<Ed25519PublicKey> fromRaw(ByteView raw);

  const Bytes& raw() const { return raw_; }
  // RFC 8032 verification that also refuses a public key or R of small order,
  // a non-canonical public key, and S not below the group order.
  bool verify(ByteView signature, ByteView message) const;
  bool operator==(const Ed25519PublicKey& other) const { return raw_ == other.raw_; }

 private:
  explicit Ed25519PublicKey(Bytes raw) : raw_(std::move(raw)) {}
  Bytes raw_;
};

class Ed25519PrivateKey {
 public:
  static Ed25519PrivateKey generate();
  // The raw 32-byte seed.
  static std::optional<Ed25519PrivateKey> fromRaw(ByteView raw);

  Ed25519PrivateKey(const Ed25519PrivateKey& other);
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey& other) = delete;
  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
  ~Ed25519PrivateKey();

  SecretBytes rawRepresentation() const;
  const Bytes& publicKeyRaw() const { return publicKey_; }
  std::optional<Bytes> sign(ByteView message) const;

 private:
  struct Handle;
  Ed25519PrivateKey(std::unique_ptr<Handle> handle, Bytes publicKey);
  std::unique_ptr<Handle> handle_;
  Bytes publicKey_;
};

enum class AesGcmError {
  incorrectParameterSize,  // a key that is not 32 bytes, or fewer combined bytes than nonce and tag
  authenticationFailure,
  internalFailure,
};

const char* describe(AesGcmError error);

// One key's AES-256-GCM context, set up once and kept, so a record costs its
// nonce and its bytes and no more. One user at a time; a copy gets a context
// of its own (set up at its first use). Equality ignores it.
class AesGcmCipher {
 public:
  AesGcmCipher();
  AesGcmCipher(const AesGcmCipher& other);
  AesGcmCipher& operator=(const AesGcmCipher& other) = delete;
  AesGcmCipher(AesGcmCipher&& other) noexcept;
  AesGcmCipher& operator=(AesGcmCipher&& other) noexcept;
  ~AesGcmCipher();

  // Encrypts `input` into `output` (which may be the input itself, not
  // otherwise overlapping it, and as long) and writes the 16-byte tag.
  std::expected<void, AesGcmError> seal(ByteView key, ByteView nonce, ByteView additionalData, ByteView input,
                                        std::uint8_t* output, std::uint8_t* tag);
  // The reverse; on a wrong tag the output is wiped.
  std::expected<void, AesGcmError> open(ByteView key, ByteView nonce, ByteView additionalData, ByteView input,
                                        std::uint8_t* output, ByteView tag);

  bool operator==(const AesGcmCipher&) const { return true; }

 private:
  struct Context;
  // The context, keyed for `key` and set for encryption or decryption.
  Context* prepared(ByteView key, bool encrypt);
  std::unique_ptr<Context> context_;
};

// AES-256-GCM with a fresh random nonce; returns the combined form.
std::expected<Bytes, AesGcmError> aesGcmSeal(ByteView key, ByteView plaintext, ByteView additionalData);
// The same with a caller-chosen 12-byte nonce (known-answer tests).
std::expected<Bytes, AesGcmError> aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext,
                                             ByteView additionalData);
std::expected<Bytes, AesGcmError> aesGcmOpen(ByteView key, ByteView combined, ByteView additionalData);

}  // namespace security::crypto
