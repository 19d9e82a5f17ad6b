/*
 * Checks how the brand mark is posed, laid out and timed. Pose functions turn a percentage of an
 * animation into a pose, and geometry and layout functions turn a pose and a size into rectangles.
 * The idle schedule adds blinks and fin swims from a random source that most tests script. The
 * launch tests go from the timeline, which skips or holds parts of the intro according to
 * readiness, through the overlay frame to the state object that starts and ends an intro. Times
 * are passed in as seconds, so nothing waits on a real clock.
 */
#include "presentation/brand.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace {

using namespace presentation;

// Draws that follow a script, so that a schedule's blinks are known.
struct ScriptedRandom {
  // Values are used up from the front. An empty script gives 0, the start of the interval.
  std::deque<double> closed;  // fractions of [a, b]
  std::deque<double> unit;

  // The returned functions capture this, so the script must outlive each schedule built from it
  // and stay where it is.
  BrandRandom random() {
    BrandRandom r;
    r.closed = [this](double a, double b) {
      const double f = closed.empty() ? 0 : closed.front();
      if (!closed.empty()) closed.pop_front();
      return a + (b - a) * f;
    };
    r.unit = [this] {
      // The fallback 0.9 lies above the 0.25 limit for a double blink, so an unscripted schedule
      // blinks once each time.
      const double u = unit.empty() ? 0.9 : unit.front();
      if (!unit.empty()) unit.pop_front();
      return u;
    };
    return r;
  }
};

void expectRect(const BrandRect& r, double x, double y, double w, double h) {
  EXPECT_NEAR(r.x, x, 1e-9);
  EXPECT_NEAR(r.y, y, 1e-9);
  EXPECT_NEAR(r.width, w, 1e-9);
  EXPECT_NEAR(r.height, h, 1e-9);
}

TEST(B2Mark, RestGeometryOnTheDesignGrid) {
  const auto g = b2MarkGeometry(60, B2MarkPose::rest());
  expectRect(g.tile, 0, 0, 60, 60);
  EXPECT_NEAR(g.tileCornerRadius, 13.4766, 1e-9);
  expectRect(g.leftEye, 18.515, 20.217, 5.86, 6.795);
  expectRect(g.rightEye, 35.625, 20.217, 5.86, 6.795);
  expectRect(g.tailBox, 33.164, 32.93, 15, 15);
  expectRect(g.smileImage, 15.056, 33.572, 27, 13);
  EXPECT_NEAR(g.smileTo.x, 40.664, 1e-9);
  EXPECT_NEAR(g.smileTo.y, 40.4295, 1e-9);
  // The stroke is longer than its chord and shorter than its control polygon.
  EXPECT_GT(g.smileLength, std::hypot(24.1405, 5.3905));
  EXPECT_LT(g.smileLength, 10.9 + 11.99 + 12.24);
  EXPECT_EQ(g.smileRevealLength, g.smileLength);
  EXPECT_EQ(g.smileMaskOpacity, 1);
  // A mark of another size scales every length alike.
  const auto big = b2MarkGeometry(120, B2MarkPose::rest());
  // 120 is twice 60, so each value doubles: 18.515 becomes 37.03 and 6.795 becomes 13.59.
  expectRect(big.leftEye, 37.03, 40.434, 11.72, 13.59);
  EXPECT_NEAR(big.smileLength, 2 * g.smileLength, 1e-9);
}

TEST(B2Mark, PoseFieldsMoveOnlyTheirLayers) {
  B2MarkPose blink = B2MarkPose::rest();
  blink.eyeScaleY = 0.08;
  const auto g = b2MarkGeometry(60, blink);
  // Squeezed about the eye's own centre: the centre stays put.
  EXPECT_NEAR(g.leftEye.y + g.leftEye.height / 2, 20.217 + 6.795 / 2, 1e-9);
  // The eye's height drops from 6.795 to 0.5436, which takes as much from above its centre as from
  // below.
  EXPECT_NEAR(g.leftEye.height, 6.795 * 0.08, 1e-9);
  expectRect(g.tile, 0, 0, 60, 60);

  B2MarkPose moved = B2MarkPose::rest();
  moved.eyeDY = 0.815;
  moved.eyesDX = 1.2;
  moved.eyesDY = 0.45;
  moved.tileScale = 0.6;
  moved.smileReveal = 0;
  const auto m = b2MarkGeometry(60, moved);
  // The eye offsets add up: x is 35.625 + 1.2, and y takes both eyeDY and eyesDY. Its size is
  // unchanged because tileScale acts on the tile alone.
  expectRect(m.rightEye, 36.825, 20.217 + 0.815 + 0.45, 5.86, 6.795);
  // The tile shrinks about its centre: 60 × 0.6 = 36, which leaves (60 − 36) / 2 = 12 on each
  // side.
  expectRect(m.tile, 12, 12, 36, 36);
  EXPECT_NEAR(m.tileCornerRadius, 13.4766 * 0.6, 1e-9);
  // A reveal of 0 hides the smile even at full opacity.
  EXPECT_EQ(m.smileMaskOpacity, 0);
  EXPECT_EQ(m.smileRevealLength, 0);
  moved.smileReveal = 0.5;
  EXPECT_NEAR(b2MarkGeometry(60, moved).smileRevealLength, m.smileLength / 2, 1e-9);
}

TEST(BrandLockupPose, EqualityIsFieldByField) {
  BrandLockupPose a = BrandLockupPose::rest(), b = BrandLockupPose::rest();
  EXPECT_EQ(a, b);
  b.wordmarkWipe = 0;
  EXPECT_NE(a, b);  // absent and 0 differ
  a.wordmarkWipe = 0;
  EXPECT_EQ(a, b);
  // The comparison is exact: even a difference of 1e-12 makes two poses unequal, so callers get no
  // tolerance from ==.
  a.mark.tailAngle = 1e-12;
  EXPECT_NE(a, b);
}

TEST(BrandIdleSchedule, BlinksOnTimeAndSometimesTwice) {
  ScriptedRandom script{{0.0}, {0.1}};  // a double blink, next blink 3 s later
  // The first blink is due at 4 s, and the first swim at 50 s, too late to disturb the poses read
  // here.
  BrandIdleSchedule schedule(script.random(), 4.0, 50.0);
  EXPECT_FALSE(schedule.blinkPhase(3.9));
  EXPECT_EQ(schedule.blinkPhase(4.0), 0.0);
  // Asking at 4.0 has already drawn the next interval: the scripted 0.0 picks its start, 3 s, and
  // 4 + 3 = 7.
  EXPECT_EQ(schedule.nextBlink(), 7.0);
  // The phase is the time in seconds since the blink began, not a fraction of it.
  EXPECT_NEAR(*schedule.blinkPhase(4.1), 0.1, 1e-12);
  EXPECT_FALSE(schedule.blinkPhase(4.3));
  // The first blink is over after 0.25 s. Its twin starts 0.32 s after the first, at 4.32, so 4.33
  // lies 0.01 s into it.
  EXPECT_NEAR(*schedule.blinkPhase(4.33), 0.01, 1e-9);

  ScriptedRandom single{{0.0}, {0.25}};  // 0.25 is not below 0.25: one blink
  BrandIdleSchedule once(single.random(), 4.0, 50.0);
  const auto pose = once.pose(4.1);  // 40 % of the blink: eyes held shut
  EXPECT_NEAR(pose.mark.eyeScaleY, 0.08, 1e-12);
  EXPECT_NEAR(pose.mark.eyeDY, 0.815, 1e-12);
  // At this moment the double blink above was in its second half; a single one has left the eyes
  // at rest.
  EXPECT_EQ(once.pose(4.33), BrandLockupPose::rest());
}

TEST(BrandIdleSchedule, CatchesUpAfterALongPauseWithoutABurst) {
  ScriptedRandom script;  // every draw at the interval's start: blinks every 3 s, swims every 6 s
  BrandIdleSchedule schedule(script.random(), 4.0, 6.0);
  EXPECT_EQ(schedule.pose(5), BrandLockupPose::rest());
  // The jump from 5 to 65 passes many due times in one call. They have to be worked off without
  // being played, or the mark would blink and swim in a burst.
  const auto pose = schedule.pose(65);
  // Blinks fell at 4, 7, …, 64, 67; swims at 6, 12, …, 66. Only the blink at 64 is kept (65 − 64 = 1).
  EXPECT_EQ(schedule.blinks(), std::vector<double>{64});
  // The swim due at 60 is over by 65 and has been dropped.
  EXPECT_EQ(schedule.swims(), std::vector<double>{});
  EXPECT_EQ(schedule.nextBlink(), 67);
  EXPECT_EQ(schedule.nextSwim(), 66);
  EXPECT_EQ(pose, BrandLockupPose::rest());  // the blink at 64 ended at 64.25
  // A swim: the fin reaches −0.209 at a quarter of a second.
  EXPECT_NEAR(schedule.pose(66.25).mark.tailAngle, -0.209, 1e-3);
}

TEST(BrandIdleSchedule, RandomFirstTimesFallInTheirRanges) {
  // These schedules use the real random source, so the loop takes 50 samples and checks the
  // bounds, not exact values.
  for (int i = 0; i < 50; ++i) {
    BrandIdleSchedule schedule;
    EXPECT_GE(schedule.nextBlink(), 3);
    EXPECT_LE(schedule.nextBlink(), 6);
    EXPECT_GE(schedule.nextSwim(), 6);
    EXPECT_LE(schedule.nextSwim(), 10);
  }
}

TEST(BrandLockup, MoodsWelcomeAndStillPoses) {
  // 100 is the end of the mood, where the eyes stay lowered and slightly narrowed.
  const auto down = brandMoodPose(BrandLogoMood::lookDown, 100);
  EXPECT_EQ(down.mark.eyeScaleY, 0.9);
  EXPECT_EQ(down.mark.eyeDY, 1.903);
  // The shake: −6, +6, −4, +3, 0 grid units at 1.68 … 2.0 s of 6 s.
  struct Case {
    double seconds, markDX;
  } shake[] = {{1.0, 0}, {1.6, 0}, {1.68, -6}, {1.76, 6}, {1.84, -4}, {1.92, 3}, {2.0, 0}, {5.0, 0}};
  for (const auto& c : shake) {
    // Seconds become a percentage of the 6 s loop: 1.68 s is 28 %, where the mark has to be 6
    // units to the left.
    EXPECT_NEAR(brandMoodPose(BrandLogoMood::unlock, c.seconds / 6 * 100).markDX, c.markDX, 1e-2) << c.seconds;
  }

  const auto first = brandWelcomePose(0);
  EXPECT_EQ(first.cardOpacity, 0);
  EXPECT_EQ(first.wordmarkWipe, 0.97);
  EXPECT_EQ(first.mark.smileReveal, 0);
  EXPECT_EQ(first.cardDY, 14 / 1.03);
  const auto last = brandWelcomePose(100);
  EXPECT_EQ(last.wordmarkWipe, 201.35);
  EXPECT_EQ(last.cardOpacity, 1);
  // Only the mark is compared with rest: the lockup's wipe still holds its end value here, whereas
  // the resting pose has none.
  EXPECT_EQ(last.mark, B2MarkPose::rest());

  using M = BrandLockupMotion;
  const M unlock = M::moodOf(BrandLogoMood::unlock), lookDown = M::moodOf(BrandLogoMood::lookDown);
  // With true as second argument each motion has a still pose: lookDown keeps its final one, the
  // others rest. With false, an empty result means the motion has to be animated, as for idle and
  // unlock; no motion at all is still in any case.
  EXPECT_EQ(brandLockupStillPose(lookDown, true), down);
  EXPECT_EQ(brandLockupStillPose(unlock, true), BrandLockupPose::rest());
  EXPECT_EQ(brandLockupStillPose({M::Kind::welcomeIntro}, true), BrandLockupPose::rest());
  EXPECT_EQ(brandLockupStillPose({M::Kind::none}, false), BrandLockupPose::rest());
  EXPECT_FALSE(brandLockupStillPose({M::Kind::idle}, false));
  EXPECT_FALSE(brandLockupStillPose(unlock, false));
  EXPECT_NE(unlock, lookDown);
  // The mood takes no part in comparing two idle motions, so a leftover mood cannot make them look
  // different.
  EXPECT_EQ((M{M::Kind::idle, BrandLogoMood::unlock}), (M{M::Kind::idle, BrandLogoMood::lookDown}));
}

TEST(BrandLockup, MotionHandsOverToIdleAtItsEnd) {
  using M = BrandLockupMotion;
  ScriptedRandom script;
  // First blink at 3 s of idle time; the swim at 100 s stays out of the way.
  BrandIdleSchedule schedule(script.random(), 3.0, 100.0);
  // Before its start the welcome shows its first frame.
  EXPECT_EQ(brandLockupPose({M::Kind::welcomeIntro}, -0.5, schedule), brandWelcomePose(0));
  // 1.4 s is half of the welcome's 2.8 s, hence 50.
  EXPECT_EQ(brandLockupPose({M::Kind::welcomeIntro}, 1.4, schedule), brandWelcomePose(50));
  // 2.8 s in, the idle clock starts at 0: its first blink comes 3 s later.
  EXPECT_EQ(brandLockupPose({M::Kind::welcomeIntro}, 2.9, schedule), BrandLockupPose::rest());
  // 5.9 − 2.8 = 3.1 s of idle time, 0.1 s into the blink that starts at 3, so the eyes are shut.
  // At 6.1 it is 3.3 s, and the blink ended at 3.25.
  EXPECT_NEAR(brandLockupPose({M::Kind::welcomeIntro}, 5.9, schedule).mark.eyeScaleY, 0.08, 1e-12);
  EXPECT_EQ(brandLockupPose({M::Kind::welcomeIntro}, 6.1, schedule), BrandLockupPose::rest());

  // A new schedule is needed because the first has already been asked about 3.3 s, while the
  // unlock motion starts its own idle time from 0.
  BrandIdleSchedule fresh(script.random(), 3.0, 100.0);
  // The unlock mood runs for 6 s, so this is 0.06 s into the first blink, with the eyes more than
  // half closed.
  EXPECT_LT(brandLockupPose(M::moodOf(BrandLogoMood::unlock), 6 + 3.06, fresh).mark.eyeScaleY, 0.5);
  // lookDown never hands over.
  EXPECT_EQ(brandLockupPose(M::moodOf(BrandLogoMood::lookDown), 60, fresh),
            brandMoodPose(BrandLogoMood::lookDown, 100));
}

TEST(BrandLockup, LayoutOfBothArrangements) {
  // At this width the layout is unscaled: 16 above and below the 60 mark make 92, and the 25 high
  // wordmark is centred at (92 − 25) / 2 = 33.5.
  const auto regular = brandLockupLayout(258.515, false, BrandLockupPose::rest());
  EXPECT_NEAR(regular.height, 92, 1e-9);
  expectRect(regular.mark, 16, 16, 60, 60);
  expectRect(regular.wordmark, 96, 33.5, 131, 25);
  // With no wipe in the pose the mask covers the whole card, so nothing of the wordmark is cut
  // off.
  expectRect(regular.wordmarkMask, 0, 0, 258.515, 92);

  const auto compact = brandLockupLayout(141, true, BrandLockupPose::rest());
  EXPECT_NEAR(compact.height, 47, 1e-9);
  expectRect(compact.mark, 0, 9.6, 28, 28);
  // The wordmark shrinks from 131 to 100 wide and its height follows in proportion, from 25 to
  // about 19.08.
  expectRect(compact.wordmark, 38, 14.06, 100, 25 * 100.0 / 131);

  // The widths the callers use keep the proportions.
  for (double width : {266.25, 118.0, 132.0}) {
    // For a width of 132, say, the height has to be 132 × 92 / 258.515, about 46.98.
    const auto l = brandLockupLayout(width, false, BrandLockupPose::rest());
    EXPECT_NEAR(l.height / width, 92 / 258.515, 1e-12) << width;
    EXPECT_NEAR(l.mark.width, 60 * width / 258.515, 1e-9) << width;
  }

  auto welcome = brandWelcomePose(0);
  const auto wiped = brandLockupLayout(258.515, false, welcome);
  // The mask is exactly as wide as the wipe, 0.97 in the first frame, so the word is all but
  // hidden.
  expectRect(wiped.wordmarkMask, 94.05, 29.599, 0.97, 32.07);
  EXPECT_NEAR(wiped.cardOffsetY, 14 / 1.03, 1e-9);
  EXPECT_EQ(wiped.cardOpacity, 0);
  welcome.wordmarkWipe = 0;
  EXPECT_NEAR(brandLockupLayout(258.515, false, welcome).wordmarkMask.width, 0.1, 1e-12);  // the floor
  welcome.markDX = -6;
  // The shift scales with the mark: −6 × 28 / 60 = −2.8 in the compact layout. The regular one is
  // unscaled, so 16 − 6 = 10.
  EXPECT_NEAR(brandLockupLayout(141, true, welcome).mark.x, -2.8, 1e-9);
  EXPECT_NEAR(brandLockupLayout(258.515, false, welcome).mark.x, 10, 1e-9);
}

TEST(BrandLaunch, IntroFramesAtKeyTimes) {
  // The first frame is hidden and not yet grown: eyes shut, no smile, and the fin small and turned
  // away.
  const auto start = brandFullIntroFrame(0);
  EXPECT_EQ(start.markOpacity, 0);
  EXPECT_EQ(start.markScale, 0.86);
  EXPECT_EQ(start.pose.eyeScaleY, 0.08);
  EXPECT_EQ(start.pose.eyeDY, 0.7);
  EXPECT_EQ(start.pose.smileOpacity, 0);
  EXPECT_EQ(start.pose.tailOpacity, 0);
  EXPECT_EQ(start.pose.tailAngle, -0.873);
  EXPECT_EQ(start.pose.tailScale, 0.35);

  // The percentage is 2.65 / 3.3 × 100. What is shown here can stand for a long time, so the
  // smile, the fin and the opacity must all be complete.
  const auto held = brandFullIntroFrame(80.30303);  // 2.65 s, where a waiting intro holds
  EXPECT_EQ(held.markOpacity, 1);
  EXPECT_EQ(held.markScale, 1);
  EXPECT_EQ(held.pose.eyesDX, 0);
  EXPECT_EQ(held.pose.eyesDY, 0);
  EXPECT_NEAR(held.pose.eyeScaleY, 0.769, 2e-3);
  EXPECT_NEAR(held.pose.eyeDY, 0.176, 2e-3);
  EXPECT_EQ(held.pose.smileReveal, 1);
  EXPECT_EQ(held.pose.tailOpacity, 1);
  EXPECT_EQ(held.pose.tailAngle, 0);

  // The short intro ends by fading the mark out and shrinking it a little, together with its
  // background.
  const auto end = brandShortIntroFrame(100);
  EXPECT_EQ(end.markOpacity, 0);
  EXPECT_EQ(end.markScale, 0.92);
  EXPECT_EQ(brandLaunchBackgroundOpacity(LaunchIntro::shortIntro, false, 100), 0);
  // Flat after the last key.
  EXPECT_EQ(brandShortIntroFrame(140), end);
  EXPECT_EQ(brandFullIntroFrame(250), brandFullIntroFrame(100));

  struct Case {
    LaunchIntro intro;
    bool settles;
    double seconds, duration, opacity;
  } background[] = {
      {LaunchIntro::full, true, 2.7, 3.3, 1},         {LaunchIntro::full, true, 3.1, 3.3, 0},
      {LaunchIntro::full, false, 2.74, 3.3, 1},       {LaunchIntro::full, false, 3.1, 3.3, 0},
      {LaunchIntro::shortIntro, false, 1.34, 1.5, 1}, {LaunchIntro::shortIntro, false, 1.495, 1.5, 0},
  };
  for (const auto& c : background) {
    // The function takes a percentage of the intro's length, so 2.7 s of 3.3 s is passed as about
    // 81.8.
    EXPECT_NEAR(brandLaunchBackgroundOpacity(c.intro, c.settles, c.seconds / c.duration * 100), c.opacity, 1e-9)
        << c.seconds;
  }
}

TEST(BrandLaunch, TimelineSkipsTheWaitOnceReady) {
  struct Case {
    // The first value is the elapsed time at which the content became ready, the second the
    // timeline position at that moment. They differ once the timeline has been holding: {3.0,
    // 2.65} was ready after 0.35 s of waiting.
    std::optional<LaunchReadyAt> readyAt;
    double elapsed, timeline;
  } cases[] = {
      {std::nullopt, 1.0, 1.0},
      {std::nullopt, 9.0, 2.65},                   // holds while it waits
      {LaunchReadyAt{2.0, 2.0}, 2.0, 2.7},         // ready late: straight to the exit
      {LaunchReadyAt{2.0, 2.0}, 2.6, 3.3},
      {LaunchReadyAt{0.5, 0.5}, 0.5, 0.95},        // ready early: jump to 0.95 …
      {LaunchReadyAt{0.5, 0.5}, 0.8, 1.25},        // … play on to 1.35 …
      {LaunchReadyAt{0.5, 0.5}, 0.9, 2.7},         // … then the exit
      {LaunchReadyAt{0.5, 0.5}, 1.5, 3.3},
      {LaunchReadyAt{1.0, 1.0}, 1.2, 1.2},         // ready inside 0.95–1.35
      {LaunchReadyAt{3.0, 2.65}, 3.1, 2.8},
      {LaunchReadyAt{0.5, 0.5}, 0.2, 0.95},        // before readiness (a clock step back)
      {LaunchReadyAt{1.0, 1.0}, 0.2, 1.0},
      {LaunchReadyAt{2.0, 2.0}, 0.2, 2.7},
      {LaunchReadyAt{0, 0}, 0, 0.95},              // ready at the start: a one-second intro
      {LaunchReadyAt{0, 0}, 1.0, 3.3},
  };
  for (const auto& c : cases) {
    // Traced for ready at 0.5: the timeline jumps to 0.95, plays 0.4 s up to 1.35, so at 0.9 it
    // jumps to 2.7, and the last 0.6 s bring it to 3.3 at 1.5.
    EXPECT_NEAR(brandLaunchTimelineTime(c.readyAt, c.elapsed), c.timeline, 1e-12) << c.elapsed;
  }
}

TEST(BrandLaunch, OverlayFlagsAndReducedMotionFades) {
  const auto running = brandLaunchOverlayFrame(LaunchIntro::shortIntro, 1.0, std::nullopt, false, false);
  EXPECT_FALSE(running.handoff);
  EXPECT_EQ(running.frame, brandShortIntroFrame(100 * (1.0 / 1.5)));
  // The hand-over comes before the end: content may take over at 1.347 s while the overlay goes on
  // fading until 1.5 s.
  EXPECT_TRUE(brandLaunchOverlayFrame(LaunchIntro::shortIntro, 1.347, std::nullopt, false, false).handoff);
  EXPECT_FALSE(brandLaunchOverlayFrame(LaunchIntro::shortIntro, 1.49, std::nullopt, false, false).finished);
  EXPECT_TRUE(brandLaunchOverlayFrame(LaunchIntro::shortIntro, 1.5, std::nullopt, false, false).finished);

  // Without readiness the full intro never hands over; after 4 s it still shows its holding frame
  // at 2.65 s, behind a solid background.
  const auto waiting = brandLaunchOverlayFrame(LaunchIntro::full, 4.0, std::nullopt, false, true);
  EXPECT_FALSE(waiting.handoff);
  EXPECT_EQ(waiting.backgroundOpacity, 1);
  EXPECT_EQ(waiting.frame, brandFullIntroFrame(2.65 / 3.3 * 100));
  // Readiness at 2.0 moves the timeline to 2.7, where the exit begins, so the hand-over is
  // immediate and the end follows 0.6 s later.
  const auto leaving = brandLaunchOverlayFrame(LaunchIntro::full, 2.0, LaunchReadyAt{2.0, 2.0}, false, true);
  EXPECT_TRUE(leaving.handoff);
  EXPECT_FALSE(leaving.finished);
  EXPECT_TRUE(brandLaunchOverlayFrame(LaunchIntro::full, 2.6, LaunchReadyAt{2.0, 2.0}, false, true).finished);

  // Reduced motion: a cross-fade of background and mark together.
  const auto half = brandLaunchOverlayFrame(LaunchIntro::shortIntro, 0.1, std::nullopt, true, false);
  // Half of the short intro's 0.2 s fade has passed.
  EXPECT_NEAR(half.backgroundOpacity, 0.5, 1e-6);
  EXPECT_EQ(half.frame.markOpacity, half.backgroundOpacity);
  EXPECT_EQ(half.frame.pose, B2MarkPose::rest());
  EXPECT_TRUE(half.handoff);
  EXPECT_FALSE(half.finished);
  EXPECT_TRUE(brandLaunchOverlayFrame(LaunchIntro::shortIntro, 0.2, std::nullopt, true, false).finished);
  // The full intro waits for readiness with reduced motion too, opaque and in its default frame.
  const auto still = brandLaunchOverlayFrame(LaunchIntro::full, 3.0, std::nullopt, true, false);
  EXPECT_FALSE(still.handoff);
  EXPECT_EQ(still.backgroundOpacity, 1);
  EXPECT_EQ(still.frame, LaunchFrame{});
  // The fade counts from readiness at 2.0, not from the start of the intro: 0.075 s later it is
  // half done.
  const auto fading = brandLaunchOverlayFrame(LaunchIntro::full, 2.075, LaunchReadyAt{2.0, 2.0}, true, false);
  EXPECT_NEAR(fading.backgroundOpacity, 0.5, 1e-6);
  EXPECT_TRUE(brandLaunchOverlayFrame(LaunchIntro::full, 2.2, LaunchReadyAt{2.0, 2.0}, true, false).finished);
}

}  // namespace

namespace {

using presentation::BrandLaunchState;
using presentation::LaunchIntro;
using presentation::LaunchReadyAt;

TEST(BrandLaunchState, IntroOnlyWhenContentIsSlow) {
  BrandLaunchState quick({});
  // appeared() returns the moment until which the intro is withheld, 0.4 s after appearing; the
  // caller passes that time back to appearWaitEnded().
  const auto due = quick.appeared(10);
  ASSERT_TRUE(due);
  EXPECT_DOUBLE_EQ(*due, 10.4);
  quick.readyChanged(true, 10.2);
  // Ready at 10.2 came before the wait ended at 10.4, so no intro starts and the content stays at
  // its plain scale.
  quick.appearWaitEnded(10.4);
  EXPECT_FALSE(quick.intro());
  EXPECT_EQ(quick.contentScale(), 1);
  EXPECT_FALSE(quick.lockupStartNotBefore());

  BrandLaunchState off({.enabled = false});
  // A disabled launch gives no time back, so there is nothing to wait for.
  EXPECT_FALSE(off.appeared(0));

  // The launch cover's intro: short, at most 1.5 s.
  BrandLaunchState slow({.maxDuration = 1.5});
  slow.readyChanged(false, 0);
  slow.appearWaitEnded(0.4);
  ASSERT_EQ(slow.intro(), LaunchIntro::shortIntro);
  // The intro began at 0.4 and hands over 1.347 s later; the lockup may start 0.05 s after that.
  EXPECT_NEAR(*slow.lockupStartNotBefore(), 0.4 + 1.397, 1e-12);
  EXPECT_EQ(slow.generation(), 1);
  slow.readyChanged(true, 0.9);
  // Being ready at 0.9 does not shorten the short intro: at 1.0 it is only 0.6 s old, short of its
  // hand-over.
  EXPECT_FALSE(slow.frame(1.0).handoff);
  EXPECT_TRUE(slow.frame(0.4 + 1.35).handoff);
  EXPECT_TRUE(slow.intro());
  // Called for its effect, not its result: asking for a frame at or after the end is what finishes
  // the intro.
  slow.frame(0.4 + 1.5);
  EXPECT_FALSE(slow.intro());  // finished: gives way to the content
  slow.maxDurationEnded(1);    // a stale timer does nothing
  // Starting the intro and ending it each raised the generation, which is how the timer set for
  // generation 1 is recognised as outdated.
  EXPECT_EQ(slow.generation(), 2);
}

TEST(BrandLaunchState, FullIntroResumesWhenReadyAndHoldsOtherwise) {
  BrandLaunchState late({.contentSettles = true, .coldIntro = LaunchIntro::full});
  const double deadline = late.startIntro(LaunchIntro::full, 100);
  // The return value is the latest end of the intro, 4.3 s after its start when no other maximum
  // is given.
  EXPECT_DOUBLE_EQ(deadline, 104.3);
  EXPECT_FALSE(late.settled());
  // Content that settles starts slightly enlarged and counts as unsettled until the hand-over.
  EXPECT_EQ(late.contentScale(), 1.02);
  late.tap();  // not ready: nothing
  EXPECT_TRUE(late.intro());
  late.readyChanged(true, 102);
  // Times are stored relative to the start at 100. The timeline was not holding yet, so both
  // values are 2.
  EXPECT_EQ(late.readyAt(), (LaunchReadyAt{2, 2}));
  EXPECT_NEAR(*late.lockupStartNotBefore(), 102.05, 1e-12);
  EXPECT_TRUE(late.frame(102).handoff);
  // The frame() call just above reached the hand-over, and that also settles the content and stops
  // taps from being accepted.
  EXPECT_TRUE(late.settled());
  EXPECT_FALSE(late.acceptsTaps());
  // The exit takes 0.6 s from readiness at 102; the extra 0.01 keeps rounding from deciding the
  // result.
  late.frame(102.61);
  EXPECT_FALSE(late.intro());

  BrandLaunchState early({.coldIntro = LaunchIntro::full});
  early.startIntro(LaunchIntro::full, 0);
  early.readyChanged(true, 0.5);
  EXPECT_NEAR(*early.lockupStartNotBefore(), 0.5 + 1.75 + 0.05, 1e-12);
  early.tap();  // ready and before the hand-over: ends at once
  EXPECT_FALSE(early.intro());

  BrandLaunchState never({.coldIntro = LaunchIntro::full});
  // The comma operator starts the intro first and reads the generation afterwards, since starting
  // changes it.
  const int generation = (never.startIntro(LaunchIntro::full, 0), never.generation());
  EXPECT_FALSE(never.frame(4.0).handoff);
  EXPECT_EQ(never.frame(4.0).backgroundOpacity, 1);
  // With the current generation the time limit does end the intro; otherwise content that never
  // becomes ready would stay covered for good.
  never.maxDurationEnded(generation);
  EXPECT_FALSE(never.intro());

  BrandLaunchState alreadyReady({.coldIntro = LaunchIntro::full});
  // Readiness reported before the start is remembered and counts as ready at the intro's first
  // moment.
  alreadyReady.readyChanged(true, 0);
  alreadyReady.startIntro(LaunchIntro::full, 0);
  EXPECT_EQ(alreadyReady.readyAt(), (LaunchReadyAt{0, 0}));

  BrandLaunchState held({});
  held.startIntro(LaunchIntro::shortIntro, 0);
  // Turning the hold on ends an intro that is already running.
  held.holdsIntroChanged(true);
  EXPECT_FALSE(held.intro());
}

}  // namespace

namespace {

// The word's ink grows until it meets the box's height or width, keeps its
// proportions, starts at the box's leading edge and is centred vertically.
TEST(BrandWordmark, InkFillsItsBox) {
  // The ink rectangle is measured from the word's origin on the baseline with y growing downwards,
  // so ink above the baseline has a negative y.
  struct Case {
    const char* name;
    presentation::BrandRect ink;
    double boxWidth, boxHeight;
    presentation::InkFit fit;
  };
  const Case cases[] = {
      // 200 × 50 of ink whose top lies 72 above the baseline, 4 right of
      // the origin, in a 131 × 25 box: its height meets the box's.
      {"wide box met by height", {4, -72, 200, 50}, 131, 25, {0.5, -2, 36}},
      // 100 × 20 in 50 × 25: the width meets it, 7.5 clear above and below.
      {"narrow box met by width", {0, -50, 100, 20}, 50, 25, {0.5, 0, 32.5}},
      {"blank word", {0, 0, 0, 0}, 131, 25, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    // An ink point p lands at p × scale + offset. In the first row the top goes to −72 × 0.5 + 36
    // = 0 and the left edge to 4 × 0.5 − 2 = 0; in the second the top goes to −50 × 0.5 + 32.5 =
    // 7.5. A blank word has no size to divide by and keeps scale 1.
    const auto fit = presentation::fitInkToBox(c.ink, c.boxWidth, c.boxHeight);
    EXPECT_NEAR(fit.scale, c.fit.scale, 1e-9) << c.name;
    EXPECT_NEAR(fit.dx, c.fit.dx, 1e-9) << c.name;
    EXPECT_NEAR(fit.dy, c.fit.dy, 1e-9) << c.name;
  }
}

}  // namespace
