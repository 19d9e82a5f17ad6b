/*
 * Keeps one JSON object in memory behind a mutex and mirrors it to a file. The constructor loads
 * the file once; after that the typed getters answer from memory alone, while the setters and the
 * removal go through State::change, which edits a copy, writes it out and only then makes it the
 * current object. A file that could not be used at load is remembered in a flag and renamed by a
 * later change, so loading itself writes nothing.
 */
#include "platform/user_defaults.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "platform/paths.hpp"
#include "protocol/payloads/base64url.hpp"

namespace platform {

struct UserDefaults::State {
  mutable std::mutex mutex;
  nlohmann::json values = nlohmann::json::object();
  bool setAsideCorruptFile = false;

  // Works on a copy, so a failed write leaves the values in memory as they were. The lock is held
  // across the file write: changes reach the disk in the order they were made, and getters wait
  // meanwhile. `apply` runs under this non-recursive mutex, so it must not call back into the same
  // object.
  template <typename Change>
  std::expected<void, FileError> change(const std::filesystem::path& file, Change&& apply) {
    std::lock_guard lock(mutex);
    nlohmann::json next = values;
    apply(next);
    auto made = createDirectories(file.parent_path(), 0700);
    if (!made) return made;
    if (setAsideCorruptFile) {
      std::error_code ignored;
      std::filesystem::rename(file, std::filesystem::path(file.string() + ".corrupt"), ignored);
    }
    // With the default error handler, dump throws on a string that is not valid UTF-8; replace
    // writes U+FFFD for the bad bytes.
    std::string text = next.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    auto written = writeFileAtomically(
        file, protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
    if (!written) return written;
    // Cleared only after a successful write. If the rename worked but the write failed, the next
    // change has nothing left to rename, ignores that error and tries the write again.
    setAsideCorruptFile = false;
    values = std::move(next);
    return {};
  }

  // The caller must hold the mutex, and the pointer is good only until it is released, because a
  // change replaces the whole object. The getters copy the value out before they unlock.
  const nlohmann::json* find(std::string_view key) const {
    auto it = values.find(std::string(key));
    return it == values.end() ? nullptr : &*it;
  }
};

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)), state_(std::make_unique<State>()) {
  auto bytes = readFile(file_, 16 * 1024 * 1024);
  if (!bytes) {
    // A file that exists but cannot be read is kept as it is.
    state_->setAsideCorruptFile = bytes.error().code != std::errc::no_such_file_or_directory;
    return;
  }
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    state_->setAsideCorruptFile = true;
    return;
  }
  state_->values = std::move(json);
}

// Defined here, where State is complete: unique_ptr needs the full type to delete it, and the
// header only declares it.
UserDefaults::~UserDefaults() = default;

std::filesystem::path UserDefaults::standardFile() {
  // Asked at every status rebuild: the path is made again only when the two
  // variables it comes from have changed.
  const char* home = std::getenv("HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string inputs = home ? home : "";
  // The separator keeps the pair unambiguous: without it, HOME=/a with XDG_CONFIG_HOME=/b and
  // HOME=/a/b with none would both give "/a/b".
  inputs.push_back('\0');
  if (config) inputs += config;
  static std::mutex lock;
  static std::optional<std::pair<std::string, std::filesystem::path>> last;
  std::lock_guard guard(lock);
  if (last && last->first == inputs) return last->second;
  auto file = Paths::resolveBaseFolders().applicationConfig() / "defaults.json";
  last.emplace(std::move(inputs), file);
  return file;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  auto* v = state_->find(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> UserDefaults::real(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  auto* v = state_->find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  auto* v = state_->find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringList(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  auto* v = state_->find(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> list;
  // One element that is not a string rejects the whole list: ["a", 1] reads as none, while []
  // reads as an empty list.
  for (const auto& item : *v) {
    if (!item.is_string()) return std::nullopt;
    list.push_back(item.get<std::string>());
  }
  return list;
}

std::optional<protocol::Bytes> UserDefaults::data(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  auto* v = state_->find(key);
  if (!v || !v->is_object() || v->size() != 1) return std::nullopt;
  auto inner = v->find("data");
  if (inner == v->end() || !inner->is_string()) return std::nullopt;
  return protocol::base64Decode(inner->get<std::string>());
}

std::expected<void, FileError> UserDefaults::setData(std::string_view key, protocol::ByteView value) {
  return state_->change(file_, [&](nlohmann::json& j) {
    j[std::string(key)] = nlohmann::json{{"data", protocol::base64Encode(value)}};
  });
}

std::expected<void, FileError> UserDefaults::setBoolean(std::string_view key, bool value) {
  return state_->change(file_, [&](nlohmann::json& j) { j[std::string(key)] = value; });
}
std::expected<void, FileError> UserDefaults::setReal(std::string_view key, double value) {
  // JSON has no NaN or infinity; such a value removes the key.
  return state_->change(file_, [&](nlohmann::json& j) {
    if (std::isfinite(value)) {
      j[std::string(key)] = value;
    } else {
      j.erase(std::string(key));
    }
  });
}
std::expected<void, FileError> UserDefaults::setString(std::string_view key, std::string_view value) {
  return state_->change(file_, [&](nlohmann::json& j) { j[std::string(key)] = std::string(value); });
}
std::expected<void, FileError> UserDefaults::remove(std::string_view key) {
  return state_->change(file_, [&](nlohmann::json& j) { j.erase(std::string(key)); });
}

}  // namespace platform
