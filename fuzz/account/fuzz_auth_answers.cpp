// The authentication API's answers: a session (sign-in or renewal) with its
// user, an error body and the dates inside them. What reads as a session is kept
// in its stored form, so that form must read back as the same session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/auth_wire.hpp"
#include "platform/internet_date.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr std::int64_t now = 1'800'000'000;
  switch (data[0] % 3) {
    case 0:
      if (auto session = account::parseSession(text, now)) {
        auto again = account::parseSession(account::serializeSession(*session), now);
        if (!again || again->accessToken != session->accessToken || again->refreshToken != session->refreshToken ||
            again->expiresAt != session->expiresAt || again->account.id != session->account.id)
          std::abort();
      }
      break;
    case 1: (void)account::parseErrorBody(text); break;
    case 2: (void)platform::parseInternetDate(text); break;
  }
  return 0;
}
