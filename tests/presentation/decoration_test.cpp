// When the window's continuous decoration moves and how often it draws.
#include <gtest/gtest.h>

#include <vector>

#include "presentation/decoration.hpp"
#include "presentation/home_pages.hpp"

namespace {

using namespace presentation;

TEST(Decoration, MovesOnlyWhileWantedShownAndNothingCoversIt) {
  // This is the one view expected to move. Each row of `still` changes a single field of it, so a
  // failing row points at the condition that no longer stops the motion.
  const DecorationView onScreen{.wanted = true, .applicationVisible = true, .windowObscured = false, .shown = true,
                                .covered = false};
  EXPECT_TRUE(decorationMoves(onScreen));
  struct Case {
    const char* what;
    DecorationView view;
  };
  // Takes the view by copy, so onScreen stays the moving baseline and no row inherits another
  // row's change.
  auto with = [&](auto change) {
    DecorationView v = onScreen;
    change(v);
    return v;
  };
  const std::vector<Case> still{
      {"reduce motion or a fixed time", with([](DecorationView& v) { v.wanted = false; })},
      {"no window of the application shows", with([](DecorationView& v) { v.applicationVisible = false; })},
      {"its window fully covered by another", with([](DecorationView& v) { v.windowObscured = true; })},
      {"a full-window screen replaced its layout", with([](DecorationView& v) { v.shown = false; })},
      {"a sheet lies over it", with([](DecorationView& v) { v.covered = true; })},
  };
  for (const auto& c : still) EXPECT_FALSE(decorationMoves(c.view)) << c.what;
}

TEST(Decoration, AFullyObscuredWindowDoesNotCountAsShowing) {
  // The two windows differ only in their last value, so that value alone keeps the first from
  // counting. The second check also shows that one counting window is enough, even when it is
  // listed after one that doesn't count.
  const WindowPresence covered{true, false, true, true}, partlyCovered{true, false, true, false};
  EXPECT_FALSE(applicationVisible(std::vector{covered}));
  EXPECT_TRUE(applicationVisible(std::vector{covered, partlyCovered}));
}

TEST(Decoration, SoftwareRenderersAreKnownByTheirGlRendererString) {
  struct Case {
    const char* renderer;
    bool software;
  };
  // The radeonsi row names LLVM just as the llvmpipe row does, so matching on "LLVM" would wrongly
  // slow down a hardware renderer.
  for (const auto& c : std::vector<Case>{{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                                         {"softpipe", true},
                                         {"Software Rasterizer (swrast)", true},
                                         {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                                         {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
                                         {"", false}})
    EXPECT_EQ(softwareRenderer(c.renderer), c.software) << c.renderer;
}

TEST(Decoration, FramesNeverComeFasterThanTheDisplayAndSlowerOnSoftware) {
  struct Case {
    double wanted, refresh;
    bool software;
    double interval;
  };
  // Taken from the constant so the rows follow a changed rate. They hold only while that rate lies
  // between 2 and 30: the row wanting 30 must be slowed to it, and the row wanting 2 must not be
  // sped up to it.
  const double software = 1 / softwareDecorationRate;
  // A wanted rate of 0 means no cap of its own. Otherwise the slowest rate wins, which is the
  // longest interval: 30 wanted on a 24 Hz display gives 1/24 s, not 1/30 s.
  for (const auto& c : std::vector<Case>{
           {0, 60, false, 1.0 / 60},      // every display frame
           {0, 144, false, 1.0 / 144},
           {30, 60, false, 1.0 / 30},     // its own cap below the display's
           {30, 24, false, 1.0 / 24},     // never above the display's
           {0, 0, false, 1.0 / 60},       // an unknown refresh taken as 60
           {0, 60, true, software},
           {30, 144, true, software},
           {2, 60, true, 1.0 / 2},        // a cap below the software rate stays
       })
    EXPECT_DOUBLE_EQ(decorationFrameInterval(c.wanted, c.refresh, c.software), c.interval)
        << c.wanted << " at " << c.refresh << (c.software ? " software" : "");
  EXPECT_LT(softwareDecorationRate, 30);
}

TEST(Decoration, EveryModalLayerCoversTheSidebarButTheAccountMenuDoesNot) {
  EXPECT_FALSE(layersCoverSidebar(WindowModel{}));
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the rows can't capture anything and each can
    // touch only the model it is handed.
    void (*set)(WindowModel&);
    bool covers;
  };
  for (const auto& c : std::vector<Case>{
           {"account menu", [](WindowModel& m) { m.accountMenu = true; }, false},
           {"pairing request", [](WindowModel& m) { m.dialog = OverlayDialog::pairingRequest; }, true},
           {"forget phone", [](WindowModel& m) { m.dialog = OverlayDialog::forgetIPhone; }, true},
           {"manage subscription", [](WindowModel& m) { m.manageSubscription = true; }, true},
           {"checkout", [](WindowModel& m) { m.checkoutSheets = true; }, true},
           {"update available", [](WindowModel& m) { m.top = TopLayer::updateAvailable; }, true},
           {"relaunch", [](WindowModel& m) { m.top = TopLayer::relaunch; }, true},
       }) {
    // A fresh model for each row keeps an earlier layer from covering the sidebar in a later one.
    WindowModel m;
    c.set(m);
    EXPECT_EQ(layersCoverSidebar(m), c.covers) << c.what;
  }
}

}  // namespace

namespace {

// Over each 8 × 8 block the grain averages to the exact 16-bit colour, a
// pixel is always one of the two 8-bit levels around it, and the ends of
// the scale stay put.
TEST(Dither, GrainAveragesToTheExactColourWithoutBands) {
  // One 8-bit level is 257 steps of the 16-bit scale, since 65535 / 255 = 257. The values around
  // level 40 sit just above it, near the middle and just below level 41.
  const std::uint16_t values[] = {0, 1, 128, 257 * 40 + 5, 257 * 40 + 128, 257 * 40 + 250, 257 * 128 + 64, 65400, 65535};
  for (const auto value : values) {
    const double exact = value / 257.0;
    int sum = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // The offsets are multiples of 8, so the loops still cover one whole block, but away from
        // the origin.
        const int out = presentation::ditherChannel(value, x + 16, y + 8);
        EXPECT_GE(out, int(exact)) << value;
        EXPECT_LE(out, int(exact) + 1) << value;
        sum += out;
      }
    // The mean of 64 whole levels moves in steps of 1/64, so one step is allowed. For 257 * 40 +
    // 128 the exact level is about 40.498, so 31 or 32 of the 64 pixels must be 41.
    EXPECT_NEAR(sum / 64.0, exact, 1.0 / 64 + 1e-9) << value;
  }
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(presentation::ditherChannel(0, x, x), 0);
    // The range check above would let 65535 reach 256, so the top of the scale is pinned to 255
    // here.
    EXPECT_EQ(presentation::ditherChannel(65535, x, 7 - x), 255);
    EXPECT_EQ(presentation::ditherChannel(257 * 77, x, 3), 77);  // an exact level is not grained
  }
}

}  // namespace
