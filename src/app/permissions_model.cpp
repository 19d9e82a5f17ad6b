#include "app/permissions_model.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstring>

namespace app {

PermissionsViewModel::PermissionsViewModel(platform::Executor host, PermissionChecks& checks, Probe probe)
    : host_(std::move(host)), checks_(checks), runProbe_(std::move(probe)) {}

PermissionsViewModel::~PermissionsViewModel() { *alive_ = false; }

void PermissionsViewModel::refresh(bool probe) {
  bool accessibility = checks_.processTrusted();
  if (accessibility && agent) accessibility = agent->accessibility == true && agent->postEvents == true;
  objectWillChange.announce();
  accessibilityGranted_ = accessibility;
  screenRecordingNote_ = checks_.screenCaptureNote();
  accessibilityNote_ = checks_.trustNote();

  updateScreenRecording();

  if (!probe || probing_ || !runProbe_) return;
  probing_ = true;
  // Holds the model weakly: an answer that finds it gone is dropped.
  boost::asio::co_spawn(
      host_,
      [](PermissionsViewModel* self, std::shared_ptr<bool> alive, Probe run) -> boost::asio::awaitable<void> {
        std::optional<bool> answer;
        try {
          answer = co_await run();
        } catch (...) {
          answer.reset();
        }
        if (!*alive) co_return;
        self->probing_ = false;
        if (answer) self->probe_ = answer;
        self->updateScreenRecording();
      }(this, alive_, runProbe_),
      boost::asio::detached);
}

void PermissionsViewModel::updateScreenRecording() {
  bool granted = false;
  bool reopen = false;
  if (!checks_.screenCaptureAllowed()) {
    reopen = probe_ == true;
  } else if (probe_ == false) {
    // neither
  } else if (!agent) {
    granted = true;
  } else if (agent->screenRecording) {
    granted = *agent->screenRecording;
    reopen = !granted;
  }
  setScreenRecordingGranted(granted);
  setScreenRecordingNeedsReopen(reopen);
}

void PermissionsViewModel::setScreenRecordingGranted(bool value) {
  if (value == screenRecordingGranted_) return;
  objectWillChange.announce();
  screenRecordingGranted_ = value;
}

void PermissionsViewModel::setScreenRecordingNeedsReopen(bool value) {
  if (value == screenRecordingNeedsReopen_) return;
  objectWillChange.announce();
  screenRecordingNeedsReopen_ = value;
}

void PermissionsViewModel::requestScreenRecording() {
  if (!requestedThisLaunch_ || checks_.requestRepeats()) {
    requestedThisLaunch_ = true;
    checks_.requestScreenCapture();
  }
  openPrivacySettings("Privacy_ScreenCapture");
  if (queryAgent) queryAgent();
  refresh(false);
}

void PermissionsViewModel::requestAccessibility() {
  checks_.promptForTrust();
  if (queryAgent) queryAgent();
  refresh(false);
}

void PermissionsViewModel::openPrivacySettings(std::string_view anchor) {
  std::string url(settingsURLPrefix);
  url.append(anchor);
  if (!isWellFormedURL(url)) return;
  checks_.openURL(url);
}

bool isWellFormedURL(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!alpha(text[0])) return false;
  for (char c : text.substr(0, colon))
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return false;
  static constexpr const char* allowed = "-._~:/?#[]@!$&'()*+,;=";
  const auto rest = text.substr(colon + 1);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (alpha(c) || digit(c) || (c != '\0' && std::strchr(allowed, c) != nullptr)) continue;
    auto hex = [&](char h) { return digit(h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'); };
    if (c == '%' && i + 2 < rest.size() && hex(rest[i + 1]) && hex(rest[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace app
