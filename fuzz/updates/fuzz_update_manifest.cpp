// The web update manifest from the network or the stored copy: decoding,
// its form checks, the newer-than rule and the stored form's round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "updates/update_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = updates::MacUpdateManifest::decode(text);
  (void)updates::MacUpdateManifest::fromResponse(text, 200);
  if (manifest) {
    (void)manifest->validated();
    (void)manifest->isNewer(text.substr(0, 12), "1");
    auto again = updates::MacUpdateManifest::decode(manifest->encode());
    if (!again || !(*again == *manifest)) std::abort();
  }
  (void)updates::manifestURL(platform::BundleSettings(
      std::map<std::string, std::string, std::less<>>{{"MacTavrinUpdateManifestURL", std::string(text)}}));
  return 0;
}
