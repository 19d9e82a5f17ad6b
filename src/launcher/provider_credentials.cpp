/*
 * Moves provider keys into the credential store and back out. On import the text is decoded, split
 * into lines and filtered against one fixed set of names, and each accepted value is added or
 * replaces the stored one. At the runtime's start the same names are looked up and what is found
 * becomes NAME=value lines for its stdin. The decoded text and the payload reserve their room up
 * front, because growing would leave key bytes in freed memory.
 */
#include "launcher/provider_credentials.hpp"

#include <algorithm>

#include "security/crypto.hpp"

namespace launcher {

namespace {

// LF, VT, FF and CR form the range 0x0A to 0x0D; NEL and the Unicode line and paragraph separators
// end a line too.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Unicode category Zs, and the tab.
bool isBlank(char32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// size() counts characters, not bytes, hence the factor: ten characters of a u32string clear 40
// bytes.
template <typename Text>
void wipeText(Text& text) {
  security::crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size() * sizeof text[0]));
}

// Bad input does not fail the import: an undecodable byte becomes U+FFFD and is stepped over, so
// A, 0xFF, B gives three characters. No character takes less than one byte, so the reserved size
// is enough.
std::u32string decodeReplacing(protocol::ByteView bytes) {
  std::u32string text;
  // Sized once: growing would leave copies of the keys in freed memory.
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (auto scalar = protocol::decodeUTF8Scalar(bytes, i)) {
      text.push_back(*scalar);
    } else {
      text.push_back(0xFFFD);
      ++i;
    }
  }
  return text;
}

// The result points into the caller's text, so no key is copied; text made up wholly of dropped
// characters gives an empty view.
std::u32string_view trimmed(std::u32string_view text, bool (*drop)(char32_t)) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && drop(text[begin])) ++begin;
  while (end > begin && drop(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Quotes need not pair up: any mix of spaces and quotes goes from both ends, while those inside
// the value stay.
bool isValueTrim(char32_t c) { return c == U' ' || c == U'\'' || c == U'"'; }

std::string utf8(std::u32string_view text) {
  std::string out;
  // A character takes at most four bytes in UTF-8, so the appends never reallocate.
  out.reserve(4 * text.size());
  for (char32_t c : text) out += protocol::utf8Of(c);
  return out;
}

}  // namespace

const std::set<std::string>& credentialNames() {
  // Import, hand-over and the launcher's call to childEnvironment share this set, so a name added
  // here reaches all three.
  static const std::set<std::string> names{"OPENROUTER_API_KEY", "ANTHROPIC_API_KEY", "ELEVENLABS_API_KEY"};
  return names;
}

std::string keychainService(const platform::BundleSettings& info) {
  return info.text("BrennixKeychainService").value_or(std::string(defaultKeychainService));
}

security::KeychainStatus storeCredential(const security::KeychainStore& store, std::string_view name,
                                         protocol::ByteView value) {
  auto added = store.add(value, name);
  if (added) return security::keychain_status::success;
  // Only a duplicate leads to the update; any other failure is handed back as it is.
  if (added.error().status != security::keychain_status::duplicateItem) return added.error().status;
  auto changes = security::KeychainChanges{protocol::Bytes(value.begin(), value.end())};
  const auto status = store.backend().update(store.itemQuery(name), changes);
  security::crypto::wipe(changes.valueData);
  return status;
}

std::optional<protocol::Bytes> readCredential(const security::KeychainStore& store, std::string_view name) {
  auto item = store.read(name);
  // A failed read and an absent item look the same to the caller.
  if (!item || !*item) return std::nullopt;
  return std::move(**item);
}

std::vector<std::pair<std::string, std::string>> parseCredentialImport(protocol::ByteView input) {
  // Lines are views of one decoded text, wiped at the end, so that no other
  // copy of a key is left behind.
  auto text = decodeReplacing(input);
  const std::u32string_view all(text);
  std::vector<std::u32string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!isLineBreak(all[i])) continue;
    // The test skips empty lines. For "A", CR, LF, "B" the line ends at 1, i moves on to 2 and the
    // next line begins at 3.
    if (i > begin) lines.push_back(all.substr(begin, i - begin));
    // CR LF is one separator.
    if (all[i] == 0x0D && i + 1 < all.size() && all[i + 1] == 0x0A) ++i;
    begin = i + 1;
  }
  if (begin < all.size()) lines.push_back(all.substr(begin));

  std::vector<std::pair<std::string, std::string>> accepted;
  // Sized once: moving short values into new room would leave copies.
  accepted.reserve(lines.size());
  for (const auto raw : lines) {
    const auto line = trimmed(raw, isBlank);
    if (!line.empty() && line.front() == U'#') continue;
    // The first equals sign splits, so a value may hold more of them: NAME="a=b" gives a=b.
    const auto equals = line.find(U'=');
    if (equals == std::u32string::npos) continue;
    const auto name = utf8(trimmed(line.substr(0, equals), isBlank));
    auto value = utf8(trimmed(line.substr(equals + 1), isValueTrim));
    // The name must match exactly, case included; a line such as "export NAME=x" is dropped
    // because its name is "export NAME".
    if (!credentialNames().contains(name) || value.empty()) {
      wipeText(value);
      continue;
    }
    accepted.emplace_back(name, std::move(value));
  }
  wipeText(text);
  return accepted;
}

ImportResult importCredentials(bool consumerBundle, const security::KeychainStore& store, protocol::ByteView input) {
  ImportResult result;
  if (consumerBundle) {
    result.status = 64;
    result.standardError = "Brennix: this app uses MacTavrin's account access; provider keys are not imported\n";
    return result;
  }
  // Exactly 65536 bytes still pass. The launcher reads one byte more than the limit, which is how
  // a longer input shows up here.
  if (input.size() > maxImportBytes) {
    result.status = 1;
    result.standardError = "Brennix: the input is longer than " + std::to_string(maxImportBytes) + " bytes\n";
    return result;
  }
  std::vector<std::string> stored;
  auto accepted = parseCredentialImport(input);
  // Every value is wiped, the ones after a failure too.
  struct Wipe {
    std::vector<std::pair<std::string, std::string>>& entries;
    // Declared after `accepted`, so it runs on every return below while the strings still exist.
    ~Wipe() {
      for (auto& entry : entries) wipeText(entry.second);
    }
  } wipe{accepted};
  for (const auto& [name, value] : accepted) {
    const auto status = storeCredential(store, name, protocol::asBytes(value));
    // The first failure stops the import, but the keys stored before it stay in the store.
    if (status != security::keychain_status::success) {
      result.status = 1;
      result.standardError = "Brennix: could not store " + name + " (status " + std::to_string(status) + ")\n";
      return result;
    }
    stored.push_back(name);
  }
  std::sort(stored.begin(), stored.end());
  std::string joined;
  for (const auto& name : stored) joined += (joined.empty() ? "" : ", ") + name;
  result.standardOutput = "Brennix: stored in the Keychain: " + joined + "\n";
  // An import that stored nothing counts as failed, even though no single step went wrong.
  result.status = stored.empty() ? 1 : 0;
  return result;
}

KeyHandOver collectKeys(bool consumerBundle, const security::KeychainStore& store) {
  KeyHandOver over;
  if (consumerBundle) return over;
  // Sized once, so appending leaves no stray copy of a key behind.
  over.payload.reserve(64 * 1024);
  for (const auto& name : credentialNames()) {
    auto value = readCredential(store, name);
    if (!value) continue;
    const bool breaks = std::any_of(value->begin(), value->end(), [](std::uint8_t b) { return b == 0x0A || b == 0x0D; });
    if (!breaks) {
      over.payload.insert(over.payload.end(), name.begin(), name.end());
      over.payload.push_back('=');
      over.payload.insert(over.payload.end(), value->begin(), value->end());
      over.payload.push_back('\n');
      over.handed.push_back(name);
    }
    // Values left out for a line break are wiped as well; the payload itself is left for the
    // caller to wipe.
    security::crypto::wipe(*value);
  }
  return over;
}

}  // namespace launcher
