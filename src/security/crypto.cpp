#include "security/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "protocol/random.hpp"

namespace security::crypto {

namespace {

// Algorithms are fetched once and kept for the life of the process; implicit
// fetching on every call costs more than a small record's encryption.
const EVP_MD* sha256Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) std::abort();
  return md;
}
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) std::abort();
  return mac;
}
const EVP_CIPHER* aesGcmAlgorithm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) std::abort();
  return cipher;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Only allocation failure can make these calls fail with valid inputs; a
// process that cannot allocate a context cannot go on safely either.
[[noreturn]] void fatal() { std::abort(); }

PkeyPtr generateKey(int type) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(type, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) fatal();
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) <= 0 || key == nullptr) fatal();
  return PkeyPtr(key);
}

// A fresh X25519 key from a generation context set up once per thread: each
// call draws a new private key; only the lookup of the algorithm is saved.
PkeyPtr generateX25519Key() {
  thread_local PkeyCtxPtr ctx = [] {
    PkeyCtxPtr made(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
    if (!made || EVP_PKEY_keygen_init(made.get()) <= 0) fatal();
    return made;
  }();
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) <= 0 || key == nullptr) fatal();
  return PkeyPtr(key);
}

Bytes rawPublicKey(EVP_PKEY* key) {
  std::size_t length = keyLength;
  Bytes out(keyLength);
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &length) <= 0 || length != keyLength) fatal();
  return out;
}

PkeyPtr upRef(EVP_PKEY* key) {
  if (EVP_PKEY_up_ref(key) != 1) fatal();
  return PkeyPtr(key);
}

// A signing or verifying context set up once for one Ed25519 key and shared
// by the key's copies: each operation runs on a copy of it. Setting a context
// up looks the algorithm up by name (a walk of a locked table) and checks the
// key again; copying one is a tenth of that. The template is never used for
// an operation itself, so no state of one signature reaches the next.
class KeyContext {
 public:
  enum class Use { sign, verify };
  MdCtxPtr copyFor(EVP_PKEY* key, Use use) {
    std::lock_guard guard(lock_);
    if (!template_) {
      MdCtxPtr made(EVP_MD_CTX_new());
      if (!made) fatal();
      const int ok = use == Use::sign
                         ? EVP_DigestSignInit_ex(made.get(), nullptr, nullptr, nullptr, nullptr, key, nullptr)
                         : EVP_DigestVerifyInit_ex(made.get(), nullptr, nullptr, nullptr, nullptr, key, nullptr);
      if (ok != 1) return nullptr;
      template_ = std::move(made);
    }
    MdCtxPtr copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), template_.get()) != 1) fatal();
    return copy;
  }

 private:
  std::mutex lock_;
  MdCtxPtr template_;
};

}  // namespace

// ---- SecretBytes

SecretBytes::SecretBytes(std::size_t size) : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecretBytes::SecretBytes(ByteView bytes) : SecretBytes(bytes.size()) {
  if (size_) std::memcpy(data_.get(), bytes.data(), size_);
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.view()) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    SecretBytes copy(other);
    *this = std::move(copy);
  }
  return *this;
}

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

Bytes sha256(std::initializer_list<ByteView> parts) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha256Algorithm(), nullptr) != 1) fatal();
  for (auto part : parts) {
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) fatal();
  }
  Bytes out(sha256Length);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != sha256Length) fatal();
  return out;
}

namespace {

using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter>;

// HMAC-SHA256 keyed with the empty key, made once per thread; each MAC starts
// from a copy of it and is keyed afresh. Naming the digest on every call makes
// the library look it up again (a walk of a locked table). The empty key is
// public; the copy carrying the real key is wiped and freed after its use.
MacCtxPtr hmacContext(ByteView key) {
  static const std::uint8_t empty = 0;
  thread_local MacCtxPtr unkeyed = [] {
    MacCtxPtr made(EVP_MAC_CTX_new(hmacAlgorithm()));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end(),
    };
    if (!made || EVP_MAC_init(made.get(), &empty, 0, params) != 1) fatal();
    return made;
  }();
  MacCtxPtr ctx(EVP_MAC_CTX_dup(unkeyed.get()));
  // HMAC accepts an empty key (it is padded with zeros); OpenSSL wants a
  // non-null pointer for it.
  if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? &empty : key.data(), key.size(), nullptr) != 1) fatal();
  return ctx;
}

void macFinal(EVP_MAC_CTX* ctx, std::uint8_t* out) {
  std::size_t length = 0;
  if (EVP_MAC_final(ctx, out, &length, sha256Length) != 1 || length != sha256Length) fatal();
}

void macUpdate(EVP_MAC_CTX* ctx, ByteView part) {
  if (!part.empty() && EVP_MAC_update(ctx, part.data(), part.size()) != 1) fatal();
}

}  // namespace

// RFC 5869 over the HMAC above: extract, then expand block by block. An empty
// salt is HMAC's zero-padded empty key, which is the RFC's salt of HashLen
// zeros.
SecretBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
  if (length > 255 * sha256Length) fatal();
  SecretBytes pseudoRandomKey(sha256Length);
  {
    auto ctx = hmacContext(salt);
    macUpdate(ctx.get(), inputKeyMaterial);
    macFinal(ctx.get(), pseudoRandomKey.data());
  }
  SecretBytes out(length);
  SecretBytes block(sha256Length);
  std::size_t written = 0;
  for (std::uint8_t counter = 1; written < length; ++counter) {
    auto ctx = hmacContext(pseudoRandomKey.view());
    if (counter > 1) macUpdate(ctx.get(), block.view());
    macUpdate(ctx.get(), info);
    macUpdate(ctx.get(), ByteView(&counter, 1));
    macFinal(ctx.get(), block.data());
    const std::size_t take = std::min(sha256Length, length - written);
    std::memcpy(out.data() + written, block.data(), take);
    written += take;
  }
  return out;
}

Bytes hmacSha256(ByteView key, std::initializer_list<ByteView> parts) {
  auto ctx = hmacContext(key);
  for (auto part : parts) macUpdate(ctx.get(), part);
  Bytes out(sha256Length);
  macFinal(ctx.get(), out.data());
  return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- X25519

struct X25519PrivateKey::Handle {
  PkeyPtr key;
};

X25519PrivateKey::X25519PrivateKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey::~X25519PrivateKey() = default;

X25519PrivateKey X25519PrivateKey::generate() {
  return X25519PrivateKey(std::make_unique<Handle>(Handle{generateX25519Key()}));
}

std::optional<X25519PrivateKey> X25519PrivateKey::fromRaw(ByteView raw) {
  if (raw.size() != keyLength) return std::nullopt;
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
  if (!key) return std::nullopt;
  return X25519PrivateKey(std::make_unique<Handle>(Handle{std::move(key)}));
}

Bytes X25519PrivateKey::publicKeyRaw() const { return rawPublicKey(handle_->key.get()); }

std::expected<SecretBytes, AgreementError> X25519PrivateKey::agree(ByteView peerPublicKey) const {
  if (peerPublicKey.size() != keyLength) return std::unexpected(AgreementError::invalidPublicKey);
  // The peer's key goes into a key object this thread keeps for the purpose:
  // making a new one walks the library's whole name table, and each
  // agreement takes its fresh peer key here.
  thread_local PkeyPtr peerSlot;
  PkeyPtr peer;
  if (peerSlot && EVP_PKEY_set1_encoded_public_key(peerSlot.get(), peerPublicKey.data(), peerPublicKey.size()) == 1) {
    peer = upRef(peerSlot.get());
  } else {
    peer.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (!peer) return std::unexpected(AgreementError::invalidPublicKey);
    peerSlot = upRef(peer.get());
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(handle_->key.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0) fatal();
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0) return std::unexpected(AgreementError::agreementFailed);
  std::size_t length = keyLength;
  SecretBytes secret(keyLength);
  // OpenSSL itself refuses an all-zero result (a low-order peer point).
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) <= 0 || length != keyLength) {
    return std::unexpected(AgreementError::agreementFailed);
  }
  return secret;
}

// ---- Ed25519

struct Ed25519PublicKey::Handle {
  PkeyPtr key;
  std::shared_ptr<KeyContext> verifier;
};

Ed25519PublicKey::Ed25519PublicKey(std::unique_ptr<Handle> handle, Bytes raw)
    : handle_(std::move(handle)), raw_(std::move(raw)) {}
Ed25519PublicKey::Ed25519PublicKey(const Ed25519PublicKey& other)
    : handle_(std::make_unique<Handle>(Handle{upRef(other.handle_->key.get()), other.handle_->verifier})),
      raw_(other.raw_) {}
Ed25519PublicKey& Ed25519PublicKey::operator=(const Ed25519PublicKey& other) {
  if (this != &other) {
    handle_ = std::make_unique<Handle>(Handle{upRef(other.handle_->key.get()), other.handle_->verifier});
    raw_ = other.raw_;
  }
  return *this;
}
Ed25519PublicKey::Ed25519PublicKey(Ed25519PublicKey&&) noexcept = default;
Ed25519PublicKey& Ed25519PublicKey::operator=(Ed25519PublicKey&&) noexcept = default;
Ed25519PublicKey::~Ed25519PublicKey() = default;

namespace {
// The same few phones' keys are parsed at every session; making a key object
// costs more than a small record's encryption in this library (a walk of its
// whole name table), so the last keys made are shared, with their verifying
// contexts. Public keys only; a shared key is only read.
class RecentPublicKeys {
 public:
  struct Kept {
    Bytes raw;
    PkeyPtr key;
    std::shared_ptr<KeyContext> verifier;
  };
  std::optional<std::pair<PkeyPtr, std::shared_ptr<KeyContext>>> find(ByteView raw) {
    std::lock_guard guard(lock_);
    for (auto& kept : keys_)
      if (kept.raw.size() == raw.size() && std::equal(kept.raw.begin(), kept.raw.end(), raw.begin()))
        return std::pair{upRef(kept.key.get()), kept.verifier};
    return std::nullopt;
  }
  void keep(ByteView raw, EVP_PKEY* key, std::shared_ptr<KeyContext> verifier) {
    std::lock_guard guard(lock_);
    if (keys_.size() >= 16) keys_.erase(keys_.begin());
    keys_.push_back(Kept{Bytes(raw.begin(), raw.end()), upRef(key), std::move(verifier)});
  }

 private:
  std::mutex lock_;
  std::vector<Kept> keys_;
};
RecentPublicKeys& recentEd25519Keys() {
  // Never destroyed: keys may be made while the process exits.
  static auto* keys = new RecentPublicKeys;
  return *keys;
}
}  // namespace

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromRaw(ByteView raw) {
  if (raw.size() != keyLength) return std::nullopt;
  auto found = recentEd25519Keys().find(raw);
  if (!found) {
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    if (!key) return std::nullopt;
    found.emplace(std::move(key), std::make_shared<KeyContext>());
    recentEd25519Keys().keep(raw, found->first.get(), found->second);
  }
  return Ed25519PublicKey(std::make_unique<Handle>(Handle{std::move(found->first), std::move(found->second)}),
                          Bytes(raw.begin(), raw.end()));
}

bool Ed25519PublicKey::verify(ByteView signature, ByteView message) const {
  if (signature.size() != ed25519SignatureLength) return false;
  auto ctx = handle_->verifier->copyFor(handle_->key.get(), KeyContext::Use::verify);
  if (!ctx) return false;
  static const std::uint8_t empty = 0;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.empty() ? &empty : message.data(),
                          message.size()) == 1;
}

struct Ed25519PrivateKey::Handle {
  PkeyPtr key;
  std::shared_ptr<KeyContext> signer;
};

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Handle> handle, Bytes publicKey)
    : handle_(std::move(handle)), publicKey_(std::move(publicKey)) {}
Ed25519PrivateKey::Ed25519PrivateKey(const Ed25519PrivateKey& other)
    : handle_(std::make_unique<Handle>(Handle{upRef(other.handle_->key.get()), other.handle_->signer})),
      publicKey_(other.publicKey_) {}
Ed25519PrivateKey& Ed25519PrivateKey::operator=(const Ed25519PrivateKey& other) {
  if (this != &other) {
    handle_ = std::make_unique<Handle>(Handle{upRef(other.handle_->key.get()), other.handle_->signer});
    publicKey_ = other.publicKey_;
  }
  return *this;
}
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey::~Ed25519PrivateKey() = default;

Ed25519PrivateKey Ed25519PrivateKey::generate() {
  PkeyPtr key = generateKey(EVP_PKEY_ED25519);
  Bytes publicKey = rawPublicKey(key.get());
  return Ed25519PrivateKey(std::make_unique<Handle>(Handle{std::move(key), std::make_shared<KeyContext>()}),
                           std::move(publicKey));
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::fromRaw(ByteView raw) {
  if (raw.size() != keyLength) return std::nullopt;
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!key) return std::nullopt;
  Bytes publicKey = rawPublicKey(key.get());
  return Ed25519PrivateKey(std::make_unique<Handle>(Handle{std::move(key), std::make_shared<KeyContext>()}),
                           std::move(publicKey));
}

SecretBytes Ed25519PrivateKey::rawRepresentation() const {
  SecretBytes out(keyLength);
  std::size_t length = keyLength;
  if (EVP_PKEY_get_raw_private_key(handle_->key.get(), out.data(), &length) <= 0 || length != keyLength) fatal();
  return out;
}

std::optional<Bytes> Ed25519PrivateKey::sign(ByteView message) const {
  auto ctx = handle_->signer->copyFor(handle_->key.get(), KeyContext::Use::sign);
  if (!ctx) return std::nullopt;
  static const std::uint8_t empty = 0;
  Bytes signature(ed25519SignatureLength);
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.empty() ? &empty : message.data(),
                     message.size()) != 1 ||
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
AesGcmCipher& AesGcmCipher::operator=(const AesGcmCipher& other) {
  if (this != &other) context_.reset();
  return *this;
}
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
