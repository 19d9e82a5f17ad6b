// The digest worked out on its own thread equals the digest of the whole,
// however the bytes are cut, and lets go of each piece's buffer.
#include <gtest/gtest.h>

#include "files/background_digest.hpp"
#include "security/crypto.hpp"

namespace {

protocol::Bytes pattern(std::size_t size) {
  protocol::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 31 + i / 97);
  return bytes;
}

TEST(BackgroundDigest, EqualsTheWholeDigestHoweverTheBytesAreCut) {
  const auto whole = pattern(2 * files::BackgroundDigest::maxWaitingBytes + 12345);
  // Piece sizes, used in turn: tiny, odd, larger than the queue's limit.
  const std::vector<std::vector<std::size_t>> cuts = {
      {whole.size()}, {1, 1u << 20}, {262'144}, {7, 65'536, 3}, {files::BackgroundDigest::maxWaitingBytes + 1, 0, 1000}};
  for (const auto& sizes : cuts) {
    files::BackgroundDigest digest;
    std::size_t at = 0;
    for (std::size_t i = 0; at < whole.size(); ++i) {
      const std::size_t n = std::min(sizes[i % sizes.size()], whole.size() - at);
      auto owner = std::make_shared<const protocol::Bytes>(whole.begin() + std::ptrdiff_t(at),
                                                           whole.begin() + std::ptrdiff_t(at + n));
      const protocol::ByteView piece(*owner);
      digest.add(std::move(owner), piece);
      at += n;
    }
    EXPECT_EQ(digest.digest(), security::crypto::sha256(whole)) << "first piece " << sizes.front();
  }
}

TEST(BackgroundDigest, AnswersPartWayAndGoesOnAndReleasesEachPiece) {
  const auto whole = pattern(100'000);
  files::BackgroundDigest digest;
  EXPECT_EQ(digest.digest(), security::crypto::sha256(protocol::ByteView()));
  auto first = std::make_shared<const protocol::Bytes>(whole.begin(), whole.begin() + 40'000);
  std::weak_ptr<const protocol::Bytes> watched = first;
  // A piece may lie anywhere inside its buffer.
  digest.add(first, protocol::ByteView(*first).subspan(0, 40'000));
  first.reset();
  EXPECT_EQ(digest.digest(), security::crypto::sha256(protocol::ByteView(whole).first(40'000)));
  EXPECT_TRUE(watched.expired());
  auto rest = std::make_shared<const protocol::Bytes>(whole.begin() + 40'000, whole.end());
  digest.add(rest, *rest);
  EXPECT_EQ(digest.digest(), security::crypto::sha256(whole));
}

}  // namespace
