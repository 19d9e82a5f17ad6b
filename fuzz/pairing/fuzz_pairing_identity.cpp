// The phone's pairing identity as the Mac opens it from identityExchange;
// whatever decodes must encode back to the bytes it was read from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "security/pairing_identity_plaintext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  protocol::ByteView bytes(data, size);
  auto identity = security::PairingIdentityPlaintext::decode(bytes);
  if (!identity) return 0;
  protocol::Bytes encoded;
  identity->encode(encoded);
  if (encoded.size() > size || !std::equal(encoded.begin(), encoded.end(), bytes.begin())) std::abort();
  auto again = security::PairingIdentityPlaintext::decode(encoded);
  if (!again || !(*again == *identity)) std::abort();
  return 0;
}
