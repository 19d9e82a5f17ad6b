#pragma once
// The host program with its window on a display of the test's own, read
// through the accessibility tree it writes out for tests and driven by real
// clicks through the X server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "e2e_input/host_fixture.hpp"
#include "e2e_window/window_dump.hpp"
#include "support/xvfb.hpp"

namespace e2e_window {

class WindowHostFixture : public e2e_input::HostFixture, public AccessibleRoles {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    environment_.erase("MACTAVRIN_NO_WINDOW");
    environment_["DISPLAY"] = xvfb_.name();
    environment_["LIBGL_ALWAYS_SOFTWARE"] = "1";
    environment_["MACTAVRIN_UI_DUMP"] = dump_.string();
    // Mesa's software GL leaves a few allocations of a driver it has already
    // unloaded, which the leak checker of a sanitizer build cannot attribute.
    environment_["ASAN_OPTIONS"] = e2e_input::withSanitizerOption(environment_["ASAN_OPTIONS"], "detect_leaks=0");
    listenOnFreePort();
  }

  std::optional<nlohmann::json> read() const { return readDump(dump_); }

  // The first tree (read again every 20 ms) that satisfies `test` within `limit`.
  template <typename Test>
  std::optional<nlohmann::json> until(Test test, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return untilDump(dump_, test, limit);
  }

  // Once the launch intro, if one plays, has given way. It never takes
  // input, but it hides what the window draws beneath it (the focus ring a
  // test looks for on screen), and on a busy machine it can outlast the
  // moment the content shows by more than its own length.
  bool launchCoverGone() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return until([](const nlohmann::json& t) { return t.value("launchIntro", false) == false; }).has_value();
  }

  static const nlohmann::json* item(const nlohmann::json& tree, const std::string& name, int role) {
    return dumpItem(tree, name, role);
  }
  static const nlohmann::json* itemStartingWith(const nlohmann::json& tree, const std::string& prefix, int role) {
    return dumpItemStartingWith(tree, prefix, role);
  }

  // The page's own button of that name, not the sidebar's.
  static const nlohmann::json* pageButton(const nlohmann::json& tree, const std::string& name) {
    for (const auto& i : tree["items"])
      if (i["role"] == buttonRole && i["name"] == name && i["x"].template get<int>() > sidebarWidth) return &i;
    return nullptr;
  }

  // The tree as the host last wrote it, for a failure's message.
  std::string dumpText() const {
    std::ifstream in(dump_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // A real click through the X server at the centre of `i`.
  void click(const nlohmann::json& i) { ASSERT_TRUE(clickItem(xvfb_.name(), i)); }
  // The same at an item looked up just now, which may be missing.
  void click(const nlohmann::json* i) {
    ASSERT_TRUE(i);
    click(*i);
  }
  // Clicks what `find` finds where the window shows it at each try until
  // `done` holds, and gives the first tree in which it does. A click that
  // reaches a window just mapped, or a page or sheet still moving in, can go
  // to no item, and nothing has happened until the window says so, so it
  // is clicked again, as a person would. Gone after a click, it has done its
  // part, and only `done` is waited for.
  template <typename Find, typename Done>
  std::optional<nlohmann::json> clickUntil(Find find, Done done,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10), int tries = 3) {
    const auto found = [&](const nlohmann::json& t) { return find(t) != nullptr; };
    for (int attempt = 0; attempt < tries; ++attempt) {
      const auto now = until(found, attempt == 0 ? std::chrono::seconds(20) : std::chrono::seconds(1));
      if (!now) return attempt == 0 ? std::nullopt : until(done, limit);
      click(*find(*now));
      if (auto after = until(done, limit)) return after;
    }
    return std::nullopt;
  }
  template <typename Done>
  std::optional<nlohmann::json> clickUntil(const std::string& name, int role, Done done,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10), int tries = 3) {
    return clickUntil([&](const nlohmann::json& t) { return item(t, name, role); }, done, limit, tries);
  }

  // A link of `identity` for files to the host listening on `port`, as a
  // phone opens one to ask for a file; none when its session is refused.
  std::unique_ptr<phone::TestPhone> fileRequestLink(std::uint16_t port, const phone::TestPhone::Identity& identity,
                                                    const phone::KnownMac& mac) {
    auto link = connectWhenListening(port, identity);
    if (!link) return nullptr;
    phone::TestPhone::SessionOptions options;
    options.purpose = protocol::ChannelPurpose::file;
    if (!link->authenticateSession(mac, options).authenticated()) return nullptr;
    return link;
  }
  // The window's chooser for the file a phone asked for.
  static bool fileChooserShown(const nlohmann::json& t) { return item(t, "Send to phone", headingRole) != nullptr; }

  testsupport::Xvfb xvfb_{{1400, 900}};
  std::filesystem::path dump_ = root_ / "window.json";
};

}  // namespace e2e_window
