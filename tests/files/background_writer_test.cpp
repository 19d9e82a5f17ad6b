// The writes behind a receive: every byte in order in few large writes,
// the first failure kept and nothing written after it, and a sink that is
// the caller's alone once the writer is abandoned.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "files/background_writer.hpp"
#include "files/placement.hpp"
#include "files/temp_folder.hpp"

namespace {

using files::BackgroundWriter;

protocol::Bytes pattern(std::size_t size) {
  protocol::Bytes bytes(size);
  // The quotient term shifts the pattern from one run of 256 bytes to the next, so a piece lost,
  // repeated or swapped shows up in a comparison. Byte 0 is 0, while byte 256 is 3328 + 2, cut to
  // 8 bits: 2.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 13 + i / 101);
  return bytes;
}

// Keeps what it is given, call by call; fails from a given call on, and can
// hold its first call until released.
struct RecordingSink final : files::ReceiveSink {
  // Guards the fields below, which the writer's thread changes while a test may be looking at
  // them.
  std::mutex lock;
  std::condition_variable changed;
  protocol::Bytes bytes;
  std::vector<std::size_t> callBytes;  // the calls that wrote
  // Counted only while failFromCall is set, and the failing calls count too.
  std::size_t calls = 0;
  // Counted from zero: 1 lets the first call write and fails the second and all later ones.
  std::optional<std::size_t> failFromCall;
  bool holdFirst = false;
  bool entered = false;
  bool released = false;

  std::expected<void, std::error_code> write(protocol::ByteView piece) override {
    return writeGathered(std::span(&piece, 1));
  }
  std::expected<void, std::error_code> writeGathered(std::span<const protocol::ByteView> pieces) override {
    std::unique_lock guard(lock);
    entered = true;
    changed.notify_all();
    // Waiting gives up the lock, so the test can take it to set released. The predicate also
    // covers a release that came before the wait.
    if (holdFirst) changed.wait(guard, [&] { return released; });
    // Returns before anything is appended, so bytes and callBytes hold successful calls only.
    if (failFromCall && calls++ >= *failFromCall) return std::unexpected(files::posixError(ENOSPC));
    std::size_t n = 0;
    for (const auto& piece : pieces) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      n += piece.size();
    }
    callBytes.push_back(n);
    return {};
  }
  std::expected<void, std::error_code> synchronize() override { return {}; }
  std::expected<void, std::error_code> close() override { return {}; }
};

// Each piece gets a buffer of its own, so a weak_ptr to it tells when the writer has let go of
// that piece.
std::shared_ptr<const protocol::Bytes> slice(const protocol::Bytes& whole, std::size_t at, std::size_t n) {
  return std::make_shared<const protocol::Bytes>(whole.begin() + std::ptrdiff_t(at),
                                                 whole.begin() + std::ptrdiff_t(at + n));
}

TEST(BackgroundWriter, WritesEveryByteInOrderInWritesOfAtMostTheBatch) {
  const auto whole = pattern(3 * BackgroundWriter::maxWaitingBytes + 4321);
  // The size limit checked below is worked out from the first size of each list, so a size larger
  // than the batch must stand first in its list.
  const std::vector<std::vector<std::size_t>> cuts = {
      {262'144}, {1, 65'536, 7}, {BackgroundWriter::batchBytes + 1}, {BackgroundWriter::maxWaitingBytes + 5}};
  for (const auto& sizes : cuts) {
    SCOPED_TRACE(sizes.front());
    RecordingSink sink;
    std::vector<std::weak_ptr<const protocol::Bytes>> buffers;
    {
      BackgroundWriter writer(sink);
      std::size_t at = 0;
      for (std::size_t i = 0; at < whole.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], whole.size() - at);
        auto owner = slice(whole, at, n);
        buffers.push_back(owner);
        // Taken before owner is moved from. The move hands over the pointer and leaves the bytes
        // where they are, so the view stays good.
        const protocol::ByteView piece(*owner);
        writer.add(std::move(owner), piece);
        at += n;
      }
      ASSERT_TRUE(writer.finish());
      EXPECT_FALSE(writer.failure());
    }
    // Read without the lock: the writer went out of scope above, and the sink outlives it.
    EXPECT_EQ(sink.bytes, whole);
    // A piece over the batch goes alone; others are gathered up to it.
    const std::size_t largest = std::max(sizes.front(), BackgroundWriter::batchBytes);
    for (auto n : sink.callBytes) EXPECT_LE(n, largest);
    for (const auto& buffer : buffers) EXPECT_TRUE(buffer.expired());
  }
}

TEST(BackgroundWriter, KeepsTheFirstFailureAndWritesNothingAfterIt) {
  const auto whole = pattern(40 * 65'536);
  RecordingSink sink;
  sink.failFromCall = 1;
  BackgroundWriter writer(sink);
  for (std::size_t at = 0; at < whole.size(); at += 65'536) {
    auto owner = slice(whole, at, 65'536);
    const protocol::ByteView piece(*owner);
    writer.add(std::move(owner), piece);
  }
  auto finished = writer.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), files::posixError(ENOSPC));
  EXPECT_EQ(writer.failure(), files::posixError(ENOSPC));
  std::lock_guard guard(sink.lock);
  EXPECT_EQ(sink.calls, 2u) << "one write, one failure, then none";
  ASSERT_EQ(sink.callBytes.size(), 1u);
  // How many pieces the first write gathered depends on timing, so the expected prefix is as long
  // as that write turned out to be.
  EXPECT_EQ(sink.bytes, protocol::Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(sink.callBytes[0])));
}

TEST(BackgroundWriter, DestroyedItFinishesTheWriteInHandAndDropsTheRest) {
  const auto whole = pattern(3 * 1000);
  RecordingSink sink;
  sink.holdFirst = true;
  auto writer = std::make_unique<BackgroundWriter>(sink);
  auto first = slice(whole, 0, 1000);
  writer->add(first, *first);
  {
    std::unique_lock guard(sink.lock);
    // The later pieces are added only once the sink has been entered with the first. Added sooner,
    // they could be gathered into the same write, and more than 1000 bytes would arrive.
    sink.changed.wait(guard, [&] { return sink.entered; });
  }
  std::vector<std::weak_ptr<const protocol::Bytes>> waiting;
  for (std::size_t at = 1000; at < whole.size(); at += 1000) {
    auto owner = slice(whole, at, 1000);
    waiting.push_back(owner);
    const protocol::ByteView piece(*owner);
    writer->add(std::move(owner), piece);
  }
  // Destroying the writer blocks while the sink holds its call, so it runs on another thread and
  // this one stays free to release it.
  auto abandoned = std::async(std::launch::async, [&] { writer.reset(); });
  // A slow machine cannot fail this check, since a late start also ends in a timeout.
  EXPECT_EQ(abandoned.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the write in hand is waited for";
  {
    std::lock_guard guard(sink.lock);
    sink.holdFirst = false;
    sink.released = true;
  }
  sink.changed.notify_all();
  abandoned.get();
  for (const auto& buffer : waiting) EXPECT_TRUE(buffer.expired());
  std::lock_guard guard(sink.lock);
  EXPECT_EQ(sink.bytes, protocol::Bytes(whole.begin(), whole.begin() + 1000));
}

TEST(FileHandleSink, AGatheredWriteOfManyPiecesLandsWhole) {
  filestest::TempFolder root;
  auto folder = files::openReceiveFolder(root.path());
  ASSERT_TRUE(folder);
  auto sink = files::FileHandleSink::open(*folder, "staged");
  ASSERT_TRUE(sink);
  // More pieces than one system call takes, past the writeback step.
  const auto whole = pattern(std::size_t(files::FileHandleSink::writebackStep) + 300 * 4099);
  // These views borrow from whole, which must outlive both writes. Each piece is 4099 bytes, 3
  // more than 4096, so the piece edges drift against 4096-byte blocks.
  std::vector<protocol::ByteView> pieces;
  for (std::size_t at = 0; at < whole.size(); at += 4099)
    pieces.push_back(protocol::ByteView(whole).subspan(at, std::min<std::size_t>(4099, whole.size() - at)));
  // Two calls, so the second must carry on where the first ended, at byte 200 * 4099 = 819,800.
  ASSERT_TRUE((*sink)->writeGathered(std::span(pieces).first(200)));
  ASSERT_TRUE((*sink)->writeGathered(std::span(pieces).subspan(200)));
  ASSERT_TRUE((*sink)->synchronize());
  ASSERT_TRUE((*sink)->close());
  const auto text = root.read("staged");
  EXPECT_EQ(protocol::Bytes(text.begin(), text.end()), whole);
}

}  // namespace
