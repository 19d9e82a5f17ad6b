/*
 * Checks the list of running applications, their activation, and the action behind each system
 * command, all against recording fakes. The application source answers at once from a plain vector
 * and notes the handles it is asked to activate. The system actions write one line of text per
 * call, so a single comparison covers which action ran, with what argument and in what order. Key
 * strokes go to a separate sink.
 */
#include <gtest/gtest.h>

#include "desktop_test_doubles.hpp"
#include "input/running_applications.hpp"
#include "input/system_commands.hpp"

namespace {

using input::RunningApplication;

class FakeApps final : public input::RunningApplicationsSource {
 public:
  std::vector<RunningApplication> runningApplications() override { return apps; }
  protocol::Bytes iconPNG(const RunningApplication& app) override {
    // This identifier stands for an application whose icon cannot be had; empty bytes are the
    // answer for it.
    if (app.bundleIdentifier == "noicon") return {};
    return {1, 2, 3};
  }
  void activate(const RunningApplication& app, std::function<void(bool)> done) override {
    activated.push_back(app.handle);
    // Completes before returning, so the tests can read the results without running any loop.
    done(true);
  }
  std::vector<RunningApplication> apps;
  std::vector<std::uint64_t> activated;
};

RunningApplication app(std::string id, std::optional<std::string> name, std::uint64_t handle = 0) {
  RunningApplication a;
  a.bundleIdentifier = std::move(id);
  a.name = std::move(name);
  a.handle = handle;
  return a;
}

TEST(DesktopRunningApplications, ListIsUniqueSortedAndCut) {
  FakeApps source;
  for (int i = 0; i < 15; ++i) {
    const char c = static_cast<char>('a' + i);
    // Names alternate between capital and small letters: A, b, C, d and so on. Sorting by bytes
    // would put all the capitals first, so "b" in second place shows that case is ignored.
    source.apps.push_back(app(std::string("id.") + c, std::string(1, i % 2 ? c : static_cast<char>(c - 32))));
  }
  source.apps.push_back(app("id.a", "Again"));  // a second instance
  source.apps.push_back(app("host", "Aaa host"));
  // "Again", "Aaa host" and "Aaa panel" would each sort between "A" and "b". The check of the
  // second entry therefore fails if the duplicate, the host itself or the application that is not
  // regular gets in.
  auto panel = app("panel", "Aaa panel");
  panel.isRegular = false;
  source.apps.push_back(panel);
  const auto list = input::listRunningApplications(source, "host");
  // Fifteen distinct applications remain and the list is cut to twelve, which ends it at the
  // twelfth letter, "l".
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front().name, "A");
  EXPECT_EQ(list[1].name, "b");
  EXPECT_EQ(list.back().name, "l");

  FakeApps few;
  few.apps = {app("noicon", "Z"), app("unnamed", std::nullopt)};
  const auto short_list = input::listRunningApplications(few, "host");
  // A missing icon keeps its application in the list, but a missing name leaves it out.
  ASSERT_EQ(short_list.size(), 1u);
  EXPECT_TRUE(short_list[0].iconPNGData.empty());
}

TEST(DesktopRunningApplications, ActivationOnlyLooksUpRunningApplications) {
  FakeApps source;
  auto gone = app("id.x", "X", 1);
  gone.isTerminated = true;
  // The ended instance comes first and shares its identifier with the running one, so a lookup
  // that stopped at the first match would pick handle 1. The entry with an empty identifier must
  // not be reachable by asking for an empty one.
  source.apps = {gone, app("id.x", "X", 2), app("", "Nameless id", 3)};
  std::vector<bool> results;
  input::activateApplication(source, "id.x", [&](bool ok) { results.push_back(ok); });
  input::activateApplication(source, "not.running", [&](bool ok) { results.push_back(ok); });
  input::activateApplication(source, "", [&](bool ok) { results.push_back(ok); });
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(source.activated, (std::vector<std::uint64_t>{2}));
}

class RecordingActions final : public input::SystemActions {
 public:
  void postMediaKey(input::MediaKey key) override { log.push_back(std::string("media ") + input::describe(key)); }
  void requestPower(input::PowerAction a) override { log.push_back(std::string("power ") + input::describe(a)); }
  void toggleShowDesktop() override { log.push_back("show desktop"); }
  void openShellView(input::ShellView view, input::SystemCommand c) override {
    const char* name = view == input::ShellView::overview       ? "overview"
                       : view == input::ShellView::applications ? "applications"
                                                                : "search";
    log.push_back(std::string("shell ") + name + " " + input::describe(c));
  }
  // Logged like the rest, so a command reported as unavailable would show up as an unexpected
  // line.
  void reportUnavailable(input::SystemCommand c) override {
    log.push_back(std::string("unavailable ") + input::describe(c));
  }
  std::vector<std::string> log;
};

TEST(DesktopSystemCommands, EveryCommandHasOneAction) {
  desktop_test::RecordingKeySink keys;
  desktop_test::FixedLayoutSource layouts;
  input::KeyboardInjector keyboard(keys, layouts);
  RecordingActions actions;
  // Each byte from 1 to 15 has to decode, as the result is dereferenced unchecked.
  for (std::uint8_t b = 1; b <= 15; ++b)
    input::performSystemCommand(*protocol::systemCommandFromWireByte(b), keyboard, actions);
  // Fourteen lines for fifteen commands, in the order of their bytes: the remaining one acts
  // through the keyboard and leaves no line here.
  EXPECT_EQ(actions.log, (std::vector<std::string>{
                             "shell overview missionControl", "shell applications launchpad", "shell search spotlight",
                             "show desktop", "power lockScreen", "power sleep", "media mute", "media volumeUp",
                             "media volumeDown", "media playPause", "media previousTrack", "media nextTrack",
                             "power restart", "power shutdown"}));
  // The app switcher is Alt-Tab.
  ASSERT_EQ(keys.events.size(), 2u);
  EXPECT_EQ(keys.events[0].code, 1000 + 4);
  EXPECT_EQ(keys.events[0].modifiers, (input::ModifierKeys{false, true, false, false}));
}

}  // namespace
