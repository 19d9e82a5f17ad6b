// AccountAssertion::verify on arbitrary token bytes, and openSealed on
// arbitrary sealed bytes, as a phone presents them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "security/account_assertion.hpp"

namespace {

const security::AccountAssertion::VerifyKeys& keys() {
  // A fixed key with the identifier the seed tokens carry.
  static const auto value = *security::AccountAssertion::VerifyKeys::parse(
      R"({"key-2025":"JjyhLlysqJ4qwlFmPGuR3bonA7G2gM8rSNK6D1IG-9Y"})",
      "https://abcdefgh.supabase.co/functions/v1/anywhere");
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  protocol::ByteView input(data, size);
  const protocol::Bytes identityKey(32, 0x2b);
  const protocol::Bytes account(16, 0xc0);
  auto now = platform::WallClock::time_point(std::chrono::seconds(1767225610));
  auto claims = security::AccountAssertion::verify(input, keys(), identityKey, account, now);
  if (claims && (claims->account.size() != 16 || claims->identityKey.size() != 32)) std::abort();
  if (size > security::AccountAssertion::maxTokenBytes && claims) std::abort();

  const protocol::Bytes secret(32, 0x11);
  const protocol::Bytes hash(32, 0x22);
  auto opened = security::AccountAssertion::openSealed(input, secret, hash);
  if (opened && opened->size() + 28 != size) std::abort();
  return 0;
}
