#pragma once
// The one value through which the updater tells the window everything about
// updates, what is derived from it, and the texts the update views show.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"

namespace updates {

// The error domain of the update layer; its codes: 1000–1999 the feed,
// 2000–2999 the download, 3000–3999 verifying and unpacking, 4000–4999
// installing (4007 and 4008: the installation was called off, no failure).
inline constexpr std::string_view updateErrorDomain = "MacTavrinUpdateErrorDomain";

struct MacUpdateState {
  struct Update {
    std::string version;
    std::string build;
    std::vector<std::string> notes;
    bool operator==(const Update&) const = default;
  };
  enum class LastResult { upToDate, updateAvailable, failed };
  enum class Failure { download, verify, install };

  struct Sheet {
    enum class Kind { available, downloading };
    Kind kind = Kind::available;
    Update update;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> expected;
    bool operator==(const Sheet&) const = default;
    static Sheet available(Update u) { return {Kind::available, std::move(u), 0, std::nullopt}; }
    static Sheet downloading(Update u, std::uint64_t received, std::optional<std::uint64_t> expected) {
      return {Kind::downloading, std::move(u), received, expected};
    }
  };

  struct Phase {
    enum class Kind { downloading, updated, failed, verifying, waitingForTask, installing };
    Kind kind = Kind::downloading;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> expected;
    std::string version;                // updated
    Failure failure = Failure::download;  // failed
    bool operator==(const Phase&) const = default;
    static Phase downloading(std::uint64_t received, std::optional<std::uint64_t> expected) {
      return {Kind::downloading, received, expected, {}, Failure::download};
    }
    static Phase updated(std::string version) { return {Kind::updated, 0, std::nullopt, std::move(version), Failure::download}; }
    static Phase failed(Failure failure) { return {Kind::failed, 0, std::nullopt, {}, failure}; }
    static Phase of(Kind kind) { return {kind, 0, std::nullopt, {}, Failure::download}; }
  };

  struct Sidebar {
    enum class Kind {
      upToDate, available, downloading, verifying, waitingForTask, installing, updated, failed, checking, couldntCheck
    };
    Kind kind = Kind::upToDate;
    bool checked = false;  // upToDate
    Update update;         // available … installing
    std::uint64_t received = 0;
    std::optional<std::uint64_t> expected;
    std::string version;  // updated, failed
    Failure failure = Failure::download;
    bool operator==(const Sidebar&) const = default;
  };

  bool configured = false;
  bool web = false;
  std::string version;
  std::string build;
  bool automaticChecks = true;
  bool canCheck = false;
  bool checking = false;
  std::optional<platform::WallClock::time_point> lastChecked;
  std::optional<LastResult> lastResult;
  std::optional<Update> available;
  std::optional<std::string> downloadURL;
  // Web path: the SHA-256 the manifest gives for the download. The host never
  // downloads that file, so it cannot check it; the owner is shown it.
  std::optional<std::string> downloadSHA256;
  std::optional<Sheet> sheet;
  std::optional<Phase> phase;
  bool operator==(const MacUpdateState&) const = default;

  Sidebar sidebar() const;
  bool canOpenDownload() const;
  static std::optional<Failure> failure(std::string_view domain, std::int64_t code, const std::optional<Phase>& phase);
};

const char* describe(MacUpdateState::LastResult result);
std::optional<MacUpdateState::LastResult> lastResultNamed(std::string_view name);

// At most 6 plain-text lines of at most 120 characters from an update's HTML
// description.
std::vector<std::string> releaseNotes(const std::optional<std::string>& html);
std::string plainNoteText(std::string_view piece);

// "Last checked today at …", "… yesterday at …" or "Last checked <date> at
// <time>", in the locale (an ICU locale name) and time zone (an ICU zone id).
std::string lastCheckedText(platform::WallClock::time_point lastChecked, platform::WallClock::time_point now,
                            const std::string& timeZone, const std::string& locale);

// "12.3 MB of 45.6 MB", or "5.0 MB" without a known total.
std::string downloadProgressText(std::uint64_t received, std::optional<std::uint64_t> expected);

}  // namespace updates
