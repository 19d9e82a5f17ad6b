// Record-layer throughput beside raw AES-256-GCM under the same key, and the
// rate of complete version-2 key exchanges.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "protocol/random.hpp"
#include "security/secure_session.hpp"
#include "security/security_v2.hpp"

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

// seal on one session, open on its mirror: one record each way of the path a
// message takes.
void BM_SessionSealOpen(benchmark::State& state) {
  const auto size = std::size_t(state.range(0));
  const Bytes plaintext = randomBuffer(size);
  security::SecureSession sender{security::crypto::SymmetricKey(benchKey()), security::crypto::SymmetricKey(Bytes(32))};
  security::SecureSession receiver{security::crypto::SymmetricKey(Bytes(32)), security::crypto::SymmetricKey(benchKey())};
  for (auto _ : state) {
    auto record = sender.seal(plaintext);
    auto opened = receiver.open(*record);
    if (!opened) std::abort();
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

// The same work straight through EVP with one reused context: the floor the
// record layer is measured against.
void BM_RawAesGcmSealOpen(benchmark::State& state) {
  const auto size = std::size_t(state.range(0));
  const Bytes plaintext = randomBuffer(size);
  Bytes cipherText(size), opened(size);
  std::uint8_t nonce[12], tag[16], aad[8] = {};
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  std::uint64_t counter = 0;
  for (auto _ : state) {
    protocol::secureRandomFill(nonce);
    ++counter;
    for (int i = 0; i < 8; ++i) aad[7 - i] = std::uint8_t(counter >> (8 * i));
    int length = 0;
    EVP_EncryptInit_ex2(enc, cipher, benchKey().data(), nonce, nullptr);
    EVP_EncryptUpdate(enc, nullptr, &length, aad, 8);
    EVP_EncryptUpdate(enc, cipherText.data(), &length, plaintext.data(), int(size));
    EVP_EncryptFinal_ex(enc, cipherText.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag);

    EVP_DecryptInit_ex2(dec, cipher, benchKey().data(), nonce, nullptr);
    EVP_DecryptUpdate(dec, nullptr, &length, aad, 8);
    EVP_DecryptUpdate(dec, opened.data(), &length, cipherText.data(), int(size));
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, tag);
    if (EVP_DecryptFinal_ex(dec, opened.data() + length, &length) != 1) std::abort();
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

// Both peers of one session handshake: fresh ephemeral keys, agreement,
// transcript hash, the Mac's and the phone's signatures with their checks,
// the finished tag and the traffic keys.
void BM_HandshakeKeyExchange(benchmark::State& state) {
  using namespace security;
  const auto macIdentity = crypto::Ed25519PrivateKey::generate();
  const auto phoneIdentity = crypto::Ed25519PrivateKey::generate();
  const auto macIdentityPublic = *crypto::Ed25519PublicKey::fromRaw(macIdentity.publicKeyRaw());
  const auto phoneIdentityPublic = *crypto::Ed25519PublicKey::fromRaw(phoneIdentity.publicKeyRaw());
  SecurityV2::Transcript transcript;
  transcript.phoneID = protocol::Uuid::random();
  transcript.macID = protocol::Uuid::random();
  transcript.phoneIdentityKey = phoneIdentity.publicKeyRaw();
  transcript.macIdentityKey = macIdentity.publicKeyRaw();
  for (auto _ : state) {
    auto phoneEphemeral = crypto::X25519PrivateKey::generate();
    auto macEphemeral = crypto::X25519PrivateKey::generate();
    transcript.phoneEphemeral = phoneEphemeral.publicKeyRaw();
    transcript.macEphemeral = macEphemeral.publicKeyRaw();
    transcript.nonce = randomBuffer(32);
    auto macSecret = SecurityV2::sharedSecret(macEphemeral, transcript.phoneEphemeral);
    auto phoneSecret = SecurityV2::sharedSecret(phoneEphemeral, transcript.macEphemeral);
    auto hash = transcript.hash();
    auto macSignature = macIdentity.sign(SecurityV2::macSignatureInput(hash));
    if (!phoneIdentityPublic.verify(*phoneIdentity.sign(SecurityV2::phoneSignatureInput(hash)),
                                    SecurityV2::phoneSignatureInput(hash)) ||
        !macIdentityPublic.verify(*macSignature, SecurityV2::macSignatureInput(hash))) {
      std::abort();
    }
    auto finished = SecurityV2::sessionFinishedTag(macSecret->view(), hash);
    if (finished != SecurityV2::sessionFinishedTag(phoneSecret->view(), hash)) std::abort();
    auto keys = SecurityV2::sessionTrafficKeys(macSecret->view(), hash);
    benchmark::DoNotOptimize(keys.macToPhone.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_SessionSealOpen)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(BM_RawAesGcmSealOpen)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(BM_HandshakeKeyExchange);

BENCHMARK_MAIN();
