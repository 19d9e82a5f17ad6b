// The remote-access bindings file as it may lie on disk: decoded, and what
// decodes is written again and reads back exactly the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/remote_access_bindings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto contents = account::RemoteAccessBindings::decode(protocol::ByteView(data, size));
  const auto text = account::RemoteAccessBindings::encode(contents);
  auto again = account::RemoteAccessBindings::decode(
      protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!(again == contents)) std::abort();
  return 0;
}
