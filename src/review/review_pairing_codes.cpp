/*
 * Derives the time codes from a secret and the clock, and builds the pairing link. codes turns a
 * date into a step, code authenticates that step, and codeFromMAC shortens the result to digits.
 */
#include "review/review_pairing_codes.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "anywhere/canonical.hpp"
#include "protocol/payloads/base64url.hpp"
#include "security/crypto.hpp"
#include "security/security_v2.hpp"

namespace review {

const protocol::Bytes& codeKey() {
  static const protocol::Bytes key = anywhere::AnywhereCanonical::begin("DgdMhitvl-IdmxbiHwrqdanTrst-h9");
  return key;
}

std::string codeFromMAC(protocol::ByteView mac) {
  std::uint32_t value = 0;
  // A shorter MAC just gives fewer bytes. Bytes 00 00 01 00 make 256, printed as 00000256.
  for (std::size_t i = 0; i < 4 && i < mac.size(); ++i) value = (value << 8) | mac[i];
  char text[16];
  std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(value % 100'000'000u));
  return text;
}

std::string code(protocol::ByteView secret, std::uint64_t step) {
  std::uint8_t stepBytes[8];
  for (int i = 0; i < 8; ++i) stepBytes[i] = static_cast<std::uint8_t>(step >> (56 - 8 * i));
  const auto mac = security::crypto::hmacSha256(secret, {codeKey(), protocol::ByteView(stepBytes, 8)});
  return codeFromMAC(mac);
}

std::vector<std::string> codes(protocol::ByteView secret, Date at) {
  double t = std::chrono::duration<double>(at.time_since_epoch()).count();
  if (!(t >= 0)) t = 0;  // before 1970, or not a number
  // At 650 seconds the step is 2, so the codes of steps 2 and 1 are returned.
  const auto step = static_cast<std::uint64_t>(std::floor(t / double(codeStepSeconds)));
  // Step 0 has no predecessor; subtracting 1 would wrap the unsigned value.
  if (step == 0) return {code(secret, 0)};
  return {code(secret, step), code(secret, step - 1)};
}

std::string link(const protocol::Uuid& macID, protocol::ByteView publicKey) {
  const auto fingerprint = security::SecurityV2::keyFingerprint(publicKey);
  return "mactavrin://review-pair?v=1&mac=" + macID.uuidString() + "&k=" + protocol::base64URLEncode(fingerprint);
}

}  // namespace review
