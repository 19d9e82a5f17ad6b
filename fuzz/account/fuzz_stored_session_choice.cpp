// Two stored sessions as a crash may leave them, a temporary and the item in
// place, split at the first NUL byte: the choice between them never crashes,
// never prefers both over each other, and never prefers what is no session.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "account/auth_wire.hpp"
#include "account/supabase_account_auth_service.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Service = account::SupabaseAccountAuthService;
  const auto* split = std::find(data, data + size, std::uint8_t(0));
  const protocol::ByteView first(data, std::size_t(split - data));
  const protocol::ByteView second = split == data + size ? protocol::ByteView()
                                                         : protocol::ByteView(split + 1, std::size_t(data + size - split - 1));
  const std::optional<protocol::Bytes> firstCopy(protocol::Bytes(first.begin(), first.end()));
  const std::optional<protocol::Bytes> secondCopy(protocol::Bytes(second.begin(), second.end()));
  const bool firstWins = Service::isNewerStoredSession(first, secondCopy);
  const bool secondWins = Service::isNewerStoredSession(second, firstCopy);
  if (firstWins && secondWins) std::abort();
  if (firstWins && !account::parseSession(protocol::toString(first), 0)) std::abort();
  if (Service::isNewerStoredSession(first, firstCopy)) std::abort();
  return 0;
}
