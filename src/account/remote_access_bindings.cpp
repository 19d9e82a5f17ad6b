#include "account/remote_access_bindings.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "protocol/payloads/base64url.hpp"

namespace account {

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix.host", "remote-access");
  return logger;
}

constexpr std::size_t tagLength = 16;

}  // namespace

std::optional<std::filesystem::path> RemoteAccessBindings::fileURL() {
  const auto paths = platform::Paths::resolve();
  if (paths.dataHome.empty()) return std::nullopt;
  return paths.dataHome / "dev.tavrin.brennix.host" / "remote-access.json";
}

RemoteAccessBindings::Contents RemoteAccessBindings::decode(protocol::ByteView bytes) {
  auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  auto version = json.find("version");
  auto devices = json.find("devices");
  if (version == json.end() || !version->is_number_integer() || devices == json.end() || !devices->is_object())
    return {};
  auto claims = json.find("claims");
  if (claims != json.end() && !claims->is_null()) {
    if (!claims->is_array()) return {};
    for (const auto& claim : *claims)
      if (!claim.is_string()) return {};
  }
  // A value that is not Base64 text makes the whole file unreadable, as a
  // strict decoder of the format would; a tag of the wrong length only drops
  // its member.
  std::vector<std::pair<std::string, protocol::Bytes>> decoded;
  for (auto it = devices->begin(); it != devices->end(); ++it) {
    if (!it.value().is_string()) return {};
    auto tag = protocol::base64Decode(it.value().get<std::string>());
    if (!tag) return {};
    decoded.emplace_back(it.key(), std::move(*tag));
  }
  Contents contents;
  for (auto& [name, tag] : decoded) {
    auto id = protocol::Uuid::parse(name);
    if (!id || tag.size() != tagLength) continue;
    // Of two names for one phone (upper and lower case), the later wins.
    contents.devices[*id] = std::move(tag);
  }
  if (claims != json.end() && claims->is_array()) {
    for (const auto& claim : *claims)
      if (auto id = protocol::Uuid::parse(claim.get<std::string>())) contents.claimants.insert(*id);
  }
  return contents;
}

RemoteAccessBindings::Contents RemoteAccessBindings::loadFile(const std::optional<std::filesystem::path>& url) {
  if (!url) return {};
  auto bytes = platform::readFile(*url, 16 * 1024 * 1024);
  if (!bytes) return {};
  return decode(*bytes);
}

std::string RemoteAccessBindings::encode(const Contents& contents) {
  // Members in insertion order: version, devices, claims.
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  file["version"] = 1;
  auto devices = nlohmann::ordered_json::object();
  for (const auto& [id, tag] : contents.devices) devices[id.uuidString()] = protocol::base64Encode(tag);
  file["devices"] = std::move(devices);
  if (!contents.claimants.empty()) {
    std::vector<std::string> claims;
    for (const auto& id : contents.claimants) claims.push_back(id.uuidString());
    std::sort(claims.begin(), claims.end());
    file["claims"] = claims;
  }
  return file.dump();
}

RemoteAccessBindings::RemoteAccessBindings(std::optional<std::filesystem::path> url)
    : url_(std::move(url)), contents_(loadFile(url_)) {}

RemoteAccessBindings::SaveResult RemoteAccessBindings::save() {
  if (!url_) return {};
  const auto text = encode(contents_);
  SaveResult result = platform::createDirectories(url_->parent_path(), 0700);
  if (result) {
    // The temporary file is made with mode 0600, so the file never exists
    // with wider permissions.
    result = platform::writeFileAtomically(
        *url_, protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
  }
  if (result) {
    // Whatever the process's umask left of the mode.
    std::error_code error;
    std::filesystem::permissions(*url_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
    if (error) result = std::unexpected(platform::FileError{error, *url_});
  }
  if (!result) {
    // A binding that never reaches the disk would later refuse a known phone
    // as belonging to another account; say so where it can be found.
    log().error("remote access: couldn't save the phones' account bindings: %{public}s",
                result.error().description());
  }
  return result;
}

RemoteAccessBindings::SaveResult RemoteAccessBindings::bind(const std::vector<protocol::Uuid>& devices,
                                                            const protocol::Bytes& tag) {
  for (const auto& id : devices) contents_.devices[id] = tag;
  return save();
}

RemoteAccessBindings::SaveResult RemoteAccessBindings::retainOnly(const std::set<protocol::Uuid>& devices) {
  const auto erased = std::erase_if(contents_.devices, [&](const auto& entry) { return !devices.contains(entry.first); }) +
                      std::erase_if(contents_.claimants, [&](const auto& device) { return !devices.contains(device); });
  if (erased == 0) return {};
  return save();
}

RemoteAccessBindings::SaveResult RemoteAccessBindings::unbind(const protocol::Uuid& device) {
  const bool bound = contents_.devices.erase(device) > 0;
  const bool claimant = contents_.claimants.erase(device) > 0;
  if (!bound && !claimant) return {};
  return save();
}

bool RemoteAccessBindings::addClaimant(const protocol::Uuid& device) { return contents_.claimants.insert(device).second; }

std::optional<protocol::Bytes> RemoteAccessBindings::tag(const protocol::Uuid& device) const {
  std::lock_guard guard(lock_);
  auto found = contents_.devices.find(device);
  if (found == contents_.devices.end()) return std::nullopt;
  return found->second;
}

bool RemoteAccessBindings::isClaimant(const protocol::Uuid& device) const {
  std::lock_guard guard(lock_);
  return contents_.claimants.contains(device);
}

}  // namespace account
