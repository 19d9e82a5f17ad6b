// The bundle's update settings, the manifest's JSON form and checks, the
// newer-than rule, the update state's derivations and its texts.
#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "updates/update_config.hpp"
#include "updates/update_state.hpp"

namespace updates {
namespace {

// The base64 form of exactly 32 bytes, the length the framework path asks for.
const std::string key32 = testsupport::encodeBase64(std::string(32, '\x07'));

// Lets the tests pass settings as a plain brace list; an empty list stands for a bundle with none
// of them.
platform::BundleSettings bundleWith(std::map<std::string, std::string, std::less<>> texts) {
  return platform::BundleSettings(std::move(texts));
}

// Feed and key are treated differently. Blanks around the key are trimmed, but a line break inside
// it makes it unusable; the feed is taken as it stands, so one leading blank or an upper-case
// scheme rejects it. A key one byte short, at 31, fails too.
TEST(UpdateConfig, TheFrameworkPathNeedsAnHttpsFeedWithAHostAndA32ByteKey) {
  struct Case {
    std::optional<std::string> feed, key;
    bool usable;
  } cases[] = {
      {"https://updates.example/feed.json", key32, true},
      {"https://updates.example/feed.json", " \t" + key32 + " ", true},  // the key is trimmed
      {std::nullopt, key32, false},
      {"http://updates.example/feed.json", key32, false},
      {"HTTPS://updates.example/feed.json", key32, false},  // the scheme is compared exactly
      {"https:///feed.json", key32, false},
      {" https://updates.example/feed.json", key32, false},  // the feed is not trimmed
      {"https://updates.example/feed.json", std::nullopt, false},
      {"https://updates.example/feed.json", testsupport::encodeBase64(std::string(31, 'a')), false},
      {"https://updates.example/feed.json", key32.substr(0, 20) + "\n" + key32.substr(20), false},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> texts;
    // Settings without a value are left out of the map, so these cases test a missing entry and
    // not an empty one.
    if (c.feed) texts[std::string(feedURLSetting)] = *c.feed;
    if (c.key) texts[std::string(publicEDKeySetting)] = *c.key;
    auto config = MacUpdateConfig::fromBundle(bundleWith(texts));
    EXPECT_EQ(config.has_value(), c.usable) << c.feed.value_or("-") << " / " << c.key.value_or("-");
    if (config) {
      // Compared with the clean key in each usable case, which shows that the padded one is stored
      // trimmed.
      EXPECT_EQ(config->publicEDKey, key32);
    }
  }
}

TEST(UpdateConfig, AManifestAddressThatIsNotAnHttpsURLWithAHostFallsBackToTheBuiltInOne) {
  // The build sets no host of its own here: no built-in address.
  EXPECT_EQ(builtInManifestURL(), "");
  // Unlike the feed, this address is trimmed. The port and path are kept.
  EXPECT_EQ(manifestURL(bundleWith({{"MacTavrinUpdateManifestURL", "  https://127.0.0.1:8443/m.json\t"}})),
            "https://127.0.0.1:8443/m.json");
  // Covers an empty value, blanks, two wrong schemes, a missing host and text that is no address.
  // All are treated like an absent setting.
  for (const char* bad : {"", "   ", "http://example.org/m", "https://", "not a url", "ftp://example.org/m"})
    EXPECT_EQ(manifestURL(bundleWith({{"MacTavrinUpdateManifestURL", bad}})), builtInManifestURL()) << bad;
  EXPECT_EQ(manifestURL(bundleWith({})), builtInManifestURL());
}

TEST(UpdateManifest, DecodingTrimsBlanksTakesAnIntegerBuildAndIgnoresOtherKeys) {
  const std::string sha(64, 'a');
  // The build arrives as the JSON number 512 and is kept as the text "512". The extra notes key is
  // ignored.
  auto m = MacUpdateManifest::decode(R"({"version":" 1.4.2 ","build":512,"downloadURL":"https://x.example/a.tar.xz",)"
                                     R"("sha256":")" + sha + R"(","notes":"ignored"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.4.2");
  EXPECT_EQ(m->build, "512");
  EXPECT_TRUE(m->validated());
  auto spaced = MacUpdateManifest::decode(R"({"version":"1","build":" 512\t","downloadURL":"https://x.example/a",)"
                                          R"("sha256":")" + sha + R"("})");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->build, "512");
  // It reads back unchanged from its own form.
  EXPECT_EQ(MacUpdateManifest::decode(m->encode()), *m);
  EXPECT_EQ(m->encode().substr(0, 11), R"({"version":)");

  // The error is a piece of text to look for in the message, not the whole message.
  struct Bad {
    const char* json;
    const char* error;
  } bad[] = {
      {R"({"version":"1","build":5.5,"downloadURL":"https://x.example/a","sha256":"00"})", "build"},
      {R"({"version":"1","build":true,"downloadURL":"https://x.example/a","sha256":"00"})", "build"},
      {R"({"version":"1","build":"5","downloadURL":"https://x.example/a"})", "sha256"},
      {R"({"version":"1","build":"5","downloadURL":"","sha256":"00"})", "not a URL"},
      {R"({"version":"1","build":"5","downloadURL":"  ","sha256":"00"})", "not a URL"},
      {R"({"version":1,"build":"5","downloadURL":"https://x.example/a","sha256":"00"})", "version"},
      {R"([1,2])", "object"},
      {R"({"version":)", "JSON"},
  };
  // Decoding checks the shape: which keys exist, their types, and an address that is not blank.
  // The hash "00" in these inputs is far too short, yet none fails for it, because its length is
  // left to validated().
  for (const auto& b : bad) {
    auto result = MacUpdateManifest::decode(b.json);
    ASSERT_FALSE(result) << b.json;
    EXPECT_NE(result.error().find(b.error), std::string::npos) << result.error();
  }
}

TEST(UpdateManifest, ValidationChecksVersionBuildAddressAndHashForm) {
  // The upper-case F shows that hash digits are accepted in either case.
  MacUpdateManifest good{"1.4.2", "142", "https://x.example/a.tar.xz", std::string(64, 'F')};
  ASSERT_TRUE(good.validated());
  // Empty parts between dots, letters and non-ASCII characters are refused. So is the last entry,
  // whose 20 digits do not fit a signed 64-bit number.
  for (const char* version : {"", "1.", ".1", "1..2", "v1.2", "\xEF\xBC\x91.2", "1.2a", "99999999999999999999"}) {
    auto m = good;
    m.version = version;
    EXPECT_FALSE(m.validated()) << version;
  }
  // Leading zeros and more than three parts are fine, and 9223372036854775807 is the largest
  // number that fits.
  for (const char* version : {"0", "1.02", "10.0.0.1", "9223372036854775807"}) {
    auto m = good;
    m.version = version;
    EXPECT_TRUE(m.validated()) << version;
  }
  // A build is one run of digits, without a dot or sign. The last entry is one above the 64-bit
  // signed maximum.
  for (const char* build : {"", "1.2", "-1", "+1", "9223372036854775808"}) {
    auto m = good;
    m.build = build;
    EXPECT_FALSE(m.validated()) << build;
  }
  auto http = good;
  http.downloadURL = "http://x.example/a";
  EXPECT_FALSE(http.validated());
  // One below and one above the required 64.
  for (std::size_t length : {63u, 65u}) {
    auto m = good;
    m.sha256 = std::string(length, 'a');
    EXPECT_FALSE(m.validated()) << length;
  }
  auto notHex = good;
  // The right length with one wrong character, so it is the digit check that must catch it.
  notHex.sha256 = std::string(63, 'a') + "g";
  EXPECT_FALSE(notHex.validated());
}

// Versions are compared part by part as numbers, so 1.10 beats 1.9, and missing parts count as 0,
// so 1.2.0 equals 1.2. Equal versions are decided by the build. "2.0 beta" has an unreadable
// second part that counts as 0, which makes it equal to 2.0; "1.4 beta" becomes 1.0 in the same
// way, so 1.4 is newer even with the same build.
TEST(UpdateManifest, NewerComparesVersionNumbersThenBuilds) {
  struct Case {
    const char *version, *build, *runningVersion, *runningBuild;
    bool newer;
  } cases[] = {
      {"1.10", "1", "1.9", "1", true},   {"1.2.0", "7", "1.2", "7", false}, {"1.2", "8", "1.2", "7", true},
      {"1.2", "6", "1.2", "7", false},   {"2.0", "5", "2.0 beta", "5", false}, {"2.0", "6", "2.0 beta", "5", true},
      {"1.4", "1", "1.4 beta", "1", true},  // the running 1.4 beta reads as [1, 0]
      {"1.0", "1", "", "", true},        {"0", "0", "", "", false},
  };
  for (const auto& c : cases) {
    // Address and hash are filler here; isNewer is given just the running version and build.
    MacUpdateManifest m{c.version, c.build, "https://x.example/a", std::string(64, 'a')};
    EXPECT_EQ(m.isNewer(c.runningVersion, c.runningBuild), c.newer)
        << c.version << "(" << c.build << ") vs " << c.runningVersion << "(" << c.runningBuild << ")";
  }
}

TEST(UpdateManifest, OnlyA200WithAValidManifestCounts) {
  // Valid in every respect, so the 304 and 404 below are refused for their status alone.
  const std::string body =
      R"({"version":"1.4.2","build":"142","downloadURL":"https://x.example/a","sha256":")" + std::string(64, 'a') + "\"}";
  EXPECT_TRUE(MacUpdateManifest::fromResponse(body, 200));
  EXPECT_FALSE(MacUpdateManifest::fromResponse(body, 304));
  EXPECT_FALSE(MacUpdateManifest::fromResponse(body, 404));
  EXPECT_FALSE(MacUpdateManifest::fromResponse("{}", 200));
  // This body decodes, but its http address fails validation. Together with "{}", which fails
  // decoding, it shows that both steps must pass.
  const std::string plainHTTP =
      R"({"version":"1.4.2","build":"142","downloadURL":"http://x.example/a","sha256":")" + std::string(64, 'a') + "\"}";
  EXPECT_FALSE(MacUpdateManifest::fromResponse(plainHTTP, 200));
}

using State = MacUpdateState;
using SK = State::Sidebar::Kind;

// An offer outranks a running check, and a failed phase shows even without an offer. A downloading
// phase without an offer has nothing to name, so the running check is shown instead. A last result
// of updateAvailable whose offer is gone reads as up to date but not as checked.
TEST(UpdateState, TheSidebarRanksFailuresAndOffersAboveChecksAndResults) {
  const State::Update u{"1.5", "150", {}};
  struct Case {
    const char* name;
    State state;
    SK kind;
    bool checked = false;
  };
  // Starts each case from a blank state, so its row names everything that differs from the
  // defaults.
  auto with = [](auto change) {
    State s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"nothing yet", State{}, SK::upToDate, false},
      {"checked", with([](State& s) { s.lastResult = State::LastResult::upToDate; }), SK::upToDate, true},
      {"offer cleared", with([](State& s) { s.lastResult = State::LastResult::updateAvailable; }), SK::upToDate, false},
      {"offer beats a check", with([&](State& s) { s.available = u; s.checking = true; }), SK::available},
      {"failed without offer", with([](State& s) { s.phase = State::Phase::failed(State::Failure::download); }), SK::failed},
      {"downloading without offer",
       with([](State& s) { s.phase = State::Phase::downloading(1, 2); s.checking = true; }), SK::checking},
      {"couldn't check", with([](State& s) { s.lastResult = State::LastResult::failed; }), SK::couldntCheck},
      {"updated", with([&](State& s) { s.available = u; s.phase = State::Phase::updated("1.5"); }), SK::updated},
      {"waiting", with([&](State& s) { s.available = u; s.phase = State::Phase::of(State::Phase::Kind::waitingForTask); }), SK::waitingForTask},
      {"verifying", with([&](State& s) { s.available = u; s.phase = State::Phase::of(State::Phase::Kind::verifying); }), SK::verifying},
  };
  for (const auto& c : cases) {
    const auto sidebar = c.state.sidebar();
    EXPECT_EQ(sidebar.kind, c.kind) << c.name;
    // The checked flag is compared for upToDate alone; the other rows leave it at its default.
    if (c.kind == SK::upToDate) {
      EXPECT_EQ(sidebar.checked, c.checked) << c.name;
    }
  }
  // Without an offer the version is empty, not missing, and the reason for the failure is still
  // passed on.
  auto failed = with([](State& s) { s.phase = State::Phase::failed(State::Failure::download); }).sidebar();
  EXPECT_EQ(failed.version, "");
  EXPECT_EQ(failed.failure, State::Failure::download);
  // The card draws its progress from the sidebar value, so the byte counts and the offer must come
  // through unchanged.
  auto downloading = with([&](State& s) { s.available = u; s.phase = State::Phase::downloading(5, 9); }).sidebar();
  EXPECT_EQ(downloading.kind, SK::downloading);
  EXPECT_EQ(downloading.received, 5u);
  EXPECT_EQ(downloading.expected, 9u);
  EXPECT_EQ(downloading.update, u);
}

TEST(UpdateState, TheDownloadOpensOnlyOnTheWebPathWithAnOfferAndNoCheck) {
  // Meets all five conditions at once. Each change below takes away one of them, so a failure
  // points at that condition.
  State s;
  s.web = true;
  s.lastResult = State::LastResult::updateAvailable;
  s.available = State::Update{"1.5", "150", {}};
  s.downloadURL = "https://x.example/a";
  EXPECT_TRUE(s.canOpenDownload());
  // The lambdas capture nothing, so they convert to plain function pointers and fit one list.
  for (auto change : std::initializer_list<void (*)(State&)>{
           [](State& x) { x.web = false; }, [](State& x) { x.checking = true; },
           [](State& x) { x.lastResult = State::LastResult::upToDate; }, [](State& x) { x.available.reset(); },
           [](State& x) { x.downloadURL.reset(); }}) {
    // A new copy for each change, so that the broken conditions do not add up.
    auto copy = s;
    change(copy);
    EXPECT_FALSE(copy.canOpenDownload());
  }
}

// In the updater's own domain the code decides: 2500 is a download failure, 3001 verification and
// 4001 installation, while 4007 and 4008 are no failure. In another domain the code means nothing
// and the phase decides.
TEST(UpdateState, ErrorsAreClassifiedByTheLayersCodesThenByThePhase) {
  using F = State::Failure;
  using K = State::Phase::Kind;
  const std::string domain(updateErrorDomain);
  EXPECT_EQ(State::failure(domain, 4007, State::Phase::of(K::installing)), std::nullopt);
  EXPECT_EQ(State::failure(domain, 4008, std::nullopt), std::nullopt);
  EXPECT_EQ(State::failure(domain, 2500, State::Phase::of(K::installing)), F::download);
  // The phase says downloading, but the code has the last word, so this is a verification failure.
  EXPECT_EQ(State::failure(domain, 3001, State::Phase::downloading(0, {})), F::verify);
  EXPECT_EQ(State::failure(domain, 4001, State::Phase::downloading(0, {})), F::install);
  // The same 2500 from another domain: the phase is waitingForTask, which counts as installing.
  EXPECT_EQ(State::failure("other", 2500, State::Phase::of(K::waitingForTask)), F::install);
  EXPECT_EQ(State::failure("other", 1, State::Phase::of(K::verifying)), F::verify);
  // No phase and no code of a later stage: download is what remains.
  EXPECT_EQ(State::failure(domain, 1001, std::nullopt), F::download);
  // 4007 means "called off" in the updater's domain only; from elsewhere it is a real failure.
  EXPECT_EQ(State::failure("other", 4007, State::Phase::of(K::installing)), F::install);
}

TEST(UpdateState, ReleaseNotesComeFromListItemsOrLinesAsPlainText) {
  EXPECT_EQ(releaseNotes(std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(releaseNotes(std::string()), std::vector<std::string>{});
  // Tags match in any letter case and may have attributes. Inner tags and the leading bullet are
  // dropped, and line breaks and runs of blanks become one space. "&amp;lt;" turns into "&lt;" and
  // from there into "<".
  EXPECT_EQ(releaseNotes(std::string("<UL><LI class=\"x\">Faster &amp;lt; <b>start</b></LI>\n"
                                     "<Li>\xE2\x80\xA2 Fixed\n  the   sidebar</lI></UL>")),
            (std::vector<std::string>{"Faster < start", "Fixed the sidebar"}));
  // Without list items each line is a note. Blank lines vanish, and leading "-" or "***" marks and
  // the carriage return are removed.
  EXPECT_EQ(releaseNotes(std::string("First line\n\n- Second &quot;line&quot;\r\n   \n*** Third")),
            (std::vector<std::string>{"First line", "Second \"line\"", "Third"}));
  std::string seven;
  // One more than is kept: the first six notes stay and the seventh is dropped.
  for (int i = 1; i <= 7; ++i) seven += "<li>note " + std::to_string(i) + "</li>";
  auto six = releaseNotes(seven);
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six.back(), "note 6");
  // A note of 200 characters is cut to 120, with no mark added for the cut.
  auto cut = releaseNotes("<li>" + std::string(200, 'x') + "</li>");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], std::string(120, 'x'));
  // An unclosed item and a lone "<" are left as text, never a crash.
  EXPECT_EQ(releaseNotes(std::string("<li>open <")), (std::vector<std::string>{"open <"}));
}

// A megabyte is 1,000,000 bytes here, so 12,300,000 reads as 12.3. The received amount is held to
// the expected one, and an expected size of 0 is treated like an unknown size.
TEST(UpdateState, DownloadProgressIsInDecimalMegabytes) {
  EXPECT_EQ(downloadProgressText(5'000'000, 2'000'000), "2.0 MB of 2.0 MB");
  EXPECT_EQ(downloadProgressText(12'300'000, 45'600'000), "12.3 MB of 45.6 MB");
  EXPECT_EQ(downloadProgressText(5'000'000, 0), "5.0 MB");
  EXPECT_EQ(downloadProgressText(5'000'000, std::nullopt), "5.0 MB");
}

TEST(UpdateState, TheLastCheckedLineSaysTodayYesterdayOrTheDate) {
  using namespace std::chrono;
  // 2025-03-10 00:01 UTC.
  const auto now = platform::WallClock::time_point(seconds(1741564860));
  // Takes the time since the last check, so the cases below can be read as distances from one
  // fixed moment.
  auto text = [&](seconds ago) { return lastCheckedText(now - ago, now, "UTC", "en_US"); };
  // 30 seconds before 00:01:00 is 00:00:30, still the same day. Comparing the beginning leaves
  // open how the text goes on after the minutes.
  EXPECT_TRUE(text(seconds(30)).starts_with("Last checked today at 12:00")) << text(seconds(30));
  // Just two minutes ago, yet "yesterday": the calendar day in the given zone counts, not the
  // hours passed.
  const auto yesterday = text(minutes(2));  // 23:59 the day before
  EXPECT_TRUE(yesterday.starts_with("Last checked yesterday at 11:59")) << yesterday;
  // 48 hours back is March 8 at 00:01, two calendar days away, so the date is written out.
  const auto dated = text(hours(48));
  EXPECT_TRUE(dated.starts_with("Last checked Mar 8, 2025 at 12:01")) << dated;
}

}  // namespace
}  // namespace updates

#include "updates/update_views.hpp"

namespace updates {
namespace {

TEST(UpdateViews, TheSidebarCardFollowsTheSidebarState) {
  using State = MacUpdateState;
  const State::Update u{"1.5.0", "150", {}};
  // Returns the finished card, not the state. The offer of 1.5.0 is set before the change runs, so
  // a case needs to name only what it adds.
  auto with = [&](auto change) {
    State s;
    s.configured = true;
    s.available = u;
    change(s);
    return sidebarCard(s);
  };
  auto web = with([](State& s) { s.web = true; });
  EXPECT_EQ(web.buttonTitle, "Download");
  EXPECT_EQ(web.subtitle, "Tavrin 1.5.0");
  // With nothing changed the state is on the framework path, which is where the button title
  // differs from the web path.
  EXPECT_EQ(with([](State&) {}).buttonTitle, "Update Now");
  EXPECT_EQ(with([](State&) {}).action, "install");
  auto moving = with([](State& s) { s.phase = State::Phase::downloading(5'000'000, std::nullopt); });
  EXPECT_TRUE(moving.bar);
  // No expected size means no fraction while the bar stays on; updateBarFill turns that into the
  // moving sweep.
  EXPECT_FALSE(moving.fraction);
  EXPECT_EQ(moving.subtitle, "5.0 MB");
  // An expected size of 0 is different: it gives fraction 0, so the bar stands still at its stub.
  EXPECT_EQ(with([](State& s) { s.phase = State::Phase::downloading(5, 0); }).fraction, 0.0);
  auto over = with([](State& s) { s.phase = State::Phase::downloading(3'000'000, 2'000'000); });
  // 3,000,000 of 2,000,000 bytes would be 1.5; the fraction stops at 1 and the text at the
  // expected size.
  EXPECT_EQ(over.fraction, 1.0);
  EXPECT_EQ(over.subtitle, "2.0 MB of 2.0 MB");
  auto verifying = with([](State& s) { s.phase = State::Phase::of(State::Phase::Kind::verifying); });
  // The whole cards are compared: the user is not shown any difference between verifying and
  // installing.
  EXPECT_EQ(verifying, with([](State& s) { s.phase = State::Phase::of(State::Phase::Kind::installing); }));
  EXPECT_EQ(verifying.title, "Installing 1.5.0");
  EXPECT_EQ(verifying.subtitle, "Tavrin relaunches");
  auto waiting = with([](State& s) { s.phase = State::Phase::of(State::Phase::Kind::waitingForTask); });
  EXPECT_EQ(waiting.buttonTitle, "Relaunch Now");
  EXPECT_EQ(waiting.action, "relaunch");
  // Made without the helper, because the helper always puts in an offer and this failure should
  // have none.
  State failed;
  failed.configured = true;
  failed.phase = State::Phase::failed(State::Failure::verify);
  EXPECT_EQ(sidebarCard(failed).title, "Update didn’t finish");
  EXPECT_EQ(sidebarCard(failed).action, "retry");
  EXPECT_TRUE(sidebarCard(failed).failureTone);
  EXPECT_TRUE(sidebarCard(failed).drawn);
  // Whether the window shows the card at all is the window model's (its tests).
  State checking;
  checking.configured = true;
  checking.checking = true;
  // A check without an offer gives a card that is not drawn.
  EXPECT_FALSE(sidebarCard(checking).drawn);
}

TEST(UpdateViews, TheSettingsGroupOffersOneFittingButtonAndStatus) {
  using State = MacUpdateState;
  using G = SoftwareUpdateGroupContent;
  const auto now = platform::WallClock::time_point(std::chrono::seconds(1741564860));
  // Time, zone and locale are fixed, so the last-checked text does not depend on the machine.
  auto group = [&](auto change) {
    State s;
    s.configured = true;
    s.version = "1.4.0";
    s.build = "140";
    s.canCheck = true;
    change(s);
    return softwareUpdateGroup(s, now, "UTC", "en_US");
  };
  // Without a result there is no status and no last-checked line, but checking is possible, so the
  // button is enabled.
  auto fresh = group([](State&) {});
  EXPECT_EQ(fresh.versionLine, "Tavrin 1.4.0 (140)");
  EXPECT_EQ(fresh.status, G::Status::none);
  EXPECT_EQ(fresh.button, G::Button::check);
  EXPECT_TRUE(fresh.buttonEnabled);
  EXPECT_FALSE(fresh.lastCheckedLine);
  auto web = group([](State& s) {
    s.web = true;
    s.lastResult = State::LastResult::updateAvailable;
    s.available = State::Update{"1.5.0", "150", {}};
    s.downloadURL = "https://downloads.example/t.tar.xz";
    s.downloadSHA256 = std::string(64, 'a');
  });
  EXPECT_EQ(web.button, G::Button::download);
  EXPECT_EQ(web.statusText, "Update available · 1.5.0");
  EXPECT_FALSE(web.spinning);
  EXPECT_EQ(web.sha256Line, "SHA-256 " + std::string(64, 'a'));
  // Differs from the web case in the path and in having no download address or hash; the same
  // offer then gives updateNow.
  auto framework = group([](State& s) {
    s.lastResult = State::LastResult::updateAvailable;
    s.available = State::Update{"1.5.0", "150", {}};
  });
  EXPECT_EQ(framework.button, G::Button::updateNow);
  // canCheck is still true, so the running check by itself must disable the button. The next but
  // one case disables it through canCheck alone.
  auto checking = group([](State& s) { s.checking = true; });
  EXPECT_EQ(checking.statusText, "Checking…");
  EXPECT_TRUE(checking.spinning);
  EXPECT_FALSE(checking.buttonEnabled);
  EXPECT_FALSE(group([](State& s) { s.canCheck = false; }).buttonEnabled);
  auto waiting = group([](State& s) {
    s.available = State::Update{"1.5.0", "150", {}};
    s.phase = State::Phase::of(State::Phase::Kind::waitingForTask);
  });
  // The update installs itself once the task ends, so the group shows the status without a button.
  EXPECT_EQ(waiting.button, G::Button::none);
  EXPECT_EQ(waiting.statusText, "Installs after this task");
  // A failed phase leaves the group without a button, while the sidebar card offers the retry. The
  // status is in the error tone, and the earlier check date is still shown.
  auto failed = group([](State& s) {
    s.phase = State::Phase::failed(State::Failure::install);
    s.lastResult = State::LastResult::failed;
    s.lastChecked = platform::WallClock::time_point(std::chrono::seconds(1741564800));
  });
  EXPECT_EQ(failed.button, G::Button::none);
  EXPECT_EQ(failed.status, G::Status::statusView);
  EXPECT_EQ(failed.tone, G::Tone::error);
  EXPECT_EQ(failed.statusText, "Update check didn’t finish");
  ASSERT_TRUE(failed.lastCheckedLine);
  EXPECT_TRUE(failed.lastCheckedLine->starts_with("Last checked today at ")) << *failed.lastCheckedLine;
}

TEST(UpdateViews, TheGroupButtonAnswersByItsKindOnlyWhileEnabled) {
  using G = SoftwareUpdateGroupContent;
  struct Case {
    G::Button button;
    bool enabled;
    std::optional<std::string> action;
  };
  const Case cases[] = {
      {G::Button::download, true, "download"}, {G::Button::updateNow, true, "install"},
      {G::Button::check, true, "check"},       {G::Button::none, true, std::nullopt},
      {G::Button::check, false, std::nullopt}, {G::Button::download, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the kind and the enabled flag are set, which is all the answer depends on. A disabled
    // button or the kind none gives no action at all.
    G group;
    group.button = c.button;
    group.buttonEnabled = c.enabled;
    EXPECT_EQ(groupButtonAction(group), c.action) << static_cast<int>(c.button) << " enabled " << c.enabled;
  }
}

// On a track 200 wide the sweep is 56 wide and its left edge goes from -56 to 200, a way of 256.
// At 0.7 of 1.4 seconds it is half way: 0.5 * 256 - 56 = 72. At 1.05 seconds it is at 0.75 * 256 -
// 56 = 136. With reduced motion it stands at 0.35 of the way, whatever the time.
TEST(UpdateViews, TheCardBarFillsByFractionOrSweepsEveryOnePointFourSeconds) {
  struct Case {
    const char* name;
    std::optional<double> fraction;
    double seconds;
    bool reduceMotion;
    UpdateBarFill fill;
  };
  const Case cases[] = {
      {"a quarter received", 0.25, 10, false, {0, 50}},
      {"nothing received keeps a stub", 0.0, 10, false, {0, 4}},
      {"all received", 1.0, 10, false, {0, 200}},
      {"sweep starts off the left edge", std::nullopt, 0.0, false, {-56, 56}},
      {"sweep half way", std::nullopt, 0.7, false, {72, 56}},
      {"sweep repeats", std::nullopt, 0.7 + 1.4 * 3, false, {72, 56}},
      {"sweep nearly done", std::nullopt, 1.05, false, {136, 56}},
      {"reduced motion holds still", std::nullopt, 0.7, true, {0.35 * 256 - 56, 56}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fill = updateBarFill(c.fraction, 200, c.seconds, c.reduceMotion);
    // The repeat is worked out in floating point, so 0.7 + 1.4 * 3 lands close to 72 but not
    // always on it.
    EXPECT_NEAR(fill.x, c.fill.x, 1e-6);
    EXPECT_NEAR(fill.width, c.fill.width, 1e-6);
  }
}

TEST(UpdateViews, SheetsSayWhatIsOfferedAndHowFarTheDownloadIs) {
  const MacUpdateState::Update u{"1.4.0", "140", {"Faster"}};
  EXPECT_EQ(availableSheet(u, "1.3.2", "132").message,
            "Tavrin 1.4.0 (140) is ready to install. You have 1.3.2 (132).");
  EXPECT_EQ(availableSheet(u, "1.3.2", "132").notes, std::vector<std::string>{"Faster"});
  // The sheet's fraction is always a number: an unknown or zero expected size gives 0, where the
  // card would leave an unknown one out and sweep.
  EXPECT_EQ(downloadingSheet(u, 5, std::nullopt).fraction, 0.0);
  EXPECT_EQ(downloadingSheet(u, 5, 0).fraction, 0.0);
  // 9 of 3 bytes would be 3.0 and is held to 1.
  EXPECT_EQ(downloadingSheet(u, 9, 3).fraction, 1.0);
  EXPECT_EQ(downloadingSheet(u, 1'000'000, 4'000'000).progressText, "1.0 MB of 4.0 MB");
  EXPECT_EQ(downloadingSheet(u, 0, std::nullopt).title, "Downloading Tavrin 1.4.0…");
  EXPECT_EQ(relaunchDialog("1.4.0").message,
            "Tavrin is working on a task. Relaunching now stops it, then installs 1.4.0.");
}

}  // namespace
}  // namespace updates
