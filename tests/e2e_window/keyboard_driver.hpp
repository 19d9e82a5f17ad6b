#pragma once
// The window driven by the keyboard alone, for the window end-to-end tests:
// real key presses through the test's X server, where the focus is as the
// window's tree tells it, and whether its ring shows on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "e2e_window/window_dump.hpp"
#include "support/wait_for.hpp"

namespace e2e_window {

template <typename Fixture>
class KeyboardDriven : public Fixture {
 protected:
  using json = nlohmann::json;
  using Fixture::xvfb_;

  // The window whose tree the keys are read from: the main one unless a
  // test points at another window's.
  std::filesystem::path keysDump_ = this->dump_;
  std::optional<json> read() const { return readDump(keysDump_); }
  // That window's tree as last written, for a failure's message.
  std::string keysDumpText() const {
    std::ifstream in(keysDump_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  template <typename Test>
  std::optional<json> until(Test test, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return untilDump(keysDump_, test, limit);
  }

  void press(const std::string& keysym) {
    ASSERT_TRUE(e2e_window::holdKey(xvfb_.name(), keysym, true)) << keysym;
    ASSERT_TRUE(e2e_window::holdKey(xvfb_.name(), keysym, false)) << keysym;
  }
  void pressWith(const std::string& modifier, const std::string& keysym) {
    ASSERT_TRUE(e2e_window::holdKey(xvfb_.name(), modifier, true));
    press(keysym);
    ASSERT_TRUE(e2e_window::holdKey(xvfb_.name(), modifier, false));
  }

  static std::string focusName(const json& tree) {
    return tree.contains("focus") ? tree["focus"]["name"].template get<std::string>() : std::string();
  }
  // Which control has focus: its name and place, as two controls of one
  // row (a label's info button and its switch) may share a name.
  static std::string focusKey(const json& tree) {
    if (!tree.contains("focus")) return {};
    const auto& f = tree["focus"];
    return f["name"].template get<std::string>() + "@" + std::to_string(f["x"].template get<int>()) + "," +
           std::to_string(f["y"].template get<int>());
  }
  // The tree once the focus has left `before` (the dump lags the key; on a
  // machine busy with other builds and tests, by seconds).
  std::optional<json> focusMovedFrom(const std::string& before) {
    return until([&](const json& t) { return !focusKey(t).empty() && focusKey(t) != before; },
                 std::chrono::seconds(10));
  }
  // Tab until the control named `name` has focus; false after `limit` stops.
  bool tabTo(const std::string& name, int limit = 60) {
    auto tree = read();
    for (int i = 0; i < limit; ++i) {
      if (tree && focusName(*tree) == name) return true;
      const std::string before = tree ? focusKey(*tree) : std::string();
      press("Tab");
      tree = focusMovedFrom(before);
      if (!tree) return false;
    }
    return false;
  }

  // Whether the screen shows the kit's ring where the window says it draws
  // it: the accent blue on its left edge, far from the dark window behind.
  // The picture follows the focus a frame or more later.
  bool ringShown(const json& focus) {
    if (!focus.contains("ring")) return false;
    const auto& ring = focus["ring"];
    const int x = ring["x"].template get<int>() + 1;
    const int y = ring["y"].template get<int>() + ring["height"].template get<int>() / 2;
    return testsupport::waitFor(
        [&] {
          const auto pixels = e2e_window::screenPixels(xvfb_.name(), {{x, y}});
          if (pixels.empty()) return false;
          const auto& p = pixels.front();
          return p.blue > 180 && p.blue > p.red + 100 && p.green > 90;
        },
        std::chrono::seconds(3));
  }

  // The names of the controls a person can press on screen now.
  static std::set<std::string> controls(const json& tree) {
    std::set<std::string> names;
    for (const auto& i : tree["items"]) {
      const int role = i["role"].template get<int>();
      const bool pressable = role == Fixture::buttonRole || role == Fixture::pageTabRole || role == Fixture::checkBoxRole ||
                             role == Fixture::linkRole;
      if (pressable && !i["disabled"].template get<bool>() && i["width"].template get<int>() > 0)
        names.insert(i["name"].template get<std::string>());
    }
    return names;
  }

  struct Stop {
    json tree;
    bool ring = false;  // the ring was seen on screen while focus was there
  };
  // Until every item stands still: a sheet still sliding in would move its
  // controls under the keys, and a control that moved would count as a stop
  // of its own. Still means the same items in two dumps written at least a
  // second apart. The window writes its dump at each new frame and every 2 s
  // while nothing changes, so a window too busy to draw, whose dump is not
  // written again, never passes for one that stands still. A window whose
  // text keeps changing (a countdown) goes on after ten seconds.
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<json> items;  // as first written at `since`
    std::filesystem::file_time_type since{}, last{};
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code before, after;
      const auto stamp = std::filesystem::last_write_time(keysDump_, before);
      const auto tree = read();
      // A dump written again while it was read pairs no time with its items.
      if (!before && tree && stamp != last && stamp == std::filesystem::last_write_time(keysDump_, after) && !after) {
        last = stamp;
        if (!items || *items != (*tree)["items"]) {
          items = (*tree)["items"];
          since = stamp;
        } else if (stamp - since >= std::chrono::seconds(1)) {
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // One Tab after another from where the focus is, until it comes back:
  // each stop's tree as the window wrote it once the focus had arrived.
  std::vector<Stop> walk(int limit = 80) {
    std::vector<Stop> stops;
    std::set<std::string> seen;
    auto tree = read();
    std::string at = tree ? focusKey(*tree) : std::string();
    for (int i = 0; i < limit; ++i) {
      press("Tab");
      auto next = focusMovedFrom(at);
      if (!next) break;
      at = focusKey(*next);
      if (!seen.insert(at).second) break;
      stops.push_back({*next, ringShown((*next)["focus"])});
    }
    return stops;
  }

  // Opens `page` by Space on its sidebar row, then Tabs through it: every
  // control a person can press takes the focus, the sidebar's first and then
  // the page's from top to bottom and left to right, each with its ring on
  // screen; Shift+Tab from the second stop returns to the first.
  void walkPage(const std::string& page) {
    ASSERT_TRUE(tabTo(page)) << this->dumpText();
    press("space");
    ASSERT_TRUE(until([&](const json& t) {
      const auto* row = Fixture::item(t, page, Fixture::pageTabRole);
      return row && (*row)["selected"] == true;
    })) << this->dumpText();
    settle();  // the page's controls settle in
    const auto stops = walk();
    ASSERT_GE(stops.size(), 3u) << this->dumpText();
    bool inPage = false;
    int lastY = -1, lastX = -1, lastHeight = 0;
    std::set<std::string> focused{page};
    for (const auto& stop : stops) {
      focused.insert(focusName(stop.tree));
      EXPECT_TRUE(stop.ring) << focusName(stop.tree);
    }
    for (const auto& stop : stops) {
      const auto& f = stop.tree["focus"];
      const std::string name = f["name"];
      const int x = f["x"], y = f["y"];
      const bool sidebar = x < stop.tree["x"].template get<int>() + sidebarWidth;
      if (!sidebar && !inPage) {
        inPage = true;
        lastY = -1;
        lastX = -1;
        lastHeight = 0;
      }
      // Back in the sidebar only when the walk wraps around.
      if (sidebar && inPage) break;
      // On the same line (their heights overlap) left to right, else lower.
      const int height = f["height"];
      const bool sameLine = y < lastY + lastHeight && lastY < y + height;
      EXPECT_TRUE(sameLine ? x > lastX : y > lastY)
          << name << " at " << x << "," << y << " after " << lastX << "," << lastY;
      lastY = y;
      lastX = x;
      lastHeight = height;
    }
    const auto tree = read();
    ASSERT_TRUE(tree);
    std::string order;
    for (const auto& stop : stops) order += focusKey(stop.tree) + "; ";
    for (const auto& name : controls(*tree))
      EXPECT_TRUE(focused.contains(name)) << name << " takes no focus; the walk went " << order;

    // Shift+Tab from the second stop returns to the first.
    const std::string first = stops[0].tree["focus"]["name"], second = stops[1].tree["focus"]["name"];
    ASSERT_TRUE(tabTo(second));
    pressWith("Shift_L", "Tab");
    EXPECT_TRUE(until([&](const json& t) { return focusName(t) == first; }, std::chrono::seconds(5)))
        << this->dumpText();
  }

  // One row of a table of modal layers driven by keys: a sheet, dialog or
  // window brought up, walked by Tab, and answered by one key.
  struct KeyCase {
    std::string what;
    // Brings the layer up, by keys, from where the row before left the
    // window; unset when it already shows.
    std::function<void()> open;
    std::function<bool(const json&)> shown;
    // Its controls as Tab reaches them, in reading order, each with the
    // ring on screen; empty when the row does not walk it.
    std::vector<std::string> tabOrder;
    // The control Tab brings the focus to before `key`; empty: none.
    std::string focus;
    std::string key;  // "Return", "Escape" or "space"
    // What the key did: the window's side and the service's.
    std::function<bool(const json&)> windowAfter;
    std::function<bool()> serviceSaw;
  };

  void drive(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.open) {
        c.open();
        if (::testing::Test::HasFatalFailure()) return;
      }
      ASSERT_TRUE(until(c.shown, std::chrono::seconds(15))) << keysDumpText() << "\n" << this->log();
      settle();
      if (!c.tabOrder.empty()) {
        const auto stops = walk(int(c.tabOrder.size()) * 2 + 4);
        std::vector<std::string> names;
        for (const auto& stop : stops) {
          names.push_back(focusName(stop.tree));
          EXPECT_TRUE(stop.ring) << names.back() << " shows no ring";
        }
        // The walk goes round from wherever the focus was: start it at the
        // first control.
        const auto first = std::find(names.begin(), names.end(), c.tabOrder.front());
        if (first != names.end()) std::rotate(names.begin(), first, names.end());
        EXPECT_EQ(names, c.tabOrder) << keysDumpText();
      }
      if (!c.focus.empty()) {
        ASSERT_TRUE(tabTo(c.focus, 12)) << c.focus << "\n" << keysDumpText();
      }
      press(c.key);
      const bool done = testsupport::waitFor(
          [&] {
            const auto tree = read();
            return tree && (!c.windowAfter || c.windowAfter(*tree)) && (!c.serviceSaw || c.serviceSaw());
          },
          std::chrono::seconds(15));
      ASSERT_TRUE(done) << c.key << "\n" << keysDumpText() << "\n" << this->log();
    }
  }
};

}  // namespace e2e_window
