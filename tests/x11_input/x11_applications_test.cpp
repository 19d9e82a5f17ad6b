#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "input/running_applications.hpp"
#include "platform/linux/x11_input/asio_input_scheduler.hpp"
#include "platform/png_writer.hpp"
#include "platform/linux/x11_input/x11_applications.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;

std::uint32_t be32(const protocol::Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct ApplicationsOnXvfb : ::testing::Test {
  x11input_test::Xvfb xvfb;
  std::unique_ptr<x11input_test::Probe> wm;
  std::unique_ptr<platform::x11input::X11InputDisplay> display;
  boost::asio::io_context io;
  std::unique_ptr<platform::x11input::AsioInputScheduler> scheduler;
  std::unique_ptr<platform::x11input::X11RunningApplications> apps;

  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    wm = std::make_unique<x11input_test::Probe>(xvfb.name(), true);
    ASSERT_TRUE(wm->ok());
    display = platform::x11input::X11InputDisplay::open(xvfb.name());
    ASSERT_TRUE(display);
    scheduler = std::make_unique<platform::x11input::AsioInputScheduler>(io.get_executor());
    apps = std::make_unique<platform::x11input::X11RunningApplications>(*display, *scheduler);
  }

  bool activate(const std::string& id) {
    std::optional<bool> result;
    input::activateApplication(*apps, id, [&](bool ok) { result = ok; });
    // The window manager answers while the host's timers run.
    std::thread host([&] { io.run_for(800ms); });
    wm->collect(700ms);
    host.join();
    io.restart();
    return result.value_or(false);
  }
};

TEST_F(ApplicationsOnXvfb, ListsEachClassOnceWithIcons) {
  const auto editor = wm->addClient("Editor", 128, 128, 0xFFFF0000u);
  wm->addClient("Editor");
  wm->addClient("browser", 16, 16, 0x800000FFu);
  wm->addClient("Quiet");  // no icon
  wm->setActive(editor);
  const auto list = input::listRunningApplications(*apps, "host");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].bundleIdentifier, "browser");
  EXPECT_EQ(list[1].bundleIdentifier, "Editor");
  EXPECT_TRUE(list[1].isActive);
  EXPECT_FALSE(list[0].isActive);
  EXPECT_TRUE(list[2].iconPNGData.empty());
  for (const auto* icon : {&list[0].iconPNGData, &list[1].iconPNGData}) {
    ASSERT_GT(icon->size(), 33u);
    EXPECT_EQ((*icon)[1], 'P');
    EXPECT_EQ(be32(*icon, 16), 64u);
    EXPECT_EQ(be32(*icon, 20), 64u);
  }
}

TEST_F(ApplicationsOnXvfb, ActivationIsConfirmedByTheWindowManager) {
  wm->addClient("Editor");
  const auto other = wm->addClient("Other");
  wm->setActive(other);
  EXPECT_TRUE(activate("Editor"));
  EXPECT_FALSE(activate("NotRunning"));
  EXPECT_FALSE(activate("../../bin/sh"));
}

TEST(DesktopPNG, WritesAValidHeaderAndRefusesBadSizes) {
  const std::vector<std::uint8_t> pixels(2 * 3 * 4, 0x7F);
  const auto png = platform::encodePNG(2, 3, pixels);
  ASSERT_GT(png.size(), 40u);
  EXPECT_EQ(be32(png, 16), 2u);
  EXPECT_EQ(be32(png, 20), 3u);
  EXPECT_TRUE(platform::encodePNG(2, 2, pixels).empty());
  EXPECT_TRUE(platform::encodePNG(0, 0, {}).empty());
}

}  // namespace
