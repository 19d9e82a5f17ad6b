#pragma once
// Whether screen recording and synthesised input are in force, from this
// process's own checks, a fresh process's probe and the agent's report.
// Host thread only.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/object_will_change.hpp"
#include "platform/executor.hpp"

namespace app {

struct AgentPermissionReport {
  std::optional<bool> accessibility;
  std::optional<bool> screenRecording;
  std::optional<bool> postEvents;
  bool operator==(const AgentPermissionReport&) const = default;
};

// The platform's side of the two permissions.
class PermissionChecks {
 public:
  virtual ~PermissionChecks() = default;
  virtual bool screenCaptureAllowed() = 0;
  virtual void requestScreenCapture() = 0;
  // Whether every request can show a prompt again; otherwise only the first
  // of a launch is made.
  virtual bool requestRepeats() { return false; }
  virtual bool processTrusted() = 0;
  // Asks the system to show its own prompt when the process is not trusted.
  virtual void promptForTrust() = 0;
  virtual void openURL(const std::string& url) = 0;
  // What a desktop that grants in its own way says beside each row: how
  // long the grant holds, or what it left out.
  virtual std::optional<std::string> screenCaptureNote() { return std::nullopt; }
  virtual std::optional<std::string> trustNote() { return std::nullopt; }
};

class PermissionsViewModel {
 public:
  using Probe = std::function<boost::asio::awaitable<std::optional<bool>>()>;

  // The probe's answer is applied on `host`.
  PermissionsViewModel(platform::Executor host, PermissionChecks& checks, Probe probe);
  ~PermissionsViewModel();
  PermissionsViewModel(const PermissionsViewModel&) = delete;
  PermissionsViewModel& operator=(const PermissionsViewModel&) = delete;

  void refresh(bool probe);
  void requestScreenRecording();
  void requestAccessibility();
  void openPrivacySettings(std::string_view anchor);

  bool screenRecordingGranted() const { return screenRecordingGranted_; }
  bool accessibilityGranted() const { return accessibilityGranted_; }
  bool screenRecordingNeedsReopen() const { return screenRecordingNeedsReopen_; }
  const std::optional<std::string>& screenRecordingNote() const { return screenRecordingNote_; }
  const std::optional<std::string>& accessibilityNote() const { return accessibilityNote_; }
  const std::optional<bool>& probe() const { return probe_; }
  bool probing() const { return probing_; }

  // Set by the composition root from the agent channel.
  std::optional<AgentPermissionReport> agent;
  std::function<void()> queryAgent;
  // Announced on every assignment of a published value.
  ObjectWillChange objectWillChange;

  static constexpr std::string_view settingsURLPrefix = "x-apple.systempreferences:com.apple.preference.security?";

 private:
  void updateScreenRecording();
  void setScreenRecordingGranted(bool value);
  void setScreenRecordingNeedsReopen(bool value);

  platform::Executor host_;
  PermissionChecks& checks_;
  Probe runProbe_;
  bool screenRecordingGranted_ = false;
  bool accessibilityGranted_ = false;
  bool screenRecordingNeedsReopen_ = false;
  std::optional<std::string> screenRecordingNote_;
  std::optional<std::string> accessibilityNote_;
  std::optional<bool> probe_;
  bool probing_ = false;
  bool requestedThisLaunch_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Whether `text` is a well-formed absolute URL (scheme, then only characters
// a URL may carry).
bool isWellFormedURL(std::string_view text);

}  // namespace app
