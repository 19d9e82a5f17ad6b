#include "security/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "protocol/random.hpp"
#include "security/field25519.hpp"

namespace security::crypto {

namespace {

// Algorithms are fetched once and kept for the life of the process; implicit
// fetching on every call costs more than a small record's encryption.
const EVP_MD* sha256Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) std::abort();
  return md;
}
const EVP_CIPHER* aesGcmAlgorithm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) std::abort();
  return cipher;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Only allocation failure can make these calls fail with valid inputs; a
// process that cannot allocate a context cannot go on safely either.
[[noreturn]] void fatal() { std::abort(); }

// libsodium picks its fastest code for this processor once, before its first
// use; a library that cannot start (no random source) leaves nothing safe to
// go on with.
void sodium() {
  static const bool started = sodium_init() >= 0;
  if (!started) fatal();
}

}  // namespace

// ---- SecretBytes

SecretBytes::SecretBytes(std::size_t size) : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecretBytes::SecretBytes(ByteView bytes) : SecretBytes(bytes.size()) {
  if (size_) std::memcpy(data_.get(), bytes.data(), size_);
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.view()) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  if (data_ && size_) OPENSSL_cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool SecretBytes::operator==(const SecretBytes& other) const { return constantTimeEqual(view(), other.view()); }

// ---- digests, derivation, MACs

namespace {

// A SHA-256 context kept for the thread: setting one up costs more than
// hashing a handshake's few blocks. It is set up again right after each
// digest is taken, which also overwrites everything the last use left in it
// (a MAC's keyed state), so between uses it holds nothing but the initial
// constants.
class KeptDigest {
 public:
  KeptDigest() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) fatal();
    reset();
  }
  void update(ByteView part) {
    if (!part.empty() && EVP_DigestUpdate(ctx_.get(), part.data(), part.size()) != 1) fatal();
  }
  void finish(std::uint8_t* out) {
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out, &length) != 1 || length != sha256Length) fatal();
    reset();
  }

 private:
  void reset() {
    if (EVP_DigestInit_ex2(ctx_.get(), sha256Algorithm(), nullptr) != 1) fatal();
  }
  MdCtxPtr ctx_;
};

// One pair per thread (the host thread and any other that derives keys),
// never shared: the inner and outer hashes of a MAC, the inner one also
// serving plain digests. Only the leaf functions below use them, one call at
// a time, each taking both from set-up to set-up again.
struct ThreadDigests {
  KeptDigest inner, outer;
};

ThreadDigests& threadDigests() {
  thread_local ThreadDigests digests;
  return digests;
}

constexpr std::size_t sha256BlockLength = 64;

// HMAC-SHA256 (RFC 2104) over the thread's two digests: the key padded to a
// block (hashed first when longer), inner and outer pads, no library MAC
// object to make, copy and free per call. Pads and inner digest are wiped.
void hmacInto(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out) {
  auto& digests = threadDigests();
  std::uint8_t block[sha256BlockLength] = {};
  if (key.size() > sha256BlockLength) {
    digests.inner.update(key);
    digests.inner.finish(block);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  for (auto& byte : block) byte ^= 0x36;
  digests.inner.update(ByteView(block, sizeof block));
  for (auto& byte : block) byte ^= 0x36 ^ 0x5c;
  digests.outer.update(ByteView(block, sizeof block));
  OPENSSL_cleanse(block, sizeof block);
  for (auto part : parts) digests.inner.update(part);
  std::uint8_t innerDigest[sha256Length];
  digests.inner.finish(innerDigest);
  digests.outer.update(ByteView(innerDigest, sizeof innerDigest));
  OPENSSL_cleanse(innerDigest, sizeof innerDigest);
  digests.outer.finish(out);
}

}  // namespace

Bytes sha256(std::initializer_list<ByteView> parts) {
  auto& digest = threadDigests().inner;
  for (auto part : parts) digest.update(part);
  Bytes out(sha256Length);
  digest.finish(out.data());
  return out;
}

// RFC 5869 over the HMAC above. An empty salt is HMAC's zero-padded empty
// key, which is the RFC's salt of HashLen zeros.
SecretBytes hkdfSha256Extract(ByteView inputKeyMaterial, ByteView salt) {
  SecretBytes pseudoRandomKey(sha256Length);
  hmacInto(salt, {inputKeyMaterial}, pseudoRandomKey.data());
  return pseudoRandomKey;
}

SecretBytes hkdfSha256Expand(ByteView pseudoRandomKey, ByteView info, std::size_t length) {
  if (length > 255 * sha256Length) fatal();
  SecretBytes out(length);
  SecretBytes block(sha256Length);
  std::size_t written = 0;
  for (std::uint8_t counter = 1; written < length; ++counter) {
    const ByteView previous = counter > 1 ? block.view() : ByteView();
    hmacInto(pseudoRandomKey, {previous, info, ByteView(&counter, 1)}, block.data());
    const std::size_t take = std::min(sha256Length, length - written);
    std::memcpy(out.data() + written, block.data(), take);
    written += take;
  }
  return out;
}

SecretBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
  if (length > 255 * sha256Length) fatal();
  const auto pseudoRandomKey = hkdfSha256Extract(inputKeyMaterial, salt);
  return hkdfSha256Expand(pseudoRandomKey.view(), info, length);
}

Bytes hmacSha256(ByteView key, std::initializer_list<ByteView> parts) {
  Bytes out(sha256Length);
  hmacInto(key, parts, out.data());
  return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- X25519

struct X25519PrivateKey::Handle {
  std::uint8_t scalar[keyLength];
  std::uint8_t publicKey[keyLength];
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { sodium_memzero(scalar, sizeof scalar); }
};

X25519PrivateKey::X25519PrivateKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey::~X25519PrivateKey() = default;

X25519PrivateKey X25519PrivateKey::fromScalar(const std::uint8_t* scalar) {
  auto handle = std::make_unique<Handle>();
  std::memcpy(handle->scalar, scalar, keyLength);
  // [k]B on the Edwards curve with k clamped as X25519 clamps it, mapped to
  // the Montgomery u: the same public key as the ladder on u = 9, in about
  // half the time. The clamped copy is as secret as the key.
  std::uint8_t clamped[keyLength];
  std::memcpy(clamped, scalar, keyLength);
  clamped[0] &= 248;
  clamped[31] &= 127;
  clamped[31] |= 64;
  std::uint8_t edwards[keyLength];
  const int made = crypto_scalarmult_ed25519_base_noclamp(edwards, clamped);
  sodium_memzero(clamped, sizeof clamped);
  // Refused only for a zero scalar or the neutral point, neither of which a
  // clamped scalar gives.
  if (made != 0) fatal();
  field25519::montgomeryUFromEdwards(handle->publicKey, edwards);
  return X25519PrivateKey(std::move(handle));
}

X25519PrivateKey X25519PrivateKey::generate() {
  sodium();
  // From the thread's pool of the kernel's random bytes (no system call for
  // most keys), each byte handed out once.
  std::uint8_t scalar[keyLength];
  protocol::secureRandomFill(scalar);
  auto key = fromScalar(scalar);
  sodium_memzero(scalar, sizeof scalar);
  return key;
}

std::optional<X25519PrivateKey> X25519PrivateKey::fromRaw(ByteView raw) {
  if (raw.size() != keyLength) return std::nullopt;
  sodium();
  return fromScalar(raw.data());
}

Bytes X25519PrivateKey::publicKeyRaw() const { return Bytes(handle_->publicKey, handle_->publicKey + keyLength); }

std::expected<SecretBytes, AgreementError> X25519PrivateKey::agree(ByteView peerPublicKey) const {
  if (peerPublicKey.size() != keyLength) return std::unexpected(AgreementError::invalidPublicKey);
  SecretBytes secret(keyLength);
  // An all-zero result (a low-order peer point) is refused by the library.
  if (crypto_scalarmult(secret.data(), handle_->scalar, peerPublicKey.data()) != 0) {
    return std::unexpected(AgreementError::agreementFailed);
  }
  return secret;
}

// ---- Ed25519

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromRaw(ByteView raw) {
  if (raw.size() != keyLength) return std::nullopt;
  sodium();
  return Ed25519PublicKey(Bytes(raw.begin(), raw.end()));
}

bool Ed25519PublicKey::verify(ByteView signature, ByteView message) const {
  if (signature.size() != ed25519SignatureLength) return false;
  static const std::uint8_t empty = 0;
  return crypto_sign_ed25519_verify_detached(signature.data(), message.empty() ? &empty : message.data(),
                                             message.size(), raw_.data()) == 0;
}

// libsodium's secret key: the seed followed by the public key.
struct Ed25519PrivateKey::Handle {
  std::uint8_t secretKey[crypto_sign_ed25519_SECRETKEYBYTES];
  Handle() = default;
  Handle(const Handle& other) { std::memcpy(secretKey, other.secretKey, sizeof secretKey); }
  Handle& operator=(const Handle&) = delete;
  ~Handle() { sodium_memzero(secretKey, sizeof secretKey); }
};

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Handle> handle, Bytes publicKey)
    : handle_(std::move(handle)), publicKey_(std::move(publicKey)) {}
Ed25519PrivateKey::Ed25519PrivateKey(const Ed25519PrivateKey& other)
    : handle_(std::make_unique<Handle>(*other.handle_)), publicKey_(other.publicKey_) {}
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey::~Ed25519PrivateKey() = default;

Ed25519PrivateKey Ed25519PrivateKey::generate() {
  SecretBytes seed(keyLength);
  protocol::secureRandomFill({seed.data(), seed.size()});
  auto key = fromRaw(seed.view());
  if (!key) fatal();
  return std::move(*key);
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::fromRaw(ByteView raw) {
  if (raw.size() != keyLength) return std::nullopt;
  sodium();
  auto handle = std::make_unique<Handle>();
  Bytes publicKey(keyLength);
  if (crypto_sign_ed25519_seed_keypair(publicKey.data(), handle->secretKey, raw.data()) != 0) fatal();
  return Ed25519PrivateKey(std::move(handle), std::move(publicKey));
}

SecretBytes Ed25519PrivateKey::rawRepresentation() const {
  return SecretBytes(ByteView(handle_->secretKey, keyLength));
}

std::optional<Bytes> Ed25519PrivateKey::sign(ByteView message) const {
  static const std::uint8_t empty = 0;
  Bytes signature(ed25519SignatureLength);
  unsigned long long length = 0;
  if (crypto_sign_ed25519_detached(signature.data(), &length, message.empty() ? &empty : message.data(),
                                   message.size(), handle_->secretKey) != 0 ||
      length != ed25519SignatureLength) {
    return std::nullopt;
  }
  return signature;
}

// ---- AES-256-GCM

const char* describe(AesGcmError error) {
  switch (error) {
    case AesGcmError::incorrectParameterSize: return "incorrectParameterSize";
    case AesGcmError::authenticationFailure: return "authenticationFailure";
    case AesGcmError::internalFailure: return "internalFailure";
  }
  return "unknown";
}

namespace {

// EVP takes int lengths; records are far below that, but a caller's bytes are
// never trusted to be.
bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(0x7FFFFFFF); }

}  // namespace

std::expected<Bytes, AesGcmError> aesGcmSeal(ByteView key, ByteView plaintext, ByteView additionalData) {
  std::uint8_t nonce[gcmNonceLength];
  protocol::secureRandomFill(nonce);
  return aesGcmSeal(key, ByteView(nonce, gcmNonceLength), plaintext, additionalData);
}

struct AesGcmCipher::Context {
  CipherCtxPtr ctx;
  SecretBytes key;
  bool encrypt = false;
};

AesGcmCipher::AesGcmCipher() = default;
AesGcmCipher::AesGcmCipher(const AesGcmCipher&) {}
AesGcmCipher::AesGcmCipher(AesGcmCipher&& other) noexcept = default;
AesGcmCipher& AesGcmCipher::operator=(AesGcmCipher&& other) noexcept = default;
AesGcmCipher::~AesGcmCipher() = default;

AesGcmCipher::Context* AesGcmCipher::prepared(ByteView key, bool encrypt) {
  if (context_ && context_->encrypt == encrypt && constantTimeEqual(context_->key.view(), key)) return context_.get();
  if (!context_) {
    context_ = std::make_unique<Context>();
    context_->ctx.reset(EVP_CIPHER_CTX_new());
    if (!context_->ctx) fatal();
  }
  const int ok = encrypt ? EVP_EncryptInit_ex2(context_->ctx.get(), aesGcmAlgorithm(), key.data(), nullptr, nullptr)
                         : EVP_DecryptInit_ex2(context_->ctx.get(), aesGcmAlgorithm(), key.data(), nullptr, nullptr);
  if (ok != 1) {
    context_.reset();
    return nullptr;
  }
  context_->key = SecretBytes(key);
  context_->encrypt = encrypt;
  return context_.get();
}

std::expected<void, AesGcmError> AesGcmCipher::seal(ByteView key, ByteView nonce, ByteView additionalData,
                                                    ByteView input, std::uint8_t* output, std::uint8_t* tag) {
  if (key.size() != keyLength || nonce.size() != gcmNonceLength) {
    return std::unexpected(AesGcmError::incorrectParameterSize);
  }
  if (!fitsInt(input.size()) || !fitsInt(additionalData.size())) {
    return std::unexpected(AesGcmError::incorrectParameterSize);
  }
  Context* context = prepared(key, true);
  if (context == nullptr) return std::unexpected(AesGcmError::internalFailure);
  EVP_CIPHER_CTX* ctx = context->ctx.get();
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) {
    return std::unexpected(AesGcmError::internalFailure);
  }
  int length = 0;
  if (!additionalData.empty() &&
      EVP_EncryptUpdate(ctx, nullptr, &length, additionalData.data(), int(additionalData.size())) != 1) {
    return std::unexpected(AesGcmError::internalFailure);
  }
  int written = 0;
  if (!input.empty()) {
    if (EVP_EncryptUpdate(ctx, output, &length, input.data(), int(input.size())) != 1) {
      return std::unexpected(AesGcmError::internalFailure);
    }
    written = length;
  }
  if (EVP_EncryptFinal_ex(ctx, output + written, &length) != 1) {
    return std::unexpected(AesGcmError::internalFailure);
  }
  written += length;
  if (std::size_t(written) != input.size()) return std::unexpected(AesGcmError::internalFailure);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(gcmTagLength), tag) != 1) {
    return std::unexpected(AesGcmError::internalFailure);
  }
  return {};
}

std::expected<void, AesGcmError> AesGcmCipher::open(ByteView key, ByteView nonce, ByteView additionalData,
                                                    ByteView input, std::uint8_t* output, ByteView tag) {
  if (key.size() != keyLength || nonce.size() != gcmNonceLength || tag.size() != gcmTagLength) {
    return std::unexpected(AesGcmError::incorrectParameterSize);
  }
  if (!fitsInt(input.size()) || !fitsInt(additionalData.size())) {
    return std::unexpected(AesGcmError::incorrectParameterSize);
  }
  Context* context = prepared(key, false);
  if (context == nullptr) return std::unexpected(AesGcmError::internalFailure);
  EVP_CIPHER_CTX* ctx = context->ctx.get();
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) {
    return std::unexpected(AesGcmError::internalFailure);
  }
  int length = 0;
  if (!additionalData.empty() &&
      EVP_DecryptUpdate(ctx, nullptr, &length, additionalData.data(), int(additionalData.size())) != 1) {
    return std::unexpected(AesGcmError::internalFailure);
  }
  int written = 0;
  if (!input.empty()) {
    if (EVP_DecryptUpdate(ctx, output, &length, input.data(), int(input.size())) != 1) {
      return std::unexpected(AesGcmError::internalFailure);
    }
    written = length;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(gcmTagLength), const_cast<std::uint8_t*>(tag.data())) !=
      1) {
    return std::unexpected(AesGcmError::internalFailure);
  }
  if (EVP_DecryptFinal_ex(ctx, output + written, &length) != 1) {
    OPENSSL_cleanse(output, input.size());
    return std::unexpected(AesGcmError::authenticationFailure);
  }
  return {};
}

std::expected<Bytes, AesGcmError> aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext,
                                             ByteView additionalData) {
  if (key.size() != keyLength || nonce.size() != gcmNonceLength) {
    return std::unexpected(AesGcmError::incorrectParameterSize);
  }
  if (!fitsInt(plaintext.size())) return std::unexpected(AesGcmError::incorrectParameterSize);
  Bytes out(gcmNonceLength + plaintext.size() + gcmTagLength);
  std::memcpy(out.data(), nonce.data(), gcmNonceLength);
  std::uint8_t* cipherText = out.data() + gcmNonceLength;
  AesGcmCipher cipher;
  auto sealed = cipher.seal(key, nonce, additionalData, plaintext, cipherText, cipherText + plaintext.size());
  if (!sealed) return std::unexpected(sealed.error());
  return out;
}

std::expected<Bytes, AesGcmError> aesGcmOpen(ByteView key, ByteView combined, ByteView additionalData) {
  if (key.size() != keyLength || combined.size() < gcmMinimumCombinedLength) {
    return std::unexpected(AesGcmError::incorrectParameterSize);
  }
  if (!fitsInt(combined.size())) return std::unexpected(AesGcmError::incorrectParameterSize);
  const std::size_t textLength = combined.size() - gcmMinimumCombinedLength;
  Bytes plaintext(textLength);
  AesGcmCipher cipher;
  auto opened = cipher.open(key, combined.first(gcmNonceLength), additionalData,
                            combined.subspan(gcmNonceLength, textLength), plaintext.data(),
                            combined.subspan(gcmNonceLength + textLength));
  if (!opened) return std::unexpected(opened.error());
  return plaintext;
}

}  // namespace security::crypto
