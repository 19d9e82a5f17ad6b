// What a later start of the program hands the running host over its
// socket: any bytes of the user's processes, decoded and, when taken, read
// as the link they claim to be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/url.hpp"
#include "platform/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto message = platform::decodeInstanceMessage(bytes);
  if (!message) return 0;
  if (message->size() > platform::instanceMessageLimit || *message != bytes) std::abort();
  (void)account::parseURL(*message);
  return 0;
}
