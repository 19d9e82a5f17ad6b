#pragma once
// Where received files go: the downloads folder, the hidden staging file a
// file is written to while it arrives, the move to a free final name that
// never replaces anything, the mark that says the file came from elsewhere
// and the start-up sweep of staging files a crash left behind.
//
// Every step works relative to one descriptor of the folder, opened once, so
// that a folder swapped for a link in the meantime cannot redirect a file.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"

namespace files {

inline constexpr std::string_view stagingFlagKey = "dev.tavrin.fileReceive.stagingUsed";
inline constexpr std::string_view stagingSuffix = ".tvpart";
inline constexpr std::string_view quarantineAttribute = "user.mactavrin.quarantine";
inline constexpr std::string_view quarantineValue = "agent=Tavrin;type=OtherDownload";
inline constexpr int maximumCandidates = 10'000;
inline constexpr std::chrono::seconds stagingRecoveryDelay{120};

enum class PlacementError { outsideFolder, noFreeName };

// What placing, marking or opening a received file can fail with: a
// placement rule or the system's errno.
using ReceiveFileError = std::variant<PlacementError, std::error_code>;
std::error_code posixError(int code);

// An owned descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  // The close's own error, or none.
  std::optional<std::error_code> close();

 private:
  int fd_ = -1;
};

// The receiving folder as one open descriptor and the path it was opened at
// (links resolved).
struct ReceiveFolder {
  UniqueFd fd;
  std::filesystem::path path;
};
std::expected<ReceiveFolder, std::error_code> openReceiveFolder(const std::filesystem::path& folder);

// The user's downloads folder, created when missing.
std::expected<std::filesystem::path, std::error_code> downloadsFolder();

// "." + a new random UUID + ".tvpart".
std::string newStagingName();
// Whether a name has the staging form with a UUID inside.
bool isStagingName(std::string_view name);

bool isDirectChild(const std::filesystem::path& candidate, const std::filesystem::path& folder);

// Moves the staging file to the first free name made from the offered one
// ("photo.jpg", "photo 2.jpg", …), never replacing an entry; the staging
// file stays where it was on failure.
std::expected<std::string, ReceiveFileError> place(const ReceiveFolder& folder, const std::string& stagingName,
                                                   std::string_view offeredName);

// The exclusive rename as place() calls it: 0, or the errno of the failure.
// Tests stand in a filesystem that refuses it.
using ExclusiveRename = int (*)(int folder, const char* from, const char* to);
int renameNoReplace(int folder, const char* from, const char* to);
std::expected<std::string, ReceiveFileError> place(const ReceiveFolder& folder, const std::string& stagingName,
                                                   std::string_view offeredName, ExclusiveRename rename);

// Where the folder supports user attributes, records that the file came
// from a phone; a folder that does not is no failure.
std::expected<void, std::error_code> markQuarantined(const ReceiveFolder& folder, const std::string& name);

// Removes staging files at least `minimumAge` old; returns how many.
int sweepStaging(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                 std::chrono::seconds minimumAge);

using FolderProvider = std::function<std::expected<std::filesystem::path, std::error_code>()>;

// When staging files may exist, starts a task that waits `delay`, sweeps
// the folder and logs what it removed; nothing is started otherwise.
std::optional<platform::TaskHandle> recoverStaging(const platform::UserDefaults& defaults, FolderProvider folder,
                                                   std::chrono::seconds delay, platform::Executor executor,
                                                   platform::Timers& timers);

}  // namespace files
