// The update layer against the fake update server over TLS, with a real
// program folder on disk: a signed archive installs by one swap and the new
// program reports its version; a bad signature, a short or long download,
// an unsafe entry, a cancel, an agent that will not stop or a new program
// that will not start leave the installed folder exactly as it was.
#include <gtest/gtest.h>

#include <limits>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <fstream>
#include <map>

#include "platform/linux/curl/curl_https_client.hpp"
#include "platform/linux/update/archive_unpack.hpp"
#include "platform/linux/update/linux_update_layer.hpp"
#include "security/crypto.hpp"
#include "support/backend/fake_update_server.hpp"
#include "support/child_process.hpp"
#include "support/tar_archive.hpp"
#include "support/text_file.hpp"
#include "updates/update_config.hpp"
#include "updates/update_state.hpp"
#include "updates/manifest_fetcher.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include "support/base64.hpp"

namespace {

using namespace std::chrono_literals;
using backend::FakeUpdateServer;
using platform::update::LinuxUpdateLayer;
namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the mode is set. Setting the mode explicitly keeps the umask out of it, which matters because
// tree() compares modes.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Every entry below a folder: kind, mode and content or link target.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing root gives an empty map instead of an exception, so a folder that vanished shows up
  // as a plain mismatch with the earlier snapshot.
  if (!fs::exists(root)) return out;
  // The iterator does not descend into linked folders by default, so a link is recorded once, as a
  // link, and nothing behind it is listed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    // The mode is kept in decimal: 0644 becomes "420" and 0755 becomes "493". Expected strings in
    // the tests must use that form.
    const std::string mode = std::to_string(st.st_mode & 0777);
    // Links have to be tested first, because is_directory() follows them and would record a link
    // to a folder as a folder.
    if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir " + mode;
    else out[rel] = "file " + mode + " " + testsupport::readText(it->path());
  }
  return out;
}

using Entry = testsupport::ArchiveEntry;
using testsupport::makeArchive;

// The arguments are pasted between quotes without escaping, so they must hold no quotes or
// backslashes. Version and build both end up as JSON strings.
std::string infoJSON(const std::string& version, const std::string& build, const std::string& key) {
  return R"({"CFBundleShortVersionString":")" + version + R"(","CFBundleVersion":")" + build +
         R"(","MacTavrinUpdateFeedURL":"https://127.0.0.1:1/appcast.json","MacTavrinUpdatePublicEDKey":")" + key +
         "\"}";
}

// Records the roles it is given and answers install wherever asked.
class Driver final : public updates::UpdateUserDriver {
 public:
  void showUpdatePermissionRequest(std::function<void(bool, bool)> reply) override { reply(true, false); }
  void showUserInitiatedUpdateCheck(updates::Callback cancel) override {
    // The callback is only kept here; nothing is cancelled unless a test calls it.
    cancelCheck = std::move(cancel);
    events.push_back("check");
  }
  void showUpdateFound(const updates::UpdateItem& item, updates::Reply reply) override {
    // The item and its event are stored before the reply, so whatever the reply sets off is logged
    // after them. With answerFound false the session gets no answer from here.
    found = item;
    events.push_back("found " + item.displayVersion);
    if (answerFound) reply(updates::UpdateChoice::install);
  }
  void showUpdateReleaseNotes() override {}
  void showUpdateReleaseNotesFailedToDownload() override {}
  void showUpdateNotFound(updates::Callback ack) override {
    events.push_back("notFound");
    ack();
  }
  void showUpdaterError(const updates::UpdateError& e, updates::Callback ack) override {
    // Stored before the acknowledgement, so a test that sees the event can also read the code, and
    // later events follow it in the list.
    error = e;
    events.push_back("error " + std::to_string(e.code));
    ack();
  }
  void showDownloadInitiated(updates::Callback cancel) override {
    cancelDownload = std::move(cancel);
    events.push_back("download");
  }
  // The announced length is overwritten while the received bytes are summed chunk by chunk, so
  // after a complete download both equal the archive size.
  void showDownloadDidReceiveExpectedContentLength(std::uint64_t n) override { expected = n; }
  void showDownloadDidReceiveData(std::uint64_t n) override { received += n; }
  void showDownloadDidStartExtractingUpdate() override { events.push_back("extracting"); }
  void showExtractionReceivedProgress(double) override {}
  void showReadyToInstallAndRelaunch(updates::Reply reply) override {
    events.push_back("ready");
    reply(updates::UpdateChoice::install);
  }
  void showInstallingUpdate(bool, updates::Callback) override { events.push_back("installing"); }
  void showUpdateInstalledAndRelaunched(bool, updates::Callback ack) override { ack(); }
  void showUpdateInFocus() override {}
  // ended() takes this event as the end of a session, which is the only sign a cancelled download
  // gives.
  void dismissUpdateInstallation() override { events.push_back("dismiss"); }

  bool answerFound = true;
  std::vector<std::string> events;
  std::optional<updates::UpdateItem> found;
  std::optional<updates::UpdateError> error;
  updates::Callback cancelCheck, cancelDownload;
  std::uint64_t expected = 0, received = 0;
};

// Each test gets its own folder, server and signing key. The usual order is offer(), makeLayer(),
// a check, runUntil() with ended(), and then a comparison of tree() and besideBundle() with the
// state before. The layer is not built by the constructor, so a test can first set up the feed and
// the two switches, agentStops_ and relaunchWorks_.
class Layer : public ::testing::Test {
 protected:
  Layer() {
    // Process id and test name together keep test processes that run side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("update-layer-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Apps");
    // The public half of signer_ goes into the installed info file, the new bundle's info file and
    // the layer's settings, so a signature made by offer() matches in all of them.
    key_ = testsupport::encodeBase64(std::string(signer_.publicKeyRaw().begin(), signer_.publicKeyRaw().end()));
    bundle_ = root_ / "Apps" / "MacTavrin.app";
    // The old and the new bundle carry the same executable, so a difference in the version it
    // reports has to come from the files around it.
    writeFile(bundle_ / "Contents/MacOS/mactavrin", testsupport::readText(UPDATE_PROBE), fs::perms(0755));
    writeFile(bundle_ / "Contents/Info.json", infoJSON("1.4.0", "140", key_));
    // Present only in the old bundle: if it is gone after an install, the folder was replaced and
    // not merged.
    writeFile(bundle_ / "Contents/Resources/old.txt", "old");
    server_ = std::make_unique<FakeUpdateServer>(root_);
    // The server has to exist first, since the client trusts just the certificate file that the
    // server names.
    client_ = platform::curl::CurlHttpsClient::trustingOnly(server_->caFile());
    defaults_ = std::make_unique<platform::UserDefaults>(root_ / "defaults.json");
    // Taken after the last write to the bundle; a file added later would make every "unchanged"
    // comparison fail.
    before_ = tree(bundle_);
  }
  ~Layer() override {
    // The layer goes first, while the server, the client, the defaults and the folder it works
    // with still exist. The folder is removed last, once the server has stopped.
    layer_.reset();
    server_->stop();
    fs::remove_all(root_);
  }

  // Entry paths are relative to the bundle folder. A hard link names its target by its path in the
  // archive, a symbolic link by a path relative to its own folder: "Contents/Resources/new.txt"
  // against "new.txt". The hard link comes after the file it names.
  std::vector<Entry> newBundle() {
    return {{"Contents", Entry::dir, "", 0755},
            {"Contents/MacOS/mactavrin", Entry::file, testsupport::readText(UPDATE_PROBE), 0755},
            {"Contents/Info.json", Entry::file, infoJSON("1.5.0", "150", key_)},
            {"Contents/Resources/new.txt", Entry::file, "new"},
            {"Contents/Resources/again.txt", Entry::hardlink, "Contents/Resources/new.txt"},
            {"Contents/Resources/current", Entry::symlink, "new.txt"}};
  }
  // Serves a feed offering 1.5.0 with `archive`, signed by `signed_`.
  void offer(const std::string& archive, FakeUpdateServer::Delivery delivery = FakeUpdateServer::Delivery::whole,
             std::optional<std::string> signedBytes = std::nullopt, std::optional<std::uint64_t> length = std::nullopt) {
    // Without signedBytes the archive itself is signed. Passing other bytes, such as the archive
    // plus "x", gives a well-formed signature that does not fit what is downloaded.
    const std::string message = signedBytes.value_or(archive);
    auto signature = signer_.sign(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    // The length in the feed can be set apart from the real size, which lets a case announce 10
    // bytes fewer than the server sends.
    const std::string feed = R"({"items":[{"version":"150","shortVersion":"1.5.0","description":"<li>New</li>",)"
                             R"("url":")" + server_->url("/MacTavrin-1.5.0.tar.gz") + R"(","length":)" +
                             std::to_string(length.value_or(archive.size())) + R"(,"edSignature":")" +
                             testsupport::encodeBase64(std::string(signature->begin(), signature->end())) + "\"}]}";
    // The feed is delivered whole in every case; the delivery argument affects only the archive,
    // so a failure comes from the download and not from reading the feed.
    server_->serve("/appcast.json", {feed, 200, FakeUpdateServer::Delivery::whole, "application/json"});
    server_->serve("/MacTavrin-1.5.0.tar.gz", {archive, 200, delivery});
  }
  // Returns void because ASSERT_TRUE needs that; a failed start ends this helper but not the
  // calling test.
  void makeLayer() {
    LinuxUpdateLayer::Settings s;
    s.executor = io_.get_executor();
    s.timers = &timers_;
    s.client = client_;
    s.defaults = defaults_.get();
    s.feedURL = server_->url("/appcast.json");
    s.publicEDKey = key_;
    s.bundle = bundle_;
    s.runningVersion = "1.4.0";
    s.runningBuild = "140";
    // The switch is read when the layer asks, not when it is built, so a test can change it
    // between two checks on the same layer.
    s.confirmAgentStopped = [this]() -> boost::asio::awaitable<bool> { co_return agentStops_; };
    s.relaunch = [this](const fs::path& program) {
      // Noted before the failure switch is looked at, so relaunched_ means "a relaunch was tried",
      // not "it worked".
      relaunched_ = program;
      if (!relaunchWorks_) return false;
      // The program runs as a child and its output is captured, so the test process lives on to
      // inspect it. It gets the path of the defaults file as its argument.
      testsupport::run({program.string(), (root_ / "defaults.json").string()}, {}, std::nullopt, &relaunchOutput_);
      return true;
    };
    // On a second call the new layer is constructed while the old one still exists; the assignment
    // then destroys the old one, before start() runs.
    layer_ = std::make_unique<LinuxUpdateLayer>(std::move(s), driver_);
    auto started = layer_->start();
    ASSERT_TRUE(started) << started.error().description;
  }
  // Runs the context in 10 ms slices and looks at the condition between them, so the limit can be
  // overrun by a slice or a long handler. The condition is tested before the clock, so a result
  // that arrives in the last slice still counts.
  template <typename Done>
  bool runUntil(Done done, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      io_.run_for(10ms);
      // When the context runs out of work it counts as stopped, and run_for() would return at once
      // from then on without this.
      io_.restart();
    }
    return true;
  }
  // A successful install brings no closing event to the driver, so there the relaunch itself marks
  // the end. Because a failed relaunch marks it too, a test that expects an error after the
  // relaunch must wait for the error instead.
  bool ended() {
    return std::any_of(driver_.events.begin(), driver_.events.end(), [](const std::string& e) {
      return e.starts_with("error") || e == "notFound" || e == "dismiss";
    }) || relaunched_;
  }
  // Nothing beside the program folder but what was there.
  std::vector<std::string> besideBundle() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "Apps")) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted for comparison. Hidden names are
    // listed as well, and the leading dot sorts before letters.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so layer_ stands after the context, timers, client,
  // defaults and driver that it uses. signer_ is ready before the constructor body, which derives
  // key_ from it.
  fs::path root_, bundle_;
  security::crypto::Ed25519PrivateKey signer_ = security::crypto::Ed25519PrivateKey::generate();
  std::string key_;
  std::unique_ptr<FakeUpdateServer> server_;
  std::shared_ptr<platform::HttpsClient> client_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  boost::asio::io_context io_;
  platform::SystemTimers timers_;
  Driver driver_;
  std::unique_ptr<LinuxUpdateLayer> layer_;
  std::map<std::string, std::string> before_;
  bool agentStops_ = true;
  bool relaunchWorks_ = true;
  std::optional<fs::path> relaunched_;
  std::string relaunchOutput_;
};

TEST_F(Layer, ASignedArchiveInstallsByOneSwapAndTheNewProgramReportsItsVersion) {
  const auto archive = makeArchive(newBundle());
  offer(archive);
  makeLayer();
  // What the updater stores before it answers install, so that the
  // relaunched program knows what it was meant to become.
  (void)defaults_->setString("MacTavrin.update.installingVersion", "1.5.0");
  layer_->checkForUpdates();
  // Checked before the context has run, so the layer has to turn further checks away from the
  // moment of the call.
  EXPECT_FALSE(layer_->canCheckForUpdates());
  ASSERT_TRUE(runUntil([&] { return ended(); })) << ::testing::PrintToString(driver_.events);
  // The whole list is compared, so an additional error or dismissal, or a step out of order, fails
  // the test.
  EXPECT_EQ(driver_.events, (std::vector<std::string>{"check", "found 1.5.0", "download", "extracting", "ready",
                                                      "installing"}));
  EXPECT_EQ(driver_.found->description, "<li>New</li>");
  EXPECT_EQ(driver_.expected, archive.size());
  EXPECT_EQ(driver_.received, archive.size());
  EXPECT_EQ(server_->lastHeader("/appcast.json", "accept"), "application/json");
  ASSERT_TRUE(relaunched_);
  EXPECT_EQ(*relaunched_, bundle_ / "Contents/MacOS/mactavrin");
  EXPECT_EQ(relaunchOutput_, "version=1.5.0 build=150 phase=updated\n");
  auto now = tree(bundle_);
  EXPECT_EQ(now.at("Contents/Resources/new.txt"), "file 420 new");
  // The hard link appears as an ordinary file with the content of its target, while the symbolic
  // link stays a link.
  EXPECT_EQ(now.at("Contents/Resources/again.txt"), "file 420 new");
  EXPECT_EQ(now.at("Contents/Resources/current"), "link new.txt");
  EXPECT_FALSE(now.contains("Contents/Resources/old.txt"));
  // The replaced folder is kept until the next start, which clears it.
  EXPECT_EQ(besideBundle(), (std::vector<std::string>{".MacTavrin.app.previous", "MacTavrin.app"}));
  // Identical to the snapshot, modes and link targets included: the old folder was set aside
  // whole.
  EXPECT_EQ(tree(root_ / "Apps/.MacTavrin.app.previous"), before_);
  // The first layer is destroyed before the next is built, as in a real restart; makeLayer() alone
  // would let the two overlap.
  layer_.reset();
  makeLayer();
  EXPECT_EQ(besideBundle(), std::vector<std::string>{"MacTavrin.app"});
  // The new layer has made no check of its own, so the date comes from the defaults, which outlive
  // the layers.
  EXPECT_TRUE(layer_->lastUpdateCheckDate());
}

TEST_F(Layer, RefusedDownloadsAndArchivesLeaveTheInstalledFolderAsItWas) {
  using D = FakeUpdateServer::Delivery;
  // The extra entry follows the complete good bundle, so the refusal comes when valid entries have
  // already gone by.
  auto withEntry = [&](Entry extra) {
    auto entries = newBundle();
    entries.push_back(std::move(extra));
    return makeArchive(entries);
  };
  auto withEntries = [&](std::vector<Entry> extra) {
    auto entries = newBundle();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return makeArchive(entries);
  };
  // Only the archive's own info file changes. The feed still offers 1.5.0 with build 150 and the
  // signature fits, so the version inside the archive is what must cause the refusal.
  auto withInfo = [&](const std::string& version, const std::string& build) {
    auto entries = newBundle();
    for (auto& e : entries)
      if (e.path == "Contents/Info.json") e.data = infoJSON(version, build, key_);
    return makeArchive(entries);
  };
  const auto good = makeArchive(newBundle());
  // An empty signedBytes means the archive is signed as it is, and an empty length means its true
  // size is announced, so a case departs from a good update only in what it names.
  struct Case {
    const char* name;
    std::string archive;
    D delivery = D::whole;
    std::optional<std::string> signedBytes;
    std::optional<std::uint64_t> length;
    std::int64_t code;
  };
  // The link cases need real resolution, not path text. "up/../../../evil" in Contents/x reads as
  // "evil" inside the bundle, but up leads to Contents, and three steps up from there leave the
  // bundle. Likewise "later/../../evil" in Contents, where later leads to Contents itself. The
  // target "../.." is the bundle folder when seen from Contents/Resources, but its parent when the
  // same link is hard-linked into Contents.
  const Case cases[] = {
      {"signature over other bytes", good, D::whole, good + "x", std::nullopt, 3001},
      {"truncated", good, D::truncated, std::nullopt, std::nullopt, 2001},
      {"longer than announced", good, D::whole, std::nullopt, good.size() - 10, 2003},
      {"traversal", withEntry({"Contents/../../../evil.txt", Entry::file, "evil"}), D::whole, std::nullopt, std::nullopt, 3002},
      {"absolute path", withEntry({"/tmp/evil-update.txt", Entry::file, "evil"}), D::whole, std::nullopt, std::nullopt, 3002},
      {"escaping link", withEntry({"Contents/Resources/out", Entry::symlink, "../../../../evil"}), D::whole,
       std::nullopt, std::nullopt, 3002},
      {"absolute link", withEntry({"Contents/Resources/etc", Entry::symlink, "/etc"}), D::whole, std::nullopt,
       std::nullopt, 3002},
      {"write through a link", withEntry({"Contents/Resources/current/x", Entry::file, "x"}), D::whole, std::nullopt,
       std::nullopt, 3002},
      {"escaping hard link", withEntry({"Contents/passwd", Entry::hardlink, "../../etc/passwd"}), D::whole,
       std::nullopt, std::nullopt, 3002},
      {"link chain out of the folder",
       withEntries({{"Contents/x", Entry::dir, "", 0755},
                    {"Contents/x/up", Entry::symlink, ".."},
                    {"Contents/x/esc", Entry::symlink, "up/../../../evil"}}),
       D::whole, std::nullopt, std::nullopt, 3002},
      {"link through a later link",
       withEntries({{"Contents/esc", Entry::symlink, "later/../../evil"}, {"Contents/later", Entry::symlink, "."}}),
       D::whole, std::nullopt, std::nullopt, 3002},
      {"hard link moves a link up",
       withEntries({{"Contents/Resources/up", Entry::symlink, "../.."},
                    {"Contents/up2", Entry::hardlink, "Contents/Resources/up"}}),
       D::whole, std::nullopt, std::nullopt, 3002},
      {"link loop", withEntries({{"Contents/a", Entry::symlink, "b"}, {"Contents/b", Entry::symlink, "a"}}), D::whole,
       std::nullopt, std::nullopt, 3002},
      {"older archive offered as newer", withInfo("1.3.0", "130"), D::whole, std::nullopt, std::nullopt, 3005},
      {"same version offered as newer", withInfo("1.4.0", "140"), D::whole, std::nullopt, std::nullopt, 3005},
      {"archive without a version", withInfo("", ""), D::whole, std::nullopt, std::nullopt, 3005},
      {"no program", makeArchive({{"Contents/Info.json", Entry::file, "{}"}}), D::whole, std::nullopt, std::nullopt, 3004},
      {"not an archive", std::string(4096, 'z'), D::whole, std::nullopt, std::nullopt, 3003},
  };
  // The cases share one installed folder and run in order, so each also relies on the one before
  // having left that folder unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ended() looks at the events and at relaunched_; leftovers from the previous case would end
    // the wait at once. The object is assigned in place, so a layer that refers to it stays valid.
    driver_ = Driver();
    relaunched_.reset();
    offer(c.archive, c.delivery, c.signedBytes, c.length);
    makeLayer();
    layer_->checkForUpdates();
    ASSERT_TRUE(runUntil([&] { return ended(); }));
    ASSERT_TRUE(driver_.error);
    EXPECT_EQ(driver_.error->code, c.code) << driver_.error->description;
    EXPECT_EQ(driver_.error->domain, updates::updateErrorDomain);
    EXPECT_FALSE(relaunched_);
    EXPECT_EQ(tree(bundle_), before_);
    EXPECT_EQ(besideBundle(), std::vector<std::string>{"MacTavrin.app"});
    // From a folder directly inside Apps, "Contents/../../../evil.txt" climbs past the bundle and
    // Apps and would land exactly here.
    EXPECT_FALSE(fs::exists(root_ / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/evil-update.txt"));
    // A refusal must also close the session, or no further check could start.
    EXPECT_TRUE(layer_->canCheckForUpdates());
  }
}

TEST_F(Layer, ACancelledDownloadEndsQuietlyAndChangesNothing) {
  offer(makeArchive(newBundle()) + std::string(), FakeUpdateServer::Delivery::slow);
  makeLayer();
  layer_->checkForUpdates();
  // Waiting for the first bytes puts the cancel in the middle of the transfer; the slow delivery
  // leaves time for it.
  ASSERT_TRUE(runUntil([&] { return driver_.received > 0; }));
  driver_.cancelDownload();
  ASSERT_TRUE(runUntil([&] { return ended(); }));
  EXPECT_EQ(driver_.events.back(), "dismiss");
  // A cancel the user asked for ends with a dismissal and is not reported as an error.
  EXPECT_FALSE(driver_.error);
  EXPECT_EQ(tree(bundle_), before_);
  EXPECT_EQ(besideBundle(), std::vector<std::string>{"MacTavrin.app"});
  EXPECT_TRUE(layer_->canCheckForUpdates());
}

TEST_F(Layer, NoSwapUnlessTheAgentStoppedAndTheOldFolderReturnsWhenTheNewProgramFails) {
  offer(makeArchive(newBundle()));
  agentStops_ = false;
  makeLayer();
  layer_->checkForUpdates();
  ASSERT_TRUE(runUntil([&] { return ended(); }));
  ASSERT_TRUE(driver_.error);
  EXPECT_EQ(driver_.error->code, 4003);
  EXPECT_EQ(tree(bundle_), before_);

  // The same layer and the same offer are used again, so this also shows that a check can follow a
  // failed install.
  driver_ = Driver();
  agentStops_ = true;
  relaunchWorks_ = false;
  layer_->checkForUpdates();
  // Waits for the error and not for ended(), which is already true when the relaunch is tried,
  // before the old folder has to be back.
  ASSERT_TRUE(runUntil([&] { return driver_.error.has_value(); }));
  EXPECT_EQ(driver_.error->code, 4002);
  // The relaunch comes after the swap, so this shows that the new folder was in place and the
  // unchanged tree below is a restored one.
  EXPECT_TRUE(relaunched_);
  EXPECT_EQ(tree(bundle_), before_);
  EXPECT_EQ(besideBundle(), std::vector<std::string>{"MacTavrin.app"});
}

TEST_F(Layer, FeedsThatOfferNothingOrCannotBeReadEndTheCheck) {
  // Build 140 equals the running build, so there is nothing newer to offer. The signature is
  // filler of 64 bytes, the length of an Ed25519 signature.
  server_->serve("/appcast.json", {R"({"items":[{"version":"140","shortVersion":"1.4.0","url":"https://127.0.0.1/a",)"
                                   R"("length":5,"edSignature":")" + testsupport::encodeBase64(std::string(64, 's')) + "\"}]}"});
  makeLayer();
  layer_->checkForUpdatesInBackground();
  ASSERT_TRUE(runUntil([&] { return ended(); }));
  // A background check does not announce itself: the "check" event of a check started by the user
  // is absent.
  EXPECT_EQ(driver_.events, std::vector<std::string>{"notFound"});
  // The first answer fails by its status although its body is valid JSON; the second has a good
  // status but a body that is not JSON. The two give different codes.
  for (auto [body, status, code] : {std::tuple<std::string, int, std::int64_t>{"{}", 404, 1000}, {"<rss/>", 200, 1001}}) {
    driver_ = Driver();
    server_->serve("/appcast.json", {body, status});
    layer_->checkForUpdates();
    ASSERT_TRUE(runUntil([&] { return ended(); }));
    ASSERT_TRUE(driver_.error);
    EXPECT_EQ(driver_.error->code, code);
  }
}

TEST(LayerStart, AProgramFolderThatCannotBeFoundOrAKeyThatIsNotOneStopsTheStart) {
  boost::asio::io_context io;
  platform::SystemTimers timers;
  const auto root = fs::temp_directory_path() / ("update-layer-start-" + std::to_string(::getpid()));
  fs::create_directories(root);
  platform::UserDefaults defaults(root / "defaults.json");
  Driver driver;
  LinuxUpdateLayer::Settings s;
  s.executor = io.get_executor();
  s.timers = &timers;
  s.defaults = &defaults;
  // Has the 32 bytes of an Ed25519 public key, so the length of the key is no reason for this
  // first refusal.
  s.publicEDKey = testsupport::encodeBase64(std::string(32, 'k'));
  s.bundle = root / "Missing.app";
  EXPECT_FALSE(LinuxUpdateLayer(s, driver).start());
  // Valid Base64, but it decodes to three bytes instead of 32.
  s.publicEDKey = "AAAA";
  EXPECT_FALSE(LinuxUpdateLayer(s, driver).start());
  fs::remove_all(root);
}

}  // namespace

namespace {

TEST(WebManifestFetch, AnswersOverTLSAreJudgedByStatusAndFormAndASlowOneHitsTheTimeLimit) {
  using D = FakeUpdateServer::Delivery;
  const auto root = fs::temp_directory_path() / ("update-manifest-" + std::to_string(::getpid()));
  fs::create_directories(root);
  FakeUpdateServer server(root);
  const std::string sha(64, 'e');
  // The build is inserted as raw JSON, so the caller decides on the quotes: "\"150\"" gives a
  // string and "150" a number. Both must be read as the text 150.
  auto body = [&](const std::string& build) {
    return R"({"version":"1.5.0","build":)" + build + R"(,"downloadURL":"https://downloads.example/t.tar.xz","sha256":")" +
           sha + "\"}";
  };
  server.serve("/valid", {body("\"150\""), 200});
  server.serve("/integer", {body("150"), 200});
  server.serve("/invalid", {R"({"version":"v1","build":"1","downloadURL":"https://a.example/x","sha256":"00"})", 200});
  server.serve("/missing", {body("\"150\""), 404});
  // The answer stalls, so the fetcher's limit of 1500 ms is what ends this fetch.
  server.serve("/slow", {body("\"150\""), 200, D::stall});
  // Before the fetcher, so that it goes after it: the client's worker may
  // still be signalling the context when a fetch has been answered.
  boost::asio::io_context io;
  updates::MacUpdateManifestFetcher fetcher(platform::curl::CurlHttpsClient::trustingOnly(server.caFile()), 1500ms);
  // The first flag says whether an HTTP answer arrived at all, the second whether it makes a
  // manifest. A 404 counts as fetched, yet gives no manifest even with a valid body.
  struct Case {
    const char* path;
    bool fetched;
    bool manifest;
  } cases[] = {{"/valid", true, true},   {"/integer", true, true}, {"/invalid", true, false},
               {"/missing", true, false}, {"/slow", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The previous run() left the context stopped; without this the next one would return without
    // running the coroutine.
    io.restart();
    std::optional<std::expected<updates::ManifestAnswer, std::string>> result;
    // The coroutine refers to locals of this loop pass, which is sound because run() returns only
    // when its work is done.
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { result = co_await fetcher.fetch(server.url(c.path)); },
                          boost::asio::detached);
    io.run();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->has_value(), c.fetched);
    // A fetch that timed out holds an error and no answer, so there is no body or status to read.
    if (!c.fetched) continue;
    auto manifest = updates::MacUpdateManifest::fromResponse((*result)->body, (*result)->status);
    EXPECT_EQ(manifest.has_value(), c.manifest);
    if (manifest) {
      EXPECT_EQ(manifest->build, "150");
    }
    EXPECT_EQ(server.lastHeader(c.path, "accept"), "application/json");
  }
  server.stop();
  fs::remove_all(root);
}

}  // namespace

namespace {

TEST(ArchiveUnpack, AnArchiveThatUnpacksToMoreThanAllowedIsRefused) {
  const auto root = fs::temp_directory_path() / ("update-unpack-" + std::to_string(::getpid()));
  fs::create_directories(root / "out");
  // 4 MiB of zeros packs into a few kilobytes.
  const auto archive = makeArchive({{"Contents/zeros", Entry::file, std::string(4 << 20, '\0')}});
  // The packed size lies far below the 1 MiB limit used next, so the refusal can only come from
  // counting unpacked bytes: 4 MiB against 1 MiB.
  ASSERT_LT(archive.size(), 64u * 1024);
  auto refused = platform::update::unpackArchive(archive, root / "out", 1 << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error, platform::update::UnpackError::tooLarge);
  // The second attempt starts in an empty folder, whatever the refused one may have written.
  fs::remove_all(root / "out");
  fs::create_directories(root / "out");
  // The same archive passes with a limit of 8 MiB, so the limit alone caused the refusal.
  EXPECT_TRUE(platform::update::unpackArchive(archive, root / "out", 8 << 20));
  fs::remove_all(root);
}

// The relaunch replaces the process; the sockets it holds (none of them
// close-on-exec) must not reach the new program, or its listener's port
// stays taken by its own leftover.
TEST(Relaunch, TheNewProgramGetsNoneOfTheOldDescriptors) {
  const fs::path root = fs::temp_directory_path() / ("relaunch-fds-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const fs::path script = root / "list-descriptors";
  // $$ is the shell's own process id, so the script lists what the new program inherited or
  // opened, one number per line.
  std::ofstream(script) << "#!/bin/sh\nls /proc/$$/fd > '" << (root / "fds").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  // Far above what the shell opens for itself.
  constexpr int leftover = 200;
  // A descriptor made by dup2() never has close-on-exec set, so it would survive an exec unless it
  // is closed on purpose.
  ASSERT_EQ(::dup2(socket, leftover), leftover);
  const pid_t child = ::fork();
  if (child == 0) {
    // If this returns, the child leaves through _exit() with 127, so it neither continues the test
    // nor runs the parent's exit handlers, and the status check fails.
    platform::update::execProgram(script);
    ::_exit(127);
  }
  int status = 0;
  // Waiting for the child also makes sure the listing is complete before it is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(leftover);
  ::close(socket);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream listing(root / "fds");
  std::vector<int> open;
  for (int fd; listing >> fd;) open.push_back(fd);
  // Without this an empty or missing listing would pass the counts below.
  EXPECT_FALSE(open.empty());
  EXPECT_EQ(std::count(open.begin(), open.end(), leftover), 0);
  EXPECT_EQ(std::count(open.begin(), open.end(), socket), 0);
  fs::remove_all(root);
}

TEST(LayerStoredDate, ALastCheckTimeNoCalendarHoldsIsNoDate) {
  boost::asio::io_context io;
  platform::SystemTimers timers;
  const auto root = fs::temp_directory_path() / ("update-layer-date-" + std::to_string(::getpid()));
  fs::create_directories(root);
  Driver driver;
  // The first five lie outside the range of a signed 64-bit integer, about 9.22e18 either way,
  // where a conversion from double is undefined; the fourth is 2 to the power of 64. The last,
  // roughly 256 years in seconds, fits easily and has to be refused by a tighter bound.
  const double hostile[] = {1e300, -1e300, std::numeric_limits<double>::max(), 1.8446744073709552e19,
                            -9.3e18, 8.1e9};
  for (double seconds : hostile) {
    platform::UserDefaults defaults(root / "defaults.json");
    ASSERT_TRUE(defaults.setReal(platform::update::lastCheckTimeKey, seconds));
    LinuxUpdateLayer::Settings s;
    s.executor = io.get_executor();
    s.timers = &timers;
    s.defaults = &defaults;
    // The date is read without start(), so the layer needs no client, bundle or key here.
    EXPECT_FALSE(LinuxUpdateLayer(s, driver).lastUpdateCheckDate()) << seconds;
  }
  platform::UserDefaults defaults(root / "defaults.json");
  ASSERT_TRUE(defaults.setReal(platform::update::lastCheckTimeKey, 788918400));
  LinuxUpdateLayer::Settings s;
  s.executor = io.get_executor();
  s.timers = &timers;
  s.defaults = &defaults;
  // The counterpart to the refused values: 788918400 seconds, 9131 whole days, must come back as
  // the very date they stand for.
  EXPECT_EQ(LinuxUpdateLayer(s, driver).lastUpdateCheckDate(), platform::fromReferenceDate(788918400));
  fs::remove_all(root);
}

}  // namespace
