// The record layer beside raw AES-256-GCM: one record sealed on one session
// and opened on its mirror, as a message crosses a link, against the same
// work straight through EVP with one kept context per direction and buffers
// reused. Interleaved rounds; the ratio is our throughput over the raw one.
//
// Then the host's side of a session handshake alone, every cryptographic call
// it makes (fresh ephemeral key, agreement, transcript hash, its signature,
// the phone's signature checked, finished tag, traffic keys), beside the four
// curve operations alone straight through libsodium (the ephemeral key's
// Edwards multiplication without its map to the Montgomery form): what the
// bookkeeping around them costs a session.
//
// Then each of a session's smaller steps beside the way the host made it
// before: X25519 key generation (Edwards multiplication and the map, scalar
// from the thread's random pool vs libsodium's Montgomery ladder on a scalar
// from OpenSSL's private generator), the transcript's SHA-256 and a MAC on
// kept digest contexts vs a digest context made per call and OpenSSL's MAC
// object copied and keyed per call, and the session's derivations together.
//
// Last, each curve operation through the host's interface beside OpenSSL 3's
// EVP doing the same (contexts made once and copied per operation, a key
// object per peer key), as the host did before it used libsodium.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>

#include "protocol/random.hpp"
#include "security/secure_session.hpp"
#include "security/security_v2.hpp"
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

namespace v2 = security::SecurityV2;
using Clock = std::chrono::steady_clock;

// The host's calls for one session, in the handshake's order; the phone's
// part (its ephemeral key and signature) is made outside the timed spans.
double hostSideMicroseconds(int sessions) {
  const auto host = security::crypto::Ed25519PrivateKey::generate();
  const auto phone = security::crypto::Ed25519PrivateKey::generate();
  Clock::duration spent{};
  for (int i = 0; i < sessions; ++i) {
    const auto phoneEphemeral = security::crypto::X25519PrivateKey::generate().publicKeyRaw();
    auto start = Clock::now();
    auto ephemeral = security::crypto::X25519PrivateKey::generate();
    auto secret = v2::sharedSecret(ephemeral, phoneEphemeral);
    if (!secret) std::abort();
    v2::Transcript transcript;
    transcript.phoneIdentityKey = phone.publicKeyRaw();
    transcript.macIdentityKey = host.publicKeyRaw();
    transcript.phoneEphemeral = phoneEphemeral;
    transcript.macEphemeral = ephemeral.publicKeyRaw();
    transcript.nonce = randomBuffer(32);
    const auto hash = transcript.hash();
    if (!host.sign(v2::macSignatureInput(hash))) std::abort();
    spent += Clock::now() - start;
    const auto phoneSignature = *phone.sign(v2::phoneSignatureInput(hash));
    start = Clock::now();
    auto phoneKey = security::crypto::Ed25519PublicKey::fromRaw(phone.publicKeyRaw());
    if (!phoneKey || !phoneKey->verify(phoneSignature, v2::phoneSignatureInput(hash))) std::abort();
    const auto finished = v2::sessionFinishedTag(secret->view(), hash);
    auto keys = v2::sessionTrafficKeys(secret->view(), hash);
    security::SecureSession session(std::move(keys.macToPhone), std::move(keys.phoneToMac));
    spent += Clock::now() - start;
    if (finished.size() != 32) std::abort();
  }
  return std::chrono::duration<double, std::micro>(spent).count() / sessions;
}

// X25519 key generation and agreement, Ed25519 signing and verification,
// straight through libsodium with nothing around them.
double curveFloorMicroseconds(int sessions) {
  if (sodium_init() < 0) std::abort();
  std::uint8_t seed[32], publicKey[32], secretKey[64], peer[32], scalar[32], ephemeral[32], secret[32];
  protocol::secureRandomFill(seed);
  protocol::secureRandomFill(scalar);
  crypto_sign_ed25519_seed_keypair(publicKey, secretKey, seed);
  crypto_scalarmult_base(peer, scalar);
  const Bytes message = randomBuffer(64);
  std::uint8_t signature[64];
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    protocol::secureRandomFill(scalar);
    scalar[0] &= 248;
    scalar[31] = std::uint8_t((scalar[31] & 127) | 64);
    if (crypto_scalarmult_ed25519_base_noclamp(ephemeral, scalar) != 0) std::abort();
    if (crypto_scalarmult(secret, scalar, peer) != 0) std::abort();
    crypto_sign_ed25519_detached(signature, nullptr, message.data(), message.size(), secretKey);
    if (crypto_sign_ed25519_verify_detached(signature, message.data(), message.size(), publicKey) != 0) std::abort();
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / sessions;
}

void handshakeHostSide() {
  std::vector<double> ours, floor, beyond;
  for (int round = 0; round < 9; ++round) {
    ours.push_back(hostSideMicroseconds(400));
    floor.push_back(curveFloorMicroseconds(400));
    beyond.push_back(ours.back() - floor.back());
  }
  bench::figure("handshake_host_side_us", bench::median(ours), "us per session");
  bench::figure("handshake_curve_floor_us", bench::median(floor), "us per session");
  bench::figure("handshake_beyond_curve_floor_us", bench::median(beyond), "us per session");
}

// OpenSSL's way of each curve operation, as the host made them before.
class EvpCurves {
 public:
  EvpCurves() {
    x25519_ = EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr);
    EVP_PKEY_CTX* ed25519 = EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr);
    if (!x25519_ || !ed25519 || EVP_PKEY_keygen_init(x25519_) <= 0 || EVP_PKEY_keygen_init(ed25519) <= 0 ||
        EVP_PKEY_keygen(ed25519, &signer_) <= 0 || EVP_PKEY_keygen(x25519_, &ephemeral_) <= 0) {
      std::abort();
    }
    EVP_PKEY_CTX_free(ed25519);
    std::size_t length = 32;
    peer_.resize(32);
    if (EVP_PKEY_get_raw_public_key(ephemeral_, peer_.data(), &length) != 1) std::abort();
    sign_ = EVP_MD_CTX_new();
    verify_ = EVP_MD_CTX_new();
    if (EVP_DigestSignInit_ex(sign_, nullptr, nullptr, nullptr, nullptr, signer_, nullptr) != 1 ||
        EVP_DigestVerifyInit_ex(verify_, nullptr, nullptr, nullptr, nullptr, signer_, nullptr) != 1) {
      std::abort();
    }
    message_ = randomBuffer(64);
    signOnce();
  }
  ~EvpCurves() {
    EVP_MD_CTX_free(sign_);
    EVP_MD_CTX_free(verify_);
    EVP_PKEY_free(signer_);
    EVP_PKEY_free(ephemeral_);
    EVP_PKEY_CTX_free(x25519_);
  }
  void generate() {
    EVP_PKEY* key = nullptr;
    std::uint8_t publicKey[32];
    std::size_t length = sizeof publicKey;
    if (EVP_PKEY_keygen(x25519_, &key) <= 0 || EVP_PKEY_get_raw_public_key(key, publicKey, &length) != 1) std::abort();
    EVP_PKEY_free(key);
  }
  void agree() {
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_.data(), peer_.size());
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(ephemeral_, nullptr);
    std::uint8_t secret[32];
    std::size_t length = sizeof secret;
    if (!peer || !derive || EVP_PKEY_derive_init(derive) <= 0 || EVP_PKEY_derive_set_peer(derive, peer) <= 0 ||
        EVP_PKEY_derive(derive, secret, &length) <= 0) {
      std::abort();
    }
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_free(peer);
  }
  void signOnce() { run(sign_, true); }
  void verifyOnce() { run(verify_, false); }
  const Bytes& message() const { return message_; }

 private:
  void run(EVP_MD_CTX* kept, bool signing) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_MD_CTX_copy_ex(ctx, kept) != 1) std::abort();
    std::size_t length = sizeof signature_;
    const int ok = signing ? EVP_DigestSign(ctx, signature_, &length, message_.data(), message_.size())
                           : EVP_DigestVerify(ctx, signature_, sizeof signature_, message_.data(), message_.size());
    if (ok != 1) std::abort();
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_CTX* x25519_ = nullptr;
  EVP_PKEY* signer_ = nullptr;
  EVP_PKEY* ephemeral_ = nullptr;
  EVP_MD_CTX* sign_ = nullptr;
  EVP_MD_CTX* verify_ = nullptr;
  Bytes peer_, message_;
  std::uint8_t signature_[64] = {};
};

void curveOperations() {
  namespace crypto = security::crypto;
  EvpCurves evp;
  const auto signer = crypto::Ed25519PrivateKey::generate();
  const auto signature = *signer.sign(evp.message());
  const auto verifier = *crypto::Ed25519PublicKey::fromRaw(signer.publicKeyRaw());
  const auto ephemeral = crypto::X25519PrivateKey::generate();
  const auto peer = crypto::X25519PrivateKey::generate().publicKeyRaw();
  const int count = 2000;
  auto microseconds = [&](const std::function<void()>& work) { return 1e6 / bench::ratePerSecond(count, work); };
  const std::string unit = "us per operation (lower is better)";
  bench::sideBySide(
      "x25519_generate_us", 9,
      [&] { return microseconds([] { if (crypto::X25519PrivateKey::generate().publicKeyRaw().size() != 32) std::abort(); }); },
      [&] { return microseconds([&] { evp.generate(); }); }, unit);
  bench::sideBySide(
      "x25519_agree_us", 9, [&] { return microseconds([&] { if (!ephemeral.agree(peer)) std::abort(); }); },
      [&] { return microseconds([&] { evp.agree(); }); }, unit);
  bench::sideBySide(
      "ed25519_sign_us", 9, [&] { return microseconds([&] { if (!signer.sign(evp.message())) std::abort(); }); },
      [&] { return microseconds([&] { evp.signOnce(); }); }, unit);
  bench::sideBySide(
      "ed25519_verify_us", 9,
      [&] {
        return microseconds([&] {
          // The phone's key is parsed for every session.
          if (!crypto::Ed25519PublicKey::fromRaw(verifier.raw())->verify(signature, evp.message())) std::abort();
        });
      },
      [&] { return microseconds([&] { evp.verifyOnce(); }); }, unit);
}

// The session's digests, MACs and key generation as the host made them
// before: a digest context made and freed per digest, an HMAC object copied
// from an unkeyed one and keyed per MAC, HKDF as an extract and an expand of
// those, the finished tag's and both traffic keys' derivations each from
// scratch, and the ephemeral key by the ladder on a scalar from OpenSSL.
namespace old {

EVP_MAC_CTX* unkeyedMac() {
  static const std::uint8_t empty = 0;
  static EVP_MAC_CTX* ctx = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* made = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end(),
    };
    if (!made || EVP_MAC_init(made, &empty, 0, params) != 1) std::abort();
    return made;
  }();
  return ctx;
}

void hmac(protocol::ByteView key, std::initializer_list<protocol::ByteView> parts, std::uint8_t* out) {
  static const std::uint8_t empty = 0;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(unkeyedMac());
  if (!ctx || EVP_MAC_init(ctx, key.empty() ? &empty : key.data(), key.size(), nullptr) != 1) std::abort();
  for (auto part : parts) {
    if (!part.empty() && EVP_MAC_update(ctx, part.data(), part.size()) != 1) std::abort();
  }
  std::size_t length = 0;
  if (EVP_MAC_final(ctx, out, &length, 32) != 1) std::abort();
  EVP_MAC_CTX_free(ctx);
}

void hkdf32(protocol::ByteView ikm, protocol::ByteView salt, protocol::ByteView info, std::uint8_t* out) {
  std::uint8_t prk[32];
  hmac(salt, {ikm}, prk);
  const std::uint8_t counter = 1;
  hmac(protocol::ByteView(prk, 32), {info, protocol::ByteView(&counter, 1)}, out);
  OPENSSL_cleanse(prk, sizeof prk);
}

void sha256(protocol::ByteView data, std::uint8_t* out) {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out, &length) != 1) {
    std::abort();
  }
  EVP_MD_CTX_free(ctx);
}

void x25519Generate(std::uint8_t* publicKey) {
  std::uint8_t scalar[32];
  if (RAND_priv_bytes(scalar, 32) != 1 || crypto_scalarmult_base(publicKey, scalar) != 0) std::abort();
  sodium_memzero(scalar, sizeof scalar);
}

}  // namespace old

void sessionSteps() {
  namespace crypto = security::crypto;
  const Bytes secret = randomBuffer(32), hash = randomBuffer(32), transcript = randomBuffer(330);
  const std::string unit = "us per operation (lower is better)";
  auto microseconds = [](int count, const std::function<void()>& work) {
    return 1e6 / bench::ratePerSecond(count, work);
  };
  bench::sideBySide(
      "x25519_generate_vs_ladder_us", 9,
      [&] {
        return microseconds(2000, [] {
          if (crypto::X25519PrivateKey::generate().publicKeyRaw().size() != 32) std::abort();
        });
      },
      [&] {
        return microseconds(2000, [] {
          std::uint8_t publicKey[32];
          old::x25519Generate(publicKey);
        });
      },
      unit);
  bench::sideBySide(
      "sha256_transcript_us", 9,
      [&] { return microseconds(50000, [&] { if (crypto::sha256(transcript).size() != 32) std::abort(); }); },
      [&] {
        return microseconds(50000, [&] {
          std::uint8_t out[32];
          old::sha256(transcript, out);
        });
      },
      unit);
  const auto label = protocol::asBytes(security::SecurityV2::Label::macFinished);
  bench::sideBySide(
      "hmac_sha256_us", 9,
      [&] {
        return microseconds(50000, [&] {
          if (crypto::hmacSha256(secret, {label, hash}).size() != 32) std::abort();
        });
      },
      [&] {
        return microseconds(50000, [&] {
          std::uint8_t out[32];
          old::hmac(secret, {label, hash}, out);
        });
      },
      unit);
  bench::sideBySide(
      "session_derivations_us", 9,
      [&] {
        return microseconds(20000, [&] {
          const auto finished = v2::sessionFinishedTag(secret, hash);
          const auto keys = v2::sessionTrafficKeys(secret, hash);
          if (finished.size() != 32 || keys.macToPhone.size() != 32) std::abort();
        });
      },
      [&] {
        return microseconds(20000, [&] {
          std::uint8_t key[32], finished[32], phoneToMac[32], macToPhone[32];
          old::hkdf32(secret, hash, label, key);
          old::hmac(protocol::ByteView(key, 32), {label, hash}, finished);
          old::hkdf32(secret, hash, protocol::asBytes(v2::Label::trafficPhoneToMac), phoneToMac);
          old::hkdf32(secret, hash, protocol::asBytes(v2::Label::trafficMacToPhone), macToPhone);
          OPENSSL_cleanse(key, sizeof key);
        });
      },
      unit);
}

}  // namespace

int main() {
  compare(1024 * 1024, 100);
  compare(64 * 1024, 1000);
  compare(1024, 20000);
  handshakeHostSide();
  sessionSteps();
  curveOperations();
  return 0;
}
