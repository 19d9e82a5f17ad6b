// Files both ways between the test phone and the whole host over loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>

#include "e2e_input/host_fixture.hpp"
#include "files/file_provider.hpp"
#include "host/composition_root.hpp"
#include "platform/executor.hpp"
#include "security/crypto.hpp"
#include "support/phone/file_transfer.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Produces the same bytes for the same size and seed, so a transfer can be checked without stored
// files. The top byte of each state is used because the low bits of such a generator repeat after
// short periods.
protocol::Bytes content(std::size_t size, std::uint8_t seed) {
  protocol::Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = std::uint8_t(x >> 24);
  }
  return bytes;
}

// A file that cannot be opened reads as empty. For the empty upload this comparison alone
// therefore proves little; the later check of the folder's names shows that the file exists.
protocol::Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return protocol::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Adds a private download folder and file links to the host fixture. A test calls prepare() first,
// since fileLink() needs the Mac's identity, the trusted phone and the port that it sets, and then
// starts a host.
class FileLinksE2E : public e2e_input::HostFixture {
 protected:
  FileLinksE2E() {
    // The XDG download folder, not ~/Downloads.
    fs::create_directories(root_ / "config");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a host starts and reads it.
    std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Received\"\n";
    downloads_ = root_ / "home" / "Received";
  }

  // A new authenticated file link of the trusted phone.
  std::unique_ptr<phone::TestPhone> fileLink() {
    auto link = connectWhenListening(port_, identity_);
    if (!link) return nullptr;
    phone::TestPhone::SessionOptions options;
    // The channel's purpose is part of the authentication, so a link is a file link from the start
    // and is not switched later.
    options.purpose = protocol::ChannelPurpose::file;
    if (!link->authenticateSession(*mac_, options).authenticated()) return nullptr;
    return link;
  }

  // Lists every name in the folder, staging files included, which is how the tests notice
  // leftovers. A folder that does not exist yet gives an empty set.
  std::set<std::string> received() const {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(downloads_, error)) names.insert(entry.path().filename().string());
    return names;
  }

  void prepare() {
    mac_ = macIdentity();
    ASSERT_TRUE(mac_);
    ASSERT_TRUE(trust(identity_));
    port_ = listenOnFreePort();
  }

  fs::path downloads_;
  phone::TestPhone::Identity identity_;
  std::optional<phone::KnownMac> mac_;
  std::uint16_t port_ = 0;
};

TEST_F(FileLinksE2E, FilesArriveWholeUnderFreeNamesAndADroppedLinkLeavesNothing) {
  prepare();
  host_ = start();

  struct Case {
    std::string offered;
    std::size_t size;
    bool wantProgress;
    std::string saved;
  };
  // The order matters: the third upload gets its "2" only because the first has taken the name.
  // The first is one byte longer than 3 MiB, the second has no content at all, and the last must
  // keep only the final part of its path.
  const Case cases[] = {
      {"holiday photo.jpg", 3 * 1024 * 1024 + 1, true, "holiday photo.jpg"},
      {"empty.txt", 0, false, "empty.txt"},
      {"holiday photo.jpg", 70'000, false, "holiday photo 2.jpg"},
      {"../../escape.txt", 10, false, "escape.txt"},
  };
  std::uint8_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    auto link = fileLink();
    ASSERT_TRUE(link) << log();
    phone::Upload upload;
    upload.name = c.offered;
    // Every upload gets its own seed, so two files with the same offered name still differ and a
    // mix-up or an overwrite would be seen.
    upload.content = content(c.size, seed++);
    upload.wantProgress = c.wantProgress;
    const auto answer = phone::sendFile(*link, upload);
    ASSERT_TRUE(answer.received) << log();
    EXPECT_EQ(answer.received->transferID, upload.transferID);
    EXPECT_EQ(answer.received->savedName, c.saved);
    EXPECT_EQ(answer.received->bytesWritten, c.size);
    EXPECT_EQ(answer.received->sha256, security::crypto::sha256(upload.content));
    EXPECT_EQ(readAll(downloads_ / c.saved), upload.content);
    if (c.wantProgress) {
      ASSERT_FALSE(answer.progress.empty());
      // The last progress report must cover the whole file, however many came before it.
      EXPECT_EQ(answer.progress.back(), c.size);
    }
    // The computer closes the link after its answer.
    EXPECT_TRUE(link->waitForClose(5s));
  }
  const std::set<std::string> saved{"holiday photo.jpg", "empty.txt", "holiday photo 2.jpg", "escape.txt"};
  // Comparing the whole set also shows that no staging file remains after the successful uploads.
  EXPECT_EQ(received(), saved);
  // From home/Received the offered path would lead two levels up, to the root folder. The next
  // line checks the level between.
  EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
  EXPECT_FALSE(fs::exists(root_ / "home" / "escape.txt"));

  // A link that drops in the middle leaves no staging file behind.
  {
    auto link = fileLink();
    ASSERT_TRUE(link);
    phone::Upload upload;
    upload.name = "big.bin";
    upload.content = content(4 * 1024 * 1024, 9);
    ASSERT_TRUE(phone::sendFilePart(*link, upload, 1024 * 1024));
    // Waits until the staging file is visible before dropping the link. Otherwise the check after
    // it could pass simply because the host had not begun to write.
    EXPECT_TRUE(testsupport::waitFor([&] { return received().size() == saved.size() + 1; }, 5s)) << "staging";
    link->close();
  }
  EXPECT_TRUE(testsupport::waitFor([&] { return received() == saved; }, 5s));

  // A refusal comes with its text.
  {
    auto link = fileLink();
    ASSERT_TRUE(link);
    phone::Upload upload;
    upload.name = "wrong.bin";
    upload.content = content(1000, 3);
    upload.sendDigest = false;
    // The messages are sent by hand because the chunk has to be wrong: the offer is for 1000 bytes
    // from offset 0, but the first chunk claims offset 5.
    ASSERT_TRUE(link->sendSealed(protocol::ProtocolMessage::fileOffer({upload.transferID, "wrong.bin", 1000, 0})));
    ASSERT_TRUE(link->sendSealed(protocol::ProtocolMessage::fileChunk({upload.transferID, 5, upload.content})));
    auto answer = link->receiveSealed(5s);
    ASSERT_TRUE(answer);
    const auto* rejected = answer->payloadAs<protocol::FileRejectedPayload>();
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->reasonCode, protocol::wireByte(protocol::FileRejectedPayload::Reason::badOffset));
    EXPECT_EQ(rejected->message, "Part of the file arrived out of order.");
  }
  // The rejected file must leave nothing in the folder either.
  EXPECT_TRUE(testsupport::waitFor([&] { return received() == saved; }, 5s));
  // 3 * 1024 * 1024 + 1 is 3,145,729, the size of the first upload.
  EXPECT_NE(log().find("Received a file from the iPhone (3145729 bytes)"), std::string::npos) << log();
  EXPECT_TRUE(stopsCleanly());
}

// No file can be chosen without a window, so the request has to end with an answer at once and not
// leave the phone waiting.
TEST_F(FileLinksE2E, WithoutAWindowARequestEndsAsCancelled) {
  prepare();
  host_ = start();
  auto link = fileLink();
  ASSERT_TRUE(link) << log();
  const auto id = protocol::Uuid::random();
  const auto download = phone::requestFile(*link, id);
  ASSERT_TRUE(download.ended) << log();
  // The answer repeats the request's identifier, which lets the phone match it to what it asked
  // for.
  EXPECT_EQ(*download.ended,
            (protocol::FileRequestEndedPayload{id, protocol::FileRequestEndedPayload::Reason::cancelledOnMac}));
  EXPECT_TRUE(link->waitForClose(5s));
}

TEST_F(FileLinksE2E, APhonesNameIsKeptPrivatelyWithoutADisplay) {
  auto phone = startAndAuthenticate();
  ASSERT_TRUE(phone) << log();
  // The name has spaces at both ends, a run of tabs and a newline. The stored form is trimmed,
  // with each inner run reduced to one space.
  ASSERT_TRUE(phone->sendSealed(protocol::ProtocolMessage::peerProfile({"  Anna\t\t Phone \n", {}})));
  const auto folder = root_ / "data" / "dev.tavrin.brennix.host" / "PeerProfiles";
  const auto file = folder / (phone->identity().deviceID.uuidString() + ".json");
  // The profile is written some time after the message is sent and nothing is sent back here, so
  // the test polls for the file.
  ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(file); }, 5s)) << log();
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(R"("name":"Anna Phone")"), std::string::npos) << text;
  // Only the owner may read or write the file, mode 0600, and the folder below is 0700. The mask
  // leaves out the special bits, which are not compared.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The composition root in this process, so that the chooser, which only a
// window can show, is one the test answers.
class ChosenFile final : public files::FileChooser {
 public:
  explicit ChosenFile(fs::path path) : path_(std::move(path)) {}
  // Finishes without suspending, as if the user had picked the file immediately, so cancel() has
  // nothing to interrupt.
  boost::asio::awaitable<std::optional<fs::path>> choose() override { co_return path_; }
  void cancel() override {}

 private:
  fs::path path_;
};

TEST_F(FileLinksE2E, AFileChosenOnTheComputerArrivesAtThePhoneInChunks) {
  prepare();
  // The host runs inside this process and reads its settings from the environment, so the
  // variables must be in place before it is built. They are set before the runtime starts, since
  // changing the environment while other threads read it is a data race.
  for (const auto& [name, value] : environment_) ::setenv(name.c_str(), value.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const auto chosen = root_ / "home" / "report.pdf";
  // With chunks of 262,144 bytes this makes two full ones and a last one of 75,712, which starts
  // at offset 524,288.
  const auto bytes = content(600'000, 7);
  std::ofstream(chosen, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  platform::HostRuntime runtime("host");
  runtime.start();
  // Held in an optional so that it can be both built and destroyed on the runtime's executor,
  // while the variable itself belongs to the test.
  std::optional<host::CompositionRoot> root;
  // Runs work on the executor and blocks until it is done. The references captured here and by the
  // callers stay valid because run() does not return earlier. It needs a running runtime, or the
  // wait would not end.
  auto run = [&](auto work) {
    std::promise<void> done;
    boost::asio::post(runtime.executor(), [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  };
  run([&] {
    root.emplace(runtime, host::TestSettings::fromEnvironment(),
                 [chosen] { return std::make_unique<ChosenFile>(chosen); });
  });

  auto link = fileLink();
  ASSERT_TRUE(link);
  const auto id = protocol::Uuid::random();
  const auto download = phone::requestFile(*link, id);
  EXPECT_FALSE(download.ended);
  ASSERT_TRUE(download.offer);
  // The offer reuses the request's identifier and carries only the file's name, not its folder on
  // the computer.
  EXPECT_EQ(*download.offer, (protocol::FileOfferPayload{id, "report.pdf", bytes.size(), 0}));
  ASSERT_EQ(download.chunks.size(), 3u);
  EXPECT_EQ(download.chunks[0].offset, 0u);
  EXPECT_EQ(download.chunks[1].offset, 262'144u);
  EXPECT_EQ(download.chunks[2].offset, 524'288u);
  EXPECT_EQ(download.content(), bytes);
  ASSERT_TRUE(download.complete);
  EXPECT_EQ(*download.complete, (protocol::FileCompletePayload{id, std::nullopt}));
  EXPECT_TRUE(link->waitForClose(5s));

  run([&] {
    // The root is told of the end and then destroyed, both on the executor where it was built.
    // This has to happen before the runtime stops, because work posted afterwards would not run.
    root->hostWillTerminate();
    root.reset();
  });
  runtime.stop();
}

}  // namespace
