#pragma once
// The Live Activity registrations saved for a relaunch: one record per
// phone and agent task, kept in a small JSON file readable only by its
// owner (it holds the phones' push tokens).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "task/hud_timeline.hpp"
#include "task/task_activity_content.hpp"
#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace live_activity {

struct SavedRegistration {
  protocol::Uuid device;
  std::string taskID;
  protocol::Bytes token;
  std::uint8_t environment = 0;  // 0 development, 1 production; others are kept but not restored
  std::string bundleID;
  double sentAt = 0;  // seconds since 1970 on the phone's clock
  presentation::Date since{};
  double skew = 0;
  std::int64_t lastTimestamp = 0;
  std::optional<std::string> state;  // a HUD state's raw name
  std::optional<presentation::TaskActivityContent> content;

  bool operator==(const SavedRegistration&) const = default;
};

class LiveActivityRegistrationStore {
 public:
  virtual ~LiveActivityRegistrationStore() = default;
  // Nothing at all when the saved list cannot be used as a whole.
  virtual std::vector<SavedRegistration> load() = 0;
  // An empty list removes what was saved. Failures are logged, not returned.
  virtual void save(const std::vector<SavedRegistration>& registrations) = 0;
};

// The file's whole text, and the reverse; none when any entry is unusable.
std::optional<std::string> encodeRegistrations(const std::vector<SavedRegistration>& registrations);
std::optional<std::vector<SavedRegistration>> decodeRegistrations(std::string_view text);

class LiveActivityRegistrationFile final : public LiveActivityRegistrationStore {
 public:
  static constexpr std::size_t maxFileBytes = 65536;
  static constexpr std::string_view folderName = "dev.tavrin.brennix.host";
  static constexpr std::string_view fileName = "LiveActivities.json";

  explicit LiveActivityRegistrationFile(std::filesystem::path path) : path_(std::move(path)) {}
  // In the user's data folder; none when there is no such folder.
  static std::optional<LiveActivityRegistrationFile> standard();

  const std::filesystem::path& path() const { return path_; }
  std::vector<SavedRegistration> load() override;
  void save(const std::vector<SavedRegistration>& registrations) override;

 private:
  std::filesystem::path path_;
};

}  // namespace live_activity
