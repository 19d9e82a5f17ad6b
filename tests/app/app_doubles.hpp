/*
 * Stands in for the system behind the app's session, power, notification and permission code, so
 * that a test sets the answers and counts the requests. The state lies in public fields, written
 * before a call and read after it. Observers and power holds are handed out as tokens whose
 * destruction undoes them. A token keeps a pointer or reference into its double, so the double
 * must outlive it.
 */
#pragma once
// Doubles of the platform's probes, notifications and power hold.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/availability_keeper.hpp"
#include "app/permissions_model.hpp"
#include "app/system_probes.hpp"

namespace app_test {

struct FakeProbes final : app::SystemProbes {
  bool locked = false;
  std::optional<bool> battery = false;
  int lockReads = 0;
  bool screenIsLocked() override {
    ++lockReads;
    return locked;
  }
  bool console = true;
  bool lid = false;
  bool sessionIsOnConsole() override { return console; }
  // A lock counts here only on the console: with locked true and console false this is false while
  // screenIsLocked() is true. Calls to this one do not add to lockReads.
  bool consoleScreenIsLocked() override { return console && locked; }
  bool lidIsClosed() override { return lid; }
  bool externalDisplayOnline() override { return false; }
  double hidIdleSeconds() override { return 0; }
  std::optional<bool> providingPowerIsBattery() override { return battery; }
};

// Delivers on the calling thread, like a platform thread would.
struct FakeNotifications final : app::SystemNotifications {
  struct Entry {
    app::SystemNotification kind;
    std::function<void()> handler;
  };
  std::map<int, Entry> observers;
  int nextID = 0;
  int added = 0;

  app::ScopedToken addObserver(app::SystemNotification kind, std::function<void()> handler) override {
    ++added;
    // Numbers are not reused after a removal, so a late token cannot erase an observer added
    // since.
    const int id = nextID++;
    observers[id] = {kind, std::move(handler)};
    struct Remove final : app::Token {
      FakeNotifications* owner;
      int id;
      Remove(FakeNotifications* o, int i) : owner(o), id(i) {}
      ~Remove() override { owner->observers.erase(id); }
    };
    return std::make_unique<Remove>(this, id);
  }
  void post(app::SystemNotification kind) {
    // A handler may drop its token or add an observer, which would change the map under the loop.
    // With the copy, an observer removed during a post is still called in that post.
    auto copy = observers;
    for (auto& [id, e] : copy)
      if (e.kind == kind) e.handler();
  }
};

struct FakeActivities final : app::PowerActivities {
  int begun = 0;
  int held = 0;
  bool refuse = false;
  std::string reason;
  app::ScopedToken begin(std::string_view why) override {
    ++begun;
    reason = std::string(why);
    // A refusal still counts in begun and records the reason, but gives an empty token and leaves
    // held as it was.
    if (refuse) return nullptr;
    struct Hold final : app::Token {
      int& held;
      explicit Hold(int& h) : held(h) { ++held; }
      ~Hold() override { --held; }
    };
    return std::make_unique<Hold>(held);
  }
};

struct FakeChecks final : app::PermissionChecks {
  bool capture = false;
  bool trusted = false;
  int captureRequests = 0;
  int trustPrompts = 0;
  std::vector<std::string> opened;
  bool screenCaptureAllowed() override { return capture; }
  void requestScreenCapture() override { ++captureRequests; }
  bool processTrusted() override { return trusted; }
  void promptForTrust() override { ++trustPrompts; }
  void openURL(const std::string& url) override { opened.push_back(url); }
};

}  // namespace app_test
