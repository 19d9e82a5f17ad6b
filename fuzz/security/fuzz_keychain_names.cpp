// Names in the Keychain folder, whatever another program or a damaged disk
// left there: an encoded name decodes to the text that encodes back to it,
// and a store whose folders hold such names lists and reads them without harm.
// The first byte picks the check; the rest is the name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "security/keychain/file_keychain.hpp"

namespace {

std::filesystem::path root() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/fuzz-keychain-XXXXXX";
    return std::filesystem::path(::mkdtemp(pattern));
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      if (auto decoded = security::decodeKeychainName(name)) {
        if (security::encodeKeychainName(*decoded) != name) std::abort();
      }
      break;
    }
    case 1: {
      auto encoded = security::encodeKeychainName(name);
      if (encoded == "." || encoded == ".." || encoded.find('/') != std::string::npos) std::abort();
      if (!name.empty() && security::decodeKeychainName(encoded) != std::string(name)) std::abort();
      break;
    }
    case 2: {
      // A file of that name in a service folder, as listing finds it.
      if (name.empty() || name.size() > 200 || name.find('/') != std::string_view::npos ||
          name.find('\0') != std::string_view::npos || name == "." || name == "..")
        break;
      auto folder = root() / "default" / "svc";
      std::filesystem::create_directories(folder);
      { std::ofstream(folder / std::string(name)) << "x"; }
      security::FileKeychain keychain(root());
      security::KeychainQuery query;
      query.service = "svc";
      query.returnAttributes = true;
      query.matchLimit = security::KeychainMatchLimit::all;
      security::KeychainResult result;
      (void)keychain.copyMatching(query, result);
      (void)keychain.removeStaleTemporaryItems();
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      break;
    }
  }
  return 0;
}
