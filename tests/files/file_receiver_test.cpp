// One received file from offer to its final name or its refusal, and what
// every way out leaves behind.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cerrno>

#include "files/file_link_fixture.hpp"
#include "files/file_receiver.hpp"
#include "files/temp_folder.hpp"
#include "security/crypto.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

using namespace std::chrono_literals;
using files::FileReceiver;
using files::RejectReason;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using Outcome = FileReceiver::Outcome;

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
// is 1792 + 1, which is 1 modulo 256. Bytes put in the wrong place therefore change the content.
protocol::Bytes content(std::size_t size) {
  protocol::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7 + i / 251);
  return bytes;
}

// A sink that writes through to the real one until told to fail.
struct FailingSink final : files::ReceiveSink {
  // Empty until openSink sets it, which must happen before any call, as the methods use it
  // unchecked.
  std::unique_ptr<files::ReceiveSink> inner;
  // Copied from the fixture when the sink opens, so a test has to set its error before start().
  std::optional<int> writeError;
  std::optional<int> syncError;
  std::expected<void, std::error_code> write(protocol::ByteView bytes) override {
    // Fails ahead of the real write, so the bytes never reach the staging file.
    if (writeError) return std::unexpected(files::posixError(*writeError));
    return inner->write(bytes);
  }
  std::expected<void, std::error_code> synchronize() override {
    // Lets every write succeed first, so the failure appears only when the data is flushed.
    if (syncError) return std::unexpected(files::posixError(*syncError));
    return inner->synchronize();
  }
  // Passed on even when errors are set, so the real file is closed on the failing paths as well.
  std::expected<void, std::error_code> close() override { return inner->close(); }
};

// Runs a real FileReceiver against a temporary Downloads folder, with storage hooks that can be
// made to fail. start() spawns run(), chunk() and complete() play the phone, and `outcome` stays
// empty until run() returns. The members are public because the case tables reach them through a
// FileReceiverTest reference, which protected access would not allow from the derived test
// classes.
class FileReceiverTest : public ::testing::Test {
 public:
  FileReceiverTest() {
    std::filesystem::create_directory(root / "Downloads");
    // The hooks read the fixture's fields when they are called, so a test can set an error after
    // construction, as long as it does so before start().
    storage.folder = [this]() -> std::expected<std::filesystem::path, std::error_code> {
      if (folderError) return std::unexpected(files::posixError(*folderError));
      return root / "Downloads";
    };
    // nullopt means the free space is not known; a file of the maximum size is then still
    // accepted.
    storage.availableCapacity = [this](const std::filesystem::path&) { return capacity; };
    storage.openSink = [this](const files::ReceiveFolder& folder, const std::string& name)
        -> std::expected<std::unique_ptr<files::ReceiveSink>, std::error_code> {
      // Recorded before the error check, so it tells how many notes had been made when the
      // receiver asked for its sink, even if the open then fails.
      stagingNotedAtOpen = stagingNoted;
      // Fails before the real open, so no staging file is made.
      if (openError) return std::unexpected(files::posixError(*openError));
      auto real = files::FileHandleSink::open(folder, name);
      if (!real) return std::unexpected(real.error());
      auto sink = std::make_unique<FailingSink>();
      sink->inner = std::move(*real);
      sink->writeError = writeError;
      sink->syncError = syncError;
      return sink;
    };
    storage.noteStaging = [this] { ++stagingNoted; };
  }

  // Starts the receive of `offer` on the link.
  void start(protocol::FileOfferPayload offer) {
    offer_ = offer;
    // Here 25s is the silence after which a receive times out and 2s the time a refused link
    // lingers. `maximum` is read at this point, so it must be set earlier.
    receiver = FileReceiver::make(ends.link, ends.mac, storage, {25s, 2s, maximum}, loop.timers);
    // The lambda captures nothing and gets everything as parameters, which are kept in the
    // coroutine frame. Captures would live in the lambda object, which is gone once this statement
    // ends. `out` refers to the fixture's `outcome`, which outlasts the run.
    boost::asio::co_spawn(
        loop.io,
        [](std::shared_ptr<FileReceiver> r, protocol::FileOfferPayload o, protocol::TransportEventStream events,
           std::optional<Outcome>& out) -> boost::asio::awaitable<void> { out = co_await r->run(o, events); }(
            receiver, offer, ends.link->events(), outcome),
        boost::asio::detached);
    loop.timers.runUntilIdle();
  }
  protocol::FileOfferPayload offer(std::uint64_t size, std::string name = "photo.jpg", std::uint8_t options = 0) {
    return {id, std::move(name), size, options};
  }
  void chunk(std::uint64_t offset, protocol::Bytes data) {
    ends.deliver(ProtocolMessage::fileChunk({id, offset, std::move(data)}));
    loop.timers.runUntilIdle();
  }
  void complete(std::optional<protocol::Bytes> digest) {
    ends.deliver(ProtocolMessage::fileComplete({id, std::move(digest)}));
    loop.timers.runUntilIdle();
  }
  // Sends `bytes` in chunks of `step` and a completion with their digest.
  void sendAll(const protocol::Bytes& bytes, std::size_t step) {
    // The last chunk is cut to what remains, and an empty `bytes` sends only the completion.
    for (std::size_t at = 0; at < bytes.size(); at += step)
      chunk(at, protocol::Bytes(bytes.begin() + std::ptrdiff_t(at),
                                bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), at + step))));
    complete(security::crypto::sha256(bytes));
  }
  std::set<std::string> downloads() const {
    std::set<std::string> out;
    // Lists everything in the folder, staging files included, so an empty set also proves that
    // nothing was left half done.
    for (const auto& entry : std::filesystem::directory_iterator(root / "Downloads"))
      out.insert(entry.path().filename().string());
    return out;
  }
  // The refusal the phone heard, if any.
  std::optional<protocol::FileRejectedPayload> rejection() {
    // Copied out, since the message it points into lasts only as long as this loop.
    for (const auto& message : ends.received())
      if (const auto* rejected = message.payloadAs<protocol::FileRejectedPayload>()) return *rejected;
    return std::nullopt;
  }
  // The phone reads the refusal and closes within the linger.
  void phoneCloses() {
    // Ends the run without moving the clock, whether the link is lingering after a refusal or the
    // receive is still waiting for chunks.
    ends.link->report(protocol::TransportEvent::cancelled());
    loop.timers.runUntilIdle();
  }

  filestest::TempFolder root;
  filestest::VirtualLoop loop;
  filestest::FileLinkEnds ends;
  files::ReceiveStorage storage;
  protocol::Uuid id = protocol::Uuid::random();
  std::optional<std::uint64_t> capacity;
  // Errno values for the hooks and the sink; empty means that the step really runs.
  std::optional<int> folderError, openError, writeError, syncError;
  std::uint64_t maximum = files::maximumReceiveSize;
  int stagingNoted = 0;
  // Starts at -1 to tell "no sink was asked for" from "asked for with no note made", which would
  // be 0.
  int stagingNotedAtOpen = -1;
  std::shared_ptr<FileReceiver> receiver;
  std::optional<Outcome> outcome;
  protocol::FileOfferPayload offer_;
};

TEST_F(FileReceiverTest, AMultiChunkFileIsSavedWithTheComputersOwnDigest) {
  const auto bytes = content(100'000);
  start(offer(bytes.size(), "photo.jpg", 1));
  sendAll(bytes, 10'000);
  // Set only when run() has returned, so it is checked before it is read.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, Outcome::saved("photo.jpg", 100'000));
  EXPECT_EQ(root.read("Downloads/photo.jpg"), std::string(bytes.begin(), bytes.end()));
  // Only the final name is there: the staging file does not stay beside it.
  EXPECT_EQ(downloads(), std::set<std::string>{"photo.jpg"});
  EXPECT_EQ(stagingNoted, 1);
  // A crash right after the staging file is made must find the sweep on.
  EXPECT_EQ(stagingNotedAtOpen, 1);
  EXPECT_EQ(storage.reservations->count(), 0u);

  std::vector<std::uint64_t> progress;
  std::optional<protocol::FileReceivedPayload> received;
  for (const auto& message : ends.received()) {
    if (const auto* p = message.payloadAs<protocol::FileProgressPayload>()) progress.push_back(p->bytesWritten);
    if (const auto* r = message.payloadAs<protocol::FileReceivedPayload>()) received = *r;
  }
  // Progress is not told for each of the ten chunks: here it comes after the fourth and the
  // eighth, and once more at the full size.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{40'000, 80'000, 100'000}));
  ASSERT_TRUE(received);
  EXPECT_EQ(received->savedName, "photo.jpg");
  EXPECT_EQ(received->bytesWritten, 100'000u);
  EXPECT_EQ(received->sha256, security::crypto::sha256(bytes));
  // Once saved, the watch has nothing more to say.
  const auto heard = ends.received().size();
  // Well past the 25s of silence. A watch still running would send a refusal for a file that is
  // already saved.
  loop.timers.advance(60s);
  EXPECT_EQ(ends.received().size(), heard);
  EXPECT_EQ(*outcome, Outcome::saved("photo.jpg", 100'000));
}

TEST_F(FileReceiverTest, EmptyAndUncheckedFilesAreSavedAndTheDigestIsAlwaysTold) {
  // Takes the offered name in advance, so the new file must move to "notes 2" and leave the old
  // content alone.
  root.write("Downloads/notes", "old");
  start(offer(0, "notes", 1));
  // With no digest from the phone there is nothing to compare, yet the answer still carries the
  // one computed here, for no bytes at all.
  complete(std::nullopt);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, Outcome::saved("notes 2", 0));
  EXPECT_EQ(root.read("Downloads/notes"), "old");
  const auto messages = ends.received();
  ASSERT_EQ(messages.size(), 1u) << "no progress for an empty file";
  const auto* received = messages[0].payloadAs<protocol::FileReceivedPayload>();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->sha256, security::crypto::sha256(protocol::Bytes{}));
}

TEST_F(FileReceiverTest, EveryRefusalHasItsReasonAndTextAndLeavesNothing) {
  struct Case {
    const char* name;
    RejectReason reason;
    const char* text;
    // `arrange` runs before start(), `act` after it. Either may be empty, and calling an empty
    // std::function throws, hence the tests in the loop.
    std::function<void(FileReceiverTest&)> arrange;
    std::function<void(FileReceiverTest&)> act;
  };
  const auto bytes = content(20'000);
  // Leaves the receive in the middle: 10,000 of 20,000 bytes written and 10,000 the next offset
  // expected.
  auto half = [bytes](FileReceiverTest& t) { t.chunk(0, protocol::Bytes(bytes.begin(), bytes.begin() + 10'000)); };
  // Writes go on behind the receive: a failed one is refused at a later
  // chunk or at the end at the latest.
  auto all = [bytes](FileReceiverTest& t) { t.sendAll(bytes, 10'000); };
  // Every case offers the same 20,000 bytes. A limit of 10,000 is therefore exceeded, and a
  // capacity of 19,999 is one byte short. Cases without an `act` are refused on the offer alone,
  // before any chunk is sent.
  const Case cases[] = {
      {"over the limit", RejectReason::tooLarge, "The file is larger than this Mac accepts.",
       [](FileReceiverTest& t) { t.maximum = 10'000; }, {}},
      {"no space", RejectReason::noSpace, "This Mac doesn’t have enough free space for the file.",
       [](FileReceiverTest& t) { t.capacity = 19'999; }, {}},
      {"disk full while writing", RejectReason::noSpace, "This Mac doesn’t have enough free space for the file.",
       [](FileReceiverTest& t) { t.writeError = ENOSPC; }, all},
      {"quota while writing", RejectReason::noSpace, "This Mac doesn’t have enough free space for the file.",
       [](FileReceiverTest& t) { t.writeError = EDQUOT; }, all},
      {"write error", RejectReason::writeFailed, "This Mac couldn’t save the file.",
       [](FileReceiverTest& t) { t.writeError = EIO; }, all},
      {"flush error", RejectReason::writeFailed, "This Mac couldn’t save the file.",
       [](FileReceiverTest& t) { t.syncError = EIO; }, all},
      {"folder not permitted", RejectReason::notAllowed, "This Mac couldn’t save the file in Downloads.",
       [](FileReceiverTest& t) { t.folderError = EACCES; }, {}},
      {"staging not permitted", RejectReason::notAllowed, "This Mac couldn’t save the file in Downloads.",
       [](FileReceiverTest& t) { t.openError = EPERM; }, {}},
      {"out of order", RejectReason::badOffset, "Part of the file arrived out of order.", {},
       [bytes, half](FileReceiverTest& t) {
         half(t);
         // The next offset should be 10,000, so going back to 0 is refused rather than taken as a
         // harmless repeat.
         t.chunk(0, protocol::Bytes(10, 1));
       }},
      {"past the size", RejectReason::sizeMismatch, "The file’s size didn’t match what was offered.", {},
       [](FileReceiverTest& t) { t.chunk(0, protocol::Bytes(20'001, 1)); }},
      {"complete too early", RejectReason::sizeMismatch, "The file’s size didn’t match what was offered.", {},
       [half](FileReceiverTest& t) {
         // Stops at 10,000 bytes, so the completion comes 10,000 short of the offer.
         half(t);
         t.complete(std::nullopt);
       }},
      {"wrong digest", RejectReason::contentMismatch, "The file’s contents didn’t match what was sent.", {},
       [bytes](FileReceiverTest& t) {
         // The whole content arrives, so the size is right and only the digest can fail. The false
         // one has the 32 bytes of a real SHA-256.
         t.chunk(0, bytes);
         t.complete(protocol::Bytes(32, 0xAB));
       }},
      {"nothing arrives", RejectReason::timedOut, "The file stopped arriving.", {},
       [half](FileReceiverTest& t) {
         half(t);
         // One second short of the limit the receive is still alive; the next second makes exactly
         // 25 and ends it.
         t.loop.timers.advance(24s);
         EXPECT_FALSE(t.outcome);
         t.loop.timers.advance(1s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileReceiverTest& t = *this;
    // All cases share one fixture, so the link, the outcome and every injected error are reset.
    // The storage is kept: a reservation or file left by one case would fail the checks at the end
    // of this or a later one.
    t.ends = filestest::FileLinkEnds();
    t.outcome.reset();
    t.maximum = files::maximumReceiveSize;
    t.capacity.reset();
    t.folderError.reset();
    t.openError.reset();
    t.writeError.reset();
    t.syncError.reset();
    support::CapturingLogSink log;
    if (c.arrange) c.arrange(t);
    t.start(t.offer(bytes.size()));
    if (c.act) c.act(t);
    auto rejected = t.rejection();
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->reasonCode, protocol::wireByte(c.reason));
    EXPECT_EQ(rejected->message, c.text);
    EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice,
                             std::string("Refused an incoming file: ") + files::describe(c.reason)));
    // Nothing more is heard after the refusal, whatever the phone sends.
    t.chunk(10'000, protocol::Bytes(10, 1));
    const auto heard = t.ends.received();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, MessageKind::fileRejected);
    // A phone that has gone silent gets no time to read the refusal; after the other refusals the
    // link stays open for the 2s linger.
    if (c.reason == RejectReason::timedOut) {
      EXPECT_TRUE(t.ends.link->isClosed()) << "closed at once";
    } else {
      EXPECT_FALSE(t.outcome) << "the link lingers for the phone to read the refusal";
      t.loop.timers.advance(2s);
      EXPECT_TRUE(t.ends.link->isClosed());
    }
    t.loop.timers.runUntilIdle();
    // run() returns only after the link has closed, so the outcome comes later than the refusal
    // message.
    ASSERT_TRUE(t.outcome);
    EXPECT_EQ(*t.outcome, Outcome::rejected(c.reason));
    EXPECT_TRUE(t.downloads().empty());
    EXPECT_EQ(t.storage.reservations->count(), 0u);
  }
}

TEST_F(FileReceiverTest, TheLimitAndTheSpaceAreInclusive) {
  struct Case {
    std::uint64_t size;
    std::optional<std::uint64_t> capacity;
    std::optional<RejectReason> refused;
  };
  const std::uint64_t limit = files::maximumReceiveSize;
  // The first two cases leave the capacity unknown, so only the size limit counts. The other two
  // share 1,000 bytes with a reservation of 400: 600 fits exactly and 601 is one byte too many.
  const Case cases[] = {
      {limit, std::nullopt, std::nullopt},
      {limit + 1, std::nullopt, RejectReason::tooLarge},
      {600, 1'000, std::nullopt},  // 400 are promised to another receive
      {601, 1'000, RejectReason::noSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ends = filestest::FileLinkEnds();
    outcome.reset();
    capacity = c.capacity;
    // Plays a second receive under way at the same time; its bytes count against the capacity
    // although none are written.
    const auto other = storage.reservations->reserve(400, std::nullopt);
    start(offer(c.size));
    EXPECT_EQ(rejection().has_value(), c.refused.has_value());
    if (c.refused) EXPECT_EQ(rejection()->reasonCode, protocol::wireByte(*c.refused));
    else EXPECT_EQ(storage.reservations->promised(), 400 + c.size);
    // Accepted receives are still waiting for data here, so the link is ended to make them give
    // their reservation back.
    phoneCloses();
    storage.reservations->release(*other);
    // Only the other reservation was released by hand, so zero shows that the receiver released
    // its own.
    EXPECT_EQ(storage.reservations->count(), 0u);
  }
}

TEST_F(FileReceiverTest, AnEndedLinkLeavesNoStagingFileAndNoReservation) {
  const auto bytes = content(50'000);
  start(offer(bytes.size()));
  // Stops at 30,000 of 50,000 bytes, so both the staging file and the reservation exist when the
  // link fails.
  chunk(0, protocol::Bytes(bytes.begin(), bytes.begin() + 30'000));
  EXPECT_EQ(downloads().size(), 1u) << "the staging file";
  EXPECT_EQ(storage.reservations->count(), 1u);
  ends.link->report(protocol::TransportEvent::failed("reset"));
  loop.timers.runUntilIdle();
  ASSERT_TRUE(outcome);
  // A lost link is `ended`, not a rejection: no reason is given, as nobody is left to hear it.
  EXPECT_EQ(*outcome, Outcome::ended());
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(storage.reservations->count(), 0u);
  EXPECT_TRUE(ends.received().empty()) << "nothing is sent to a link that ended";
}

TEST_F(FileReceiverTest, OtherTransfersEmptyChunksAndBadRecordsAreJudgedApart) {
  const auto bytes = content(1'000);
  start(offer(bytes.size()));
  // Another transfer's chunk and a second offer change nothing.
  ends.deliver(ProtocolMessage::fileChunk({protocol::Uuid::random(), 0, protocol::Bytes(5, 9)}));
  ends.deliver(ProtocolMessage::fileOffer({protocol::Uuid::random(), "other", 1, 0}));
  loop.timers.runUntilIdle();
  // Empty chunks do not count as progress.
  for (int i = 0; i < 25; ++i) {
    // Offset 0 is the right one, as nothing has been written, so the chunk is not refused as out
    // of order. After 25 rounds of one second the silence limit is reached, although a chunk came
    // every second.
    chunk(0, {});
    loop.timers.advance(1s);
  }
  ASSERT_TRUE(rejection());
  EXPECT_EQ(rejection()->reasonCode, protocol::wireByte(RejectReason::timedOut));

  // A record that does not open ends the receive without an answer.
  ends = filestest::FileLinkEnds();
  outcome.reset();
  support::CapturingLogSink log;
  start(offer(bytes.size()));
  chunk(0, protocol::Bytes(bytes.begin(), bytes.begin() + 500));
  // A second pair of ends, whose phone seals with keys this link does not share. The id and the
  // offset of 500 are the ones expected, so only the seal can give the record away.
  filestest::FileLinkEnds stranger;
  auto forged = stranger.phone.seal(ProtocolMessage::fileChunk({id, 500, protocol::Bytes(500, 1)}).encodedBody());
  // Goes straight to the link, as the envelope is already made.
  ends.link->deliver(ProtocolMessage::secureEnvelope(*forged));
  loop.timers.runUntilIdle();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, Outcome::ended());
  EXPECT_TRUE(ends.link->isClosed());
  // No refusal is sent either: unlike a bad offset, a record that fails to open is only logged and
  // the link closed.
  EXPECT_TRUE(ends.received().empty());
  EXPECT_TRUE(downloads().empty());
  EXPECT_TRUE(log.contains("Security", platform::LogLevel::error, "Closing file connection: secure record rejected"));
}

TEST(FileReceiverReasons, ErrorsMapBySymbol) {
  struct Case {
    files::ReceiveFileError error;
    RejectReason reason;
  };
  // The category counts as well as the number. ENOSPC is recognised in the system category too,
  // but the stream error belongs to another one: its number is 1 in the common standard libraries,
  // the same as EPERM, and must not be read as "not allowed".
  const Case cases[] = {
      {files::PlacementError::outsideFolder, RejectReason::notAllowed},
      {files::PlacementError::noFreeName, RejectReason::writeFailed},
      {files::posixError(ENOSPC), RejectReason::noSpace},
      {files::posixError(EDQUOT), RejectReason::noSpace},
      {files::posixError(EPERM), RejectReason::notAllowed},
      {files::posixError(EACCES), RejectReason::notAllowed},
      {files::posixError(EIO), RejectReason::writeFailed},
      {std::error_code(ENOSPC, std::system_category()), RejectReason::noSpace},
      {std::make_error_code(std::io_errc::stream), RejectReason::writeFailed},
  };
  for (const auto& c : cases) EXPECT_EQ(FileReceiver::rejectionReason(c.error), c.reason);
}

// Runs one readOpening on a loop of its own. `opening` stays empty until the read has decided,
// which lets a test tell "still waiting" from an opening of kind `ended`.
struct Opened {
  filestest::VirtualLoop loop;
  std::optional<FileReceiver::Opening> opening;
  void read(filestest::FileLinkEnds& ends, std::chrono::seconds timeout) {
    boost::asio::co_spawn(
        loop.io,
        [](filestest::FileLinkEnds& e, std::chrono::seconds t, platform::Timers& timers,
           std::optional<FileReceiver::Opening>& out) -> boost::asio::awaitable<void> {
          // Kept in this coroutine's frame, since readOpening works on it for as long as it waits.
          auto events = e.link->events();
          out = co_await FileReceiver::readOpening(events, e.mac, e.link, t, timers);
        }(ends, timeout, loop.timers, opening),
        boost::asio::detached);
    loop.timers.runUntilIdle();
  }
};

TEST(FileReceiverOpening, TheFirstSealedMessageDecides) {
  const auto id = protocol::Uuid::random();
  struct Case {
    std::optional<ProtocolMessage> first;
    FileReceiver::Opening::Kind kind;
  };
  // Progress is a valid message but cannot begin a link, so it gives `ended` rather than being
  // passed over.
  const Case cases[] = {
      {ProtocolMessage::fileOffer({id, "a", 1, 0}), FileReceiver::Opening::Kind::offer},
      {ProtocolMessage::fileRequest({id}), FileReceiver::Opening::Kind::request},
      {ProtocolMessage::fileProgress({id, 1}), FileReceiver::Opening::Kind::ended},
  };
  for (const auto& c : cases) {
    Opened opened;
    filestest::FileLinkEnds ends;
    opened.read(ends, 25s);
    // Readiness, plain messages and undecodable records are passed over.
    ends.link->report(protocol::TransportEvent::ready());
    // Not sealed. If it were accepted, the read would end here as a request, and the check that
    // nothing has been decided would fail.
    ends.link->deliver(ProtocolMessage::fileRequest({id}));
    // Sealed with the right keys, so the record opens and only its content cannot be decoded. That
    // is milder than a record that does not open.
    auto junk = ends.phone.seal(protocol::Bytes{0x07, 0x63});
    ends.link->deliver(ProtocolMessage::secureEnvelope(*junk));
    opened.loop.timers.runUntilIdle();
    EXPECT_FALSE(opened.opening);
    ends.deliver(*c.first);
    opened.loop.timers.runUntilIdle();
    ASSERT_TRUE(opened.opening);
    EXPECT_EQ(opened.opening->kind, c.kind);
    // The read leaves the link open even for `ended`; closing it is up to the caller.
    EXPECT_FALSE(ends.link->isClosed());
  }
}

TEST(FileReceiverOpening, ALinkThatSendsNothingIsClosedAtItsTimeout) {
  // A relayed link gets 45s to send its first message, a local one 25s.
  for (const auto linkClass : {protocol::LinkClass::lan, protocol::LinkClass::relay}) {
    support::CapturingLogSink log;
    Opened opened;
    filestest::FileLinkEnds ends(linkClass);
    const auto timeout = std::chrono::duration_cast<std::chrono::seconds>(files::fileLinkTimeout(linkClass));
    EXPECT_EQ(timeout, linkClass == protocol::LinkClass::relay ? 45s : 25s);
    opened.read(ends, timeout);
    // One second short the link must still be open, so the close falls exactly on the timeout.
    opened.loop.timers.advance(timeout - 1s);
    EXPECT_FALSE(ends.link->isClosed());
    opened.loop.timers.advance(1s);
    EXPECT_TRUE(ends.link->isClosed());
    ASSERT_TRUE(opened.opening);
    EXPECT_EQ(opened.opening->kind, FileReceiver::Opening::Kind::ended);
    EXPECT_TRUE(log.contains("Session", platform::LogLevel::notice, "Closing a file connection that sent nothing"));
  }
}

}  // namespace
