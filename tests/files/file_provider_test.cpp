// Files sent to the phone: the chooser, one at a time, and the chunks that
// follow the offer.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "files/file_link_fixture.hpp"
#include "files/file_links.hpp"
#include "files/temp_folder.hpp"
#include "platform/async_queue.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::FileRequestEndedPayload;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using Reason = FileRequestEndedPayload::Reason;

// A chooser the test answers; cancelling answers none.
struct Choices {
  // Two layers of optional meet at pop(): the inner one is empty when no file was picked, the
  // outer one when the queue has been closed. choose() turns both into nullopt, so a closed queue
  // looks like a cancelled chooser.
  platform::AsyncQueue<std::optional<std::filesystem::path>> answers;
  // Raised as soon as choose() starts, before it waits, so a test can read it while the chooser is
  // still open.
  int opened = 0;
  int cancelled = 0;
};

class TestChooser final : public files::FileChooser {
 public:
  explicit TestChooser(std::shared_ptr<Choices> choices) : choices_(std::move(choices)) {}
  boost::asio::awaitable<std::optional<std::filesystem::path>> choose() override {
    ++choices_->opened;
    auto answer = co_await choices_->answers.pop();
    co_return answer ? *answer : std::nullopt;
  }
  void cancel() override {
    ++choices_->cancelled;
    // Wakes the suspended choose(). Without this push it would wait until the fixture closes the
    // queue.
    choices_->answers.push(std::nullopt);
  }

 private:
  // Shared with the fixture and with each chooser the factory makes, so the counters add up over
  // several choosers and outlive every one of them.
  std::shared_ptr<Choices> choices_;
};

class FileProviderTest : public ::testing::Test {
 protected:
  FileProviderTest() {
    // Both executors are the one virtual loop, so work advances only when a helper runs it. The
    // factory captures a copy of the shared pointer rather than the fixture itself.
    links = files::FileLinks::make(files::FileLinks::Dependencies{
        loop.io.get_executor(), loop.io.get_executor(), loop.timers, files::ReceiveStorage{},
        [choices = choices] { return std::make_unique<TestChooser>(choices); }});
  }
  // A chooser still open is answered, so that nothing waits on.
  ~FileProviderTest() override {
    choices->answers.close();
    // Has to run in the destructor body, while the members still exist: the woken coroutines use
    // the choices, the links and the loop.
    loop.timers.runUntilIdle();
  }

  // Serves a link whose phone asks for a file.
  void request(filestest::FileLinkEnds& ends, const protocol::Uuid& id) {
    // The event stream is taken while the arguments are evaluated, ahead of the deliver below, so
    // the request cannot arrive before someone is subscribed.
    boost::asio::co_spawn(loop.io, links->serveFileLink(ends.link, ends.mac, ends.link->events()),
                          boost::asio::detached);
    ends.deliver(ProtocolMessage::fileRequest({id}));
    loop.timers.runUntilIdle();
  }
  void choose(std::optional<std::filesystem::path> path) {
    choices->answers.push(std::move(path));
    // Runs the transfer as far as it can go, so the caller can check all the messages straight
    // away.
    loop.timers.runUntilIdle();
  }
  static std::optional<Reason> ended(filestest::FileLinkEnds& ends) {
    // Returns the first ending the phone heard, copied out of the message. With none it gives
    // nullopt, which equals no Reason, so a missing answer fails the comparison.
    for (const auto& message : ends.received())
      if (const auto* p = message.payloadAs<FileRequestEndedPayload>()) return p->reason;
    return std::nullopt;
  }

  filestest::TempFolder folder;
  filestest::VirtualLoop loop;
  std::shared_ptr<Choices> choices = std::make_shared<Choices>();
  std::shared_ptr<files::FileLinks> links;
  protocol::Uuid id = protocol::Uuid::random();
};

TEST_F(FileProviderTest, AChosenFileStreamsInChunksAndEndsWithItsCompletion) {
  struct Case {
    // Each pair in `chunks` is an offset and a length. A full chunk is 262,144 bytes: an empty
    // file needs no chunk, a file of exactly that size needs one with no empty chunk after it, and
    // one byte more adds a chunk of length 1 at offset 262,144.
    std::size_t size;
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
  };
  const Case cases[] = {
      {0, {}},
      {262'144, {{0, 262'144}}},
      {262'145, {{0, 262'144}, {262'144, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // A new sink for each size, so the line checked at the end cannot come from an earlier case.
    support::CapturingLogSink log;
    filestest::FileLinkEnds ends;
    std::string bytes(c.size, '\0');
    // The period 253 does not divide the chunk size: byte 262,144 is 36 rather than 0, so a second
    // chunk read again from the start would show in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 253);
    folder.write("report.pdf", bytes);
    request(ends, id);
    choose(folder / "report.pdf");
    const auto messages = ends.received();
    // The offer and the completion frame the chunks, which makes 2, 3 and 4 messages. It is an
    // ASSERT because the indexing below relies on it.
    ASSERT_EQ(messages.size(), c.chunks.size() + 2);
    const auto* offer = messages.front().payloadAs<protocol::FileOfferPayload>();
    ASSERT_TRUE(offer);
    // The offer carries the bare file name, without its folder.
    EXPECT_EQ(*offer, (protocol::FileOfferPayload{id, "report.pdf", c.size, 0}));
    std::string carried;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const auto* chunk = messages[i + 1].payloadAs<protocol::FileChunkPayload>();
      ASSERT_TRUE(chunk);
      EXPECT_EQ(chunk->transferID, id);
      EXPECT_EQ(chunk->offset, c.chunks[i].first);
      EXPECT_EQ(chunk->data.size(), c.chunks[i].second);
      carried.append(chunk->data.begin(), chunk->data.end());
    }
    EXPECT_EQ(carried, bytes);
    const auto* complete = messages.back().payloadAs<protocol::FileCompletePayload>();
    ASSERT_TRUE(complete);
    EXPECT_EQ(*complete, (protocol::FileCompletePayload{id, std::nullopt}));
    EXPECT_TRUE(ends.link->isClosed());
    EXPECT_TRUE(log.contains("FileProvider", platform::LogLevel::info, "Sent a file to the iPhone"));
  }
}

TEST_F(FileProviderTest, OneChooserAtATimeAndEveryWayARequestEnds) {
  // While one chooser is open a second request is busy; after it, a new
  // request gets a chooser again.
  filestest::FileLinkEnds first, second, third;
  request(first, id);
  // Both requests use the same id; what sets them apart is their link.
  request(second, id);
  EXPECT_EQ(ended(second), Reason::busy);
  EXPECT_TRUE(second.link->isClosed());
  // The busy request was refused without a chooser being opened for it.
  EXPECT_EQ(choices->opened, 1);
  // An empty answer is the user closing the chooser without a pick.
  choose(std::nullopt);
  EXPECT_EQ(ended(first), Reason::cancelledOnMac);
  request(third, id);
  EXPECT_EQ(choices->opened, 2);

  // Missing files and folders cannot be sent.
  choose(folder / "gone.txt");
  EXPECT_EQ(ended(third), Reason::unavailable);
  filestest::FileLinkEnds fourth;
  request(fourth, id);
  choose(folder.path());
  EXPECT_EQ(ended(fourth), Reason::unavailable);
  // The refusal is the only message, so no offer went out before the folder was recognised.
  ASSERT_EQ(fourth.received().size(), 1u);
}

TEST_F(FileProviderTest, OnlyRegularFilesAreSentAndALinkIsFollowedToOne) {
  // A device or a pipe has no end its size names: /dev/zero would stream
  // for ever. A socket cannot even be opened.
  folder.write("notes.txt", "kept");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would not return.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto socketPath = (folder / "socket").string();
  // Strictly shorter, since the copy below has no bound of its own and the zeroed struct must keep
  // a terminating NUL after the path.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink(folder / "notes.txt", folder / "link");
  std::filesystem::create_symlink("/dev/zero", folder / "link-to-device");

  struct Case {
    std::filesystem::path chosen;
    bool sent;
  };
  const Case cases[] = {
      {"/dev/zero", false},
      {folder / "pipe", false},
      {folder / "socket", false},
      {folder / "link-to-device", false},
      {folder / "link", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    filestest::FileLinkEnds ends;
    request(ends, id);
    choose(c.chosen);
    const auto messages = ends.received();
    // One message means the refusal came before any offer.
    if (!c.sent) {
      EXPECT_EQ(ended(ends), Reason::unavailable);
      EXPECT_EQ(messages.size(), 1u);
      continue;
    }
    ASSERT_EQ(messages.size(), 3u);
    const auto* offer = messages.front().payloadAs<protocol::FileOfferPayload>();
    ASSERT_TRUE(offer);
    // The name is the link's own, while the size is that of its target: 4 for "kept".
    EXPECT_EQ(*offer, (protocol::FileOfferPayload{id, "link", 4, 0}));
    const auto* chunk = messages[1].payloadAs<protocol::FileChunkPayload>();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(std::string(chunk->data.begin(), chunk->data.end()), "kept");
  }
  ::close(listening);
}

TEST_F(FileProviderTest, ThePhoneLeavingClosesTheChooser) {
  filestest::FileLinkEnds ends;
  request(ends, id);
  // The transport reports the phone's departure while choose() is still waiting for an answer.
  ends.link->report(protocol::TransportEvent::cancelled());
  loop.timers.runUntilIdle();
  EXPECT_EQ(choices->cancelled, 1);
  // cancel() answers the chooser with nullopt, so this ending has the same reason as a chooser the
  // user closed.
  EXPECT_EQ(ended(ends), Reason::cancelledOnMac);
  // The flag is down again.
  filestest::FileLinkEnds next;
  request(next, id);
  EXPECT_EQ(choices->opened, 2);
}

TEST_F(FileProviderTest, ARelayedRequestIsNeverServed) {
  filestest::FileLinkEnds relayed(protocol::LinkClass::relay);
  request(relayed, id);
  // The link class is judged before any chooser opens, and unlike the wrong opening message below,
  // a relayed request does get an answer.
  EXPECT_EQ(choices->opened, 0);
  EXPECT_EQ(ended(relayed), Reason::failed);
  EXPECT_TRUE(relayed.link->isClosed());
}

TEST_F(FileProviderTest, ALinkThatOpensWithAnythingElseClosesWithoutAnAnswer) {
  filestest::FileLinkEnds ends;
  boost::asio::co_spawn(loop.io, links->serveFileLink(ends.link, ends.mac, ends.link->events()),
                        boost::asio::detached);
  // A valid message, properly delivered, but not a request.
  ends.deliver(ProtocolMessage::fileComplete({id, std::nullopt}));
  loop.timers.runUntilIdle();
  EXPECT_TRUE(ends.link->isClosed());
  EXPECT_TRUE(ends.received().empty());
}

}  // namespace
