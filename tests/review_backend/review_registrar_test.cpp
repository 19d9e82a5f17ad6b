// The registrar against the fake backend over TLS: the fake verifies every
// signature with the Mac's Anywhere key and keeps the secret it was sent.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>

#include "platform/bundle_settings.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "review/host_review_window_registrar.hpp"
#include "review/review_pairing_codes.hpp"
#include "support/backend/fake_anywhere.hpp"
#include "support/backend/fake_backend.hpp"

namespace {

using anywhere::AnywhereControlPlane;
using review::HostReviewWindowRegistrar;
using review::ReviewPairingEnd;
using review::ReviewPairingWindow;
using review::ReviewPairingWindowState;
namespace fs = std::filesystem;

// The fake is given this text at registration and the request body's device_id is compared with it
// as text, so it has to stay in the lowercase form in which the registrar sends the ID.
constexpr const char* macText = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The fixture and the window share one instance, so a test can read what was saved, or make saving
// fail, without going through the window.
class MemoryStorage final : public review::ReviewPairingStorage {
 public:
  std::optional<ReviewPairingWindowState> load() override { return stored; }
  // An empty state is stored like any other, which is how a saved window is cleared.
  std::expected<void, security::KeychainStore::KeychainError> save(
      const std::optional<ReviewPairingWindowState>& state) override {
    // Returning before the assignment keeps the earlier record, as a failed write would.
    if (failing) return std::unexpected(security::KeychainStore::KeychainError{-34018});
    stored = state;
    return {};
  }
  std::optional<ReviewPairingWindowState> stored;
  bool failing = false;
};

// Members are built in declaration order, and the order matters: the backend needs its folder, the
// fake control plane needs the backend, and the window needs its storage and clock.
class RegistrarTest : public ::testing::Test {
 protected:
  // The comma expression creates the folder before the backend's constructor is handed its path.
  // The body runs after all members are built, so key_ is ready here although it is declared after
  // anywhere_.
  RegistrarTest()
      : folder_(fs::temp_directory_path() / ("review-" + protocol::Uuid::random().uuidString())),
        backend_((fs::create_directories(folder_), folder_)),
        anywhere_(backend_) {
    // This is the public half of the key that source() signs with. With another key here the fake
    // could not verify the registrar's requests.
    anywhere_.registerMac({macText, key_.publicKeyRaw(), "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", "wss://relay.example"});
    anywhere_.setReviewFlags(true, true);
    window_->onRemove = [this](const std::vector<protocol::Uuid>& ids) { removed_ += ids.size(); };
  }
  // The backend stops before its folder goes, so that it is not running on deleted files. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  ~RegistrarTest() override {
    backend_.stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Runs a coroutine to its end on the test's own thread by turning io_ in slices of at most 5 ms
  // and looking at the future between them. After 20 seconds it throws, so a hung request fails
  // the test instead of blocking the suite.
  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    auto future = boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future);
    // An io_context that ran out of work in an earlier call is stopped, and run_for would return
    // at once without this restart.
    io_.restart();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("the coroutine did not end in time");
      io_.run_for(std::chrono::milliseconds(5));
    }
    // An exception thrown inside the coroutine comes out here, in the test that started it.
    return future.get();
  }

  AnywhereControlPlane plane() {
    auto plane = *AnywhereControlPlane::fromBundle(
        platform::BundleSettings({{"MacTavrinSupabaseHost", backend_.host()},
                                  {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey}}),
        platform::curl::CurlHttpsClient::trustingOnly(backend_.caFile()));
    // Two seconds is a tenth of what run() allows.
    plane.attemptLimit = std::chrono::milliseconds(2000);
    return plane;
  }

  // Everything make() needs, complete and valid. The table of refusals below starts from this and
  // takes away one part per case.
  HostReviewWindowRegistrar::Source source() {
    HostReviewWindowRegistrar::Source s;
    s.controlPlane = plane();
    s.canServe = true;
    s.macCloudID = protocol::Uuid::parse(macText);
    // The lambda holds its own copy of the key, so the source does not refer back to the fixture.
    s.signingKey = [key = key_]() -> std::expected<std::optional<security::crypto::Ed25519PrivateKey>, std::string> {
      return std::optional(key);
    };
    s.accessToken = []() -> boost::asio::awaitable<std::expected<std::string, std::string>> { co_return "at-1"; };
    return s;
  }

  // Makes a new registrar on each call, so nothing a test sees depends on state kept in an earlier
  // one. ASSERT macros cannot be used in a function that returns a value, hence EXPECT and a null
  // result.
  std::shared_ptr<HostReviewWindowRegistrar> registrar() {
    auto made = run(HostReviewWindowRegistrar::make(source()));
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
  }

  // Asks the backend for the status and hands it to the window. A failed request gives nullopt and
  // leaves the window as it was. Each successful call also adds one entry to the fake's verified
  // bodies, which tests that index them must count.
  std::optional<AnywhereControlPlane::ReviewWindowStatus> refresh() {
    auto status = run(registrar()->status());
    if (!status) return std::nullopt;
    window_->reconcile(*status);
    return *status;
  }

  fs::path folder_;
  backend::FakeBackend backend_;
  backend::FakeAnywhere anywhere_;
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
  boost::asio::io_context io_;
  std::shared_ptr<MemoryStorage> storage_ = std::make_shared<MemoryStorage>();
  platform::SystemClock clock_;
  std::unique_ptr<ReviewPairingWindow> window_ = std::make_unique<ReviewPairingWindow>(storage_, clock_);
  std::size_t removed_ = 0;
  const protocol::Bytes tag_ = protocol::Bytes(16, 0x11);
};

TEST_F(RegistrarTest, OpeningSendsASignedSecretTheBackendCanMakeTheSameCodesFrom) {
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(window_->eligible());
  auto opened = run(window_->open(7, tag_, registrar()));
  ASSERT_TRUE(opened) << opened.error().description;
  auto bodies = anywhere_.verifiedBodies("anywhere-review-window");
  ASSERT_EQ(bodies.size(), 2u);  // the status, then the opening
  EXPECT_EQ(bodies[1]["device_id"], macText);
  // The body carries whole seconds while expiresAt may be finer, so the expected value is rounded
  // down: 1000.9 becomes 1000.
  EXPECT_EQ(bodies[1]["expires_at"],
            std::chrono::floor<std::chrono::seconds>(opened->expiresAt.time_since_epoch()).count());
  EXPECT_EQ(backend_.requests("/functions/v1/anywhere-review-window")[1].header("authorization"),
            std::optional<std::string>("Bearer at-1"));
  auto held = anywhere_.reviewWindow();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->secret, opened->secret);
  // One instant serves both sides. Two readings of the clock could fall on either side of a code
  // change and give different codes for the same secret.
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(review::codes(held->secret, now), review::codes(window_->state()->secret, now));

  // Still there: reconciling changes nothing.
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(window_->state());

  run(window_->close(registrar()));
  EXPECT_FALSE(anywhere_.reviewWindow());
  EXPECT_EQ(anywhere_.verifiedBodies("anywhere-review-window").back()["close"], true);
  EXPECT_EQ(window_->lastEnd()->kind, ReviewPairingEnd::Kind::closedByOwner);
}

TEST_F(RegistrarTest, AWindowTheBackendNoLongerHoldsEndsAsRevokedByTheServer) {
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(run(window_->open(3, tag_, registrar())));
  // Only the server's side is dropped. The local window learns of it from the next status, which
  // refresh() reconciles.
  anywhere_.dropReviewWindow();
  auto status = refresh();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->windowExpiresAt);
  EXPECT_FALSE(window_->state());
  EXPECT_EQ(window_->lastEnd(), (ReviewPairingEnd{ReviewPairingEnd::Kind::revokedByServer, std::nullopt}));
  // The saved copy goes too, not just the one in memory.
  EXPECT_FALSE(storage_->stored);

  // No longer a review Mac: not eligible, and no further window opens.
  anywhere_.setReviewFlags(true, false);
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(window_->eligible());
  // registrar() itself still succeeds here, so the refusal comes from the window's eligibility and
  // not from a missing link or token.
  auto refused = run(window_->open(3, tag_, registrar()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, review::ReviewWindowOpenError::Kind::notEligible);
}

TEST_F(RegistrarTest, AFailingRegistrationLeavesTheStateUnchanged) {
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(run(window_->open(3, tag_, registrar())));
  // A copy, taken before the second opening, so that later changes to the window cannot alter what
  // it is compared with.
  const auto before = *window_->state();
  backend_.script("POST", "/functions/v1/anywhere-review-window",
                  backend::Answer::json(403, {{"error", "bad_signature"}}));
  auto failed = run(window_->open(5, tag_, registrar()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, review::ReviewWindowOpenError::Kind::registrar);
  EXPECT_EQ(window_->state(), before);
  EXPECT_EQ(storage_->stored, before);
  // The scripted 403 stood in for the fake's own handling, so the backend still holds the first
  // window's secret.
  EXPECT_EQ(anywhere_.reviewWindow()->secret, before.secret);
}

TEST_F(RegistrarTest, AFailedSaveClosesTheWindowAtTheBackendAgain) {
  ASSERT_TRUE(refresh());
  // Set only now, after the status has been reconciled, so that the opening's save is the one that
  // fails. The backend has accepted the window by then, and a closing request has to undo that.
  storage_->failing = true;
  auto failed = run(window_->open(3, tag_, registrar()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, review::ReviewWindowOpenError::Kind::storage);
  EXPECT_FALSE(anywhere_.reviewWindow());
  EXPECT_EQ(anywhere_.verifiedBodies("anywhere-review-window").back()["close"], true);
}

TEST_F(RegistrarTest, ARegistrarNeedsALinkedMacItsKeyAndAToken) {
  using MakeError = HostReviewWindowRegistrar::MakeError;
  const MakeError notLinked = HostReviewWindowRegistrar::NotLinked{};
  // The lambdas capture nothing, so each converts to this plain function pointer, which also fixes
  // the type of their auto parameter.
  struct Case {
    const char* what;
    void (*spoil)(HostReviewWindowRegistrar::Source&);
    MakeError expected;
  };
  const Case cases[] = {
      {"no backend", [](auto& s) { s.controlPlane.reset(); }, notLinked},
      {"cannot serve", [](auto& s) { s.canServe = false; }, notLinked},
      {"no registration", [](auto& s) { s.macCloudID.reset(); }, notLinked},
      {"no key", [](auto& s) {
         // A lookup that succeeds without finding a key counts as not linked. The next case, a
         // lookup that fails, must pass its own error text through instead.
         s.signingKey = []() -> std::expected<std::optional<security::crypto::Ed25519PrivateKey>, std::string> {
           return std::nullopt;
         };
       }, notLinked},
      {"unreadable key", [](auto& s) {
         s.signingKey = []() -> std::expected<std::optional<security::crypto::Ed25519PrivateKey>, std::string> {
           return std::unexpected(std::string("Keychain error (-25300)"));
         };
       }, MakeError(std::string("Keychain error (-25300)"))},
      {"no token source", [](auto& s) { s.accessToken = nullptr; }, notLinked},
      {"token failed", [](auto& s) {
         s.accessToken = []() -> boost::asio::awaitable<std::expected<std::string, std::string>> {
           co_return std::unexpected(std::string("signed out"));
         };
       }, MakeError(std::string("signed out"))},
  };
  for (const auto& c : cases) {
    // A new source for each case keeps one case's damage out of the next.
    auto s = source();
    c.spoil(s);
    auto made = run(HostReviewWindowRegistrar::make(std::move(s)));
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), c.expected) << c.what;
  }
  // All these refusals happen before any window request is sent.
  EXPECT_EQ(backend_.requestCount("/functions/v1/anywhere-review-window"), 0u);
}

TEST_F(RegistrarTest, AStatusWithoutBothFlagsIsTheServerFailure200) {
  // The second flag is left out. An answer that cannot be read in full is a failure even with HTTP
  // status 200, and the failure keeps that status.
  backend_.script("POST", "/functions/v1/anywhere-review-window", backend::Answer::json(200, {{"review_account", true}}));
  auto status = run(registrar()->status());
  ASSERT_FALSE(status);
  EXPECT_EQ(std::get<AnywhereControlPlane::Failure>(status.error()),
            (AnywhereControlPlane::Failure{AnywhereControlPlane::Failure::Kind::server, "", 200}));
}

}  // namespace
