#pragma once
// What a whole-host test changes in the host, read from the environment.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace host {

// Settings a whole-host test gives through the environment.
struct TestSettings {
  // MACTAVRIN_LISTEN_PORT: listen on 127.0.0.1 at this port (0: any free
  // one) with no DNS-SD advertising.
  std::optional<std::uint16_t> loopbackPort;
  // MACTAVRIN_PAIRING_CODE_SECONDS: a pairing code lives this many seconds
  // (1 to 180) instead of 180.
  std::optional<std::chrono::seconds> pairingCodeLifetime;
  // MACTAVRIN_RELOCK_SECONDS: the relock after a lock-screen sign-in decides
  // this many seconds (1 to 120) after the phone left instead of 120.
  std::optional<std::chrono::seconds> relockWait;
  // MACTAVRIN_WATCHDOG_INTERVAL_MS, with the listen port only: how often the
  // listener looks for its own advertisement, so that a test sees many looks.
  std::optional<std::chrono::milliseconds> watchdogInterval;
  // MACTAVRIN_TEST_TRUST_ANCHOR, with the listen port only: the backend is
  // trusted through this certificate authority file alone (a fake backend's
  // test authority) instead of the system's store.
  std::optional<std::filesystem::path> trustAnchor;
  // MACTAVRIN_TEST_BROWSER, with the listen port only: the program handed
  // each address meant for the browser (as its one argument).
  std::optional<std::filesystem::path> browser;
  // MACTAVRIN_TEST_RESTORE_DELAY_MS (up to 60000), with the listen port
  // only: the account restore starts this long after the start, so the
  // window meets a sign-in state still being restored.
  std::optional<std::chrono::milliseconds> restoreDelay;
  // MACTAVRIN_ACCESS_SWEEP_SECONDS, with the listen port only: the remote
  // access sweep looks at lapsing authorizations and continuation grants
  // this often (1 to 30 s) instead of every 30 s.
  std::optional<std::chrono::seconds> accessSweep;
  // MACTAVRIN_LIVE_ACTIVITY_WATCHDOG_SECONDS, with the listen port only: the
  // Live Activity watchdog runs this often (1 to 30 s) instead of every 30 s.
  std::optional<std::chrono::seconds> liveActivityWatchdog;
  // MACTAVRIN_TEST_LOOPBACK_LINK=lan, with the listen port only: the
  // loopback phones count as phones on the local network.
  bool loopbackIsLocalNetwork = false;

  static TestSettings fromEnvironment();
};

}  // namespace host
