/*
 * Stores the phones as JSON and keeps the devices last decoded in memory. The changing methods
 * hold lock_ from the read to the write, while read() may also be called without it, so the
 * decoded copy has its own decodedLock_. Where both are needed, lock_ is taken first. A save does
 * not fill the decoded copy: a later read finds the file changed and decodes it again.
 */
#include "agent/agent_device_authorizations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "agent/agent_socket.hpp"
#include "platform/clock.hpp"
#include "platform/file_io.hpp"
#include "platform/file_watch.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace agent {

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix", "AgentAuthorization");
  return logger;
}

// The file is ours and small; a huge one is treated as unreadable.
constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;

}  // namespace

// Two digits for each byte, high half first: 0x0a 0xff gives "0aff".
std::string sha256Hex(protocol::ByteView digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (auto byte : digest) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

std::string agentDeviceID(protocol::ByteView publicKey) {
  return "svl:" + sha256Hex(security::crypto::sha256(publicKey));
}

std::string internetDateTime(double secondsSinceReferenceDate) {
  // Rounds down, also below zero: 0.9 gives 2001-01-01T00:00:00Z and -0.5 gives
  // 2000-12-31T23:59:59Z. Entries are compared as text, so a fraction of a second does not count
  // as a change.
  const auto date = platform::fromReferenceDate(std::floor(secondsSinceReferenceDate));
  // A time that has no date falls back to 1970-01-01T00:00:00Z.
  std::time_t seconds = date ? platform::WallClock::to_time_t(*date) : 0;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

std::string AgentDeviceAuthorizations::SaveError::description() const { return code.message(); }

std::filesystem::path AgentDeviceAuthorizations::defaultURL() { return agentFolder() / "paired-devices.json"; }

AgentDeviceAuthorizations::AgentDeviceAuthorizations(std::filesystem::path url) : url_(std::move(url)) {}

AgentDeviceAuthorizations::Entry AgentDeviceAuthorizations::entryFor(const security::PairedDeviceRecord& record) {
  return Entry{record.name, internetDateTime(record.pairedAt)};
}

std::string AgentDeviceAuthorizations::encode(const File& file) {
  // Made an object explicitly, so an empty list is written as {} and not as null, which decode()
  // would refuse.
  nlohmann::json devices = nlohmann::json::object();
  for (const auto& [id, entry] : file.devices) devices[id] = {{"name", entry.name}, {"paired_at", entry.pairedAt}};
  nlohmann::json root = {{"devices", devices}, {"version", file.version}};
  // Names are phone text; invalid UTF-8 is replaced rather than refused.
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// All or nothing: one malformed entry refuses the whole file. Unknown keys are passed over, and so
// are lost at the next write.
std::optional<AgentDeviceAuthorizations::File> AgentDeviceAuthorizations::decode(std::string_view text) {
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  auto version = root.find("version");
  auto devices = root.find("devices");
  if (version == root.end() || devices == root.end()) return std::nullopt;
  if (!version->is_number_integer() || !devices->is_object()) return std::nullopt;
  File file;
  auto value = version->get<std::int64_t>();
  // Checked before the narrowing below, where 4294967297 could otherwise become 1 and pass for the
  // known version.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  file.version = static_cast<int>(value);
  for (const auto& [id, entry] : devices->items()) {
    if (!entry.is_object()) return std::nullopt;
    auto name = entry.find("name");
    auto pairedAt = entry.find("paired_at");
    if (name == entry.end() || pairedAt == entry.end() || !name->is_string() || !pairedAt->is_string())
      return std::nullopt;
    file.devices[id] = Entry{name->get<std::string>(), pairedAt->get<std::string>()};
  }
  return file;
}

// Answers from the decoded copy while the file is unchanged, else reads and decodes it again.
// Callers get their own copy of the map and may change it freely.
AgentDeviceAuthorizations::Devices AgentDeviceAuthorizations::read() const {
  auto& watch = platform::FileWatch::shared();
  {
    std::lock_guard guard(decodedLock_);
    if (decoded_) {
      // With a stamp the watch alone decides; the file's version is compared only for a copy taken
      // without one.
      if (decoded_->stamp) {
        if (watch.unchanged(*decoded_->stamp)) return decoded_->devices;
      } else if (const auto version = platform::fileVersion(url_); version && *version == decoded_->version) {
        return decoded_->devices;
      }
      decoded_.reset();
    }
  }
  // Both taken before the read: a write racing the read makes the next
  // read go to the file again.
  const auto stamp = watch.stamp(url_.native());
  const auto version = platform::fileVersion(url_);
  // A missing or unreadable file gives an empty list, which is not remembered, so the next call
  // looks again.
  if (!version) return {};
  auto bytes = platform::readFile(url_, maxFileBytes);
  if (!bytes) return {};
  auto file = decode(protocol::toString(*bytes));
  Devices devices;
  // An undecodable file or another version leaves the list empty, and that result is remembered
  // like any other.
  if (file && file->version == 1) devices = std::move(file->devices);
  // Without a stamp only the version can show a later change, so a version that is not settled is
  // not relied on and the next read goes to the file.
  if (stamp || version->settled) {
    std::lock_guard guard(decodedLock_);
    decoded_ = Decoded{stamp, *version, devices};
  }
  return devices;
}

// Writes version 1 whatever the given file says.
std::expected<void, AgentDeviceAuthorizations::SaveError> AgentDeviceAuthorizations::save(const File& file) const {
  const auto folder = url_.parent_path();
  // The mode given here may not apply to a folder that already exists, so the chmod below sets it
  // again; its result is not checked.
  if (auto made = platform::createDirectories(folder, 0700); !made) return std::unexpected(SaveError{made.error().code});
  ::chmod(folder.c_str(), 0700);
  const std::string bytes = encode(File{1, file.devices});
  // The one kind of temporary name the host's start-up sweep knows.
  if (auto written = platform::writeFileAtomically(url_, protocol::asBytes(bytes), 0600); !written)
    return std::unexpected(SaveError{written.error().code});
  // Reached only after a successful write.
  platform::FileWatch::shared().touched();
  return {};
}

// A failure is only logged, and callers are not told. The decoded copy was never given the new
// list, so it does not get ahead of the file.
void AgentDeviceAuthorizations::write(Devices devices) {
  if (auto saved = save(File{1, std::move(devices)}); !saved)
    log().error("Couldn't save agent authorizations: %{public}s", saved.error().description());
}

void AgentDeviceAuthorizations::authorize(const security::PairedDeviceRecord& record) {
  // Asked at every admission, when the phone is nearly always there: the
  // file unchanged since it was last decoded answers without copying the
  // list or making the entry.
  // Looked at through the watch where the file is watched: a look at the
  // change queue instead of a walk of the file's path.
  auto id = agentDeviceID(record.publicKey);
  std::lock_guard guard(lock_);
  {
    // Held in a block of its own: read() below takes the same mutex, which is not recursive.
    std::lock_guard decoded(decodedLock_);
    if (decoded_ && decoded_->stamp && decoded_->devices.contains(id)) {
      if (platform::FileWatch::shared().unchanged(*decoded_->stamp)) return;
      decoded_.reset();
    }
  }
  // The second quick answer, for a copy taken without a watch stamp. A phone missing from the copy
  // falls through to the full read.
  if (const auto version = platform::fileVersion(url_)) {
    std::lock_guard decoded(decodedLock_);
    if (decoded_ && !decoded_->stamp && decoded_->version == *version && decoded_->devices.contains(id)) return;
  }
  Devices devices = read();
  // An existing entry stays as it is even when the name differs; changing it is left to upsert().
  // The file is written only when the phone was added.
  if (devices.try_emplace(std::move(id), entryFor(record)).second) write(std::move(devices));
}

void AgentDeviceAuthorizations::upsert(const security::PairedDeviceRecord& record) {
  update([&](Devices& devices) {
    auto entry = entryFor(record);
    // The entry is copied in, not moved, because the comparison below still needs it.
    auto [at, added] = devices.try_emplace(agentDeviceID(record.publicKey), entry);
    if (added) return true;
    if (at->second == entry) return false;
    at->second = std::move(entry);
    return true;
  });
}

// An unknown phone erases nothing, so the file is not written.
void AgentDeviceAuthorizations::revoke(protocol::ByteView publicKey) {
  update([&](Devices& devices) { return devices.erase(agentDeviceID(publicKey)) > 0; });
}

void AgentDeviceAuthorizations::replaceAll(const std::vector<security::PairedDeviceRecord>& records) {
  update([&](Devices& devices) {
    Devices next;
    for (const auto& record : records) next[agentDeviceID(record.publicKey)] = entryFor(record);
    // The same phones with the same names and times cause no write.
    if (next == devices) return false;
    devices = std::move(next);
    return true;
  });
}

}  // namespace agent
