// The real host on a display of its own, signed in to the fake backend whose
// user names a picture on that backend: the host downloads it over TLS and
// the sidebar's profile card draws it in place of the initials; a picture
// that is not an image leaves the initials. Read from the screen's pixels.

#include <csignal>
#include <thread>
#include <nlohmann/json.hpp>

#include "e2e_window/window_accounts.hpp"
#include "e2e_window/signed_in_window_fixture.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* ownerEmail = "owner@example.com";
constexpr const char* picturePath = "/storage/v1/object/public/avatars/owner.png";


class AccountPictureWindow : public e2e_window::SignedInWindowFixture {
 protected:
  void SetUp() override {
    // The metadata is in place before the owner signs in, so the session the
    // host restores carries the picture's address.
    server_.setUserMetadata(ownerEmail, {{"full_name", "Ana Lima"},
                                         {"avatar_url", "https://" + server_.host() + picturePath}});
    SignedInWindowFixture::SetUp();
  }

  // The bundled program made by startConfigured(), started once more.
  std::unique_ptr<e2e_input::HostChild> startAgain() {
    return std::make_unique<e2e_input::HostChild>(
        std::vector<std::string>{(bundle_ / "Contents" / "MacOS" / "mactavrin").string()}, environment_,
        root_ / "host.log");
  }

  // The sidebar's profile card, by the account's name.
  static const json* profileCard(const json& tree) {
    for (const auto& i : tree["items"])
      if (i["name"].is_string() && i["name"].get<std::string>().starts_with("Ana Lima") && i["x"].get<int>() < 250)
        return &i;
    return nullptr;
  }

  // Whether the avatar left of the card's name is red, as the picture is,
  // not the initials on blue.
  bool avatarIsRed(const json& card) const {
    const auto pixel = avatarPixel(card);
    return pixel && pixel->red > 200 && pixel->green < 70 && pixel->blue < 70;
  }
  bool avatarIsBlue(const json& card) const {
    const auto pixel = avatarPixel(card);
    return pixel && pixel->blue > 200 && pixel->red < 90;
  }
  std::optional<e2e_window::Rgb> avatarPixel(const json& card) const {
    const std::pair<int, int> avatar{card["x"].get<int>() - 14, card["y"].get<int>() + card["height"].get<int>() / 2};
    const auto pixels = e2e_window::screenPixels(xvfb_.name(), {avatar});
    if (pixels.size() != 1) return std::nullopt;
    return pixels[0];
  }
};

TEST_F(AccountPictureWindow, TheAccountsPictureIsDownloadedAndDrawnInTheSidebar) {
  struct Case {
    const char* what;
    backend::Answer answer;
    bool drawn;
  };
  backend::Answer png;
  png.body = e2e_window::redPicture(64);
  png.headers = {{"content-type", "image/png"}};
  backend::Answer garbage;
  garbage.body = "<html>not a picture</html>" + std::string(5000, '\xff');
  garbage.headers = {{"content-type", "image/png"}};
  const Case cases[] = {
      {"a PNG", png, true},
      {"bytes that do not decode", garbage, false},
      {"a refusal", backend::Answer::empty(404), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = server_.requestCount(picturePath);
    // A scripted answer: the picture is public, fetched without the project's key.
    server_.script("GET", picturePath, c.answer);
    // The tree the last host wrote would otherwise be read as this one's.
    std::filesystem::remove(dump_);
    auto host = &c == &cases[0] ? startConfigured() : startAgain();
    const auto shown = until([](const json& t) { return profileCard(t) != nullptr; });
    ASSERT_TRUE(shown) << dumpText() << "\n" << log();
    ASSERT_TRUE(testsupport::waitFor([&] { return server_.requestCount(picturePath) > before; }, 10s)) << log();
    // The card where the window shows it last: the sidebar's bottom stack
    // may still settle after the card first appears.
    json card = *profileCard(*shown);
    const auto avatarIs = [&](bool red) {
      if (const auto tree = read())
        if (const auto* now = profileCard(*tree)) card = *now;
      return red ? avatarIsRed(card) : avatarIsBlue(card);
    };
    if (c.drawn) {
      EXPECT_TRUE(testsupport::waitFor([&] { return avatarIs(true); }, 10s)) << log();
    } else {
      // The window is up with the initials on blue, and they stay once the
      // answer has been read.
      EXPECT_TRUE(testsupport::waitFor([&] { return avatarIs(false); }, 10s)) << log();
      std::this_thread::sleep_for(1s);
      EXPECT_TRUE(avatarIs(false));
    }
    host->signal(SIGTERM);
    ASSERT_TRUE(host->wait(8s)) << log();
  }
}

}  // namespace
