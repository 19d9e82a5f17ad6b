/*
 * Two payloads are tested at their limits: a JSON message with a maximum size, and a token record
 * whose fields have their own ranges. Raw input is assembled field by field, so that a length can
 * disagree with the data and a field can hold a value that must be refused. The last test fixes
 * the order of the checks, which decides the error when the input is wrong in two ways.
 */
#include "protocol/payloads/agent.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace protocol {
namespace {

// The announced length and the bytes present are separate, so a test can let them disagree. The
// filler '{' is not valid JSON, and decoding still succeeds, so the JSON is not parsed at this
// level.
Bytes agentBytes(std::uint32_t announced, std::size_t present) {
  Bytes out;
  appendUInt32(out, announced);
  out.insert(out.end(), present, '{');
  return out;
}

TEST(AgentMessagePayload, SizeLimit) {
  struct Case {
    std::uint32_t announced;
    std::size_t present;
    std::optional<CodecError> error;
  };
  // The limit is 8 MiB, and 8,388,608 bytes still pass while one more is refused with its size in
  // the error. Zero is accepted. The last entry announces too much and also brings too little,
  // which reports the missing bytes.
  const Case cases[] = {
      {0, 0, std::nullopt},
      {8'388'608, 8'388'608, std::nullopt},
      {8'388'609, 8'388'609, AgentMessagePayload::PayloadError{8'388'609}},
      {8'388'609, 8, ReadError::outOfBounds},  // short input wins over the size check
  };
  for (const auto& c : cases) {
    Bytes bytes = agentBytes(c.announced, c.present);
    ByteReader reader(bytes);
    auto result = AgentMessagePayload::decode(reader);
    if (c.error) {
      ASSERT_FALSE(result) << c.announced;
      EXPECT_EQ(result.error(), *c.error) << c.announced;
    } else {
      ASSERT_TRUE(result) << c.announced;
      EXPECT_EQ(result->json.size(), c.present);
    }
  }
  AgentMessagePayload message{toBytes(R"({"type":"hello"})")};
  Bytes out;
  message.encode(out);
  // The JSON text is 16 characters long, or 0x10.
  EXPECT_EQ(hexString(Bytes(out.begin(), out.begin() + 4)), "00000010");
  ByteReader reader(out);
  EXPECT_EQ(AgentMessagePayload::decode(reader), message);
}

// The defaults form a valid record, so a test changes one field and knows that a refusal comes
// from it. Version, environment and time are kept as raw integers to let tests write values that
// should not decode.
struct TokenFields {
  std::uint8_t version = 1;
  std::string taskID = "task-1";
  Bytes token = Bytes(32, 0xEE);
  std::uint8_t environment = 1;
  std::string bundleID = "com.example.phone";
  // The time is held as the bit pattern of a double, so NaN and the infinities go onto the wire
  // unchanged.
  std::uint64_t sentAtBits = std::bit_cast<std::uint64_t>(1.7e9);
};

// The order of the appends is the wire order. The cuts in the last test count bytes from the end
// and depend on the time being written last and the bundle ID just before it.
Bytes tokenBytes(const TokenFields& f) {
  Bytes out;
  appendUInt8(out, f.version);
  appendLengthPrefixedString(out, f.taskID);
  appendLengthPrefixedData(out, f.token);
  appendUInt8(out, f.environment);
  appendLengthPrefixedString(out, f.bundleID);
  appendUInt64(out, f.sentAtBits);
  return out;
}

CodecResult<LiveActivityTokenPayload> decodeToken(const Bytes& bytes) {
  ByteReader reader(bytes);
  return LiveActivityTokenPayload::decode(reader);
}

TEST(LiveActivityTokenPayload, KnownBytesAndRoundTrip) {
  LiveActivityTokenPayload payload{"t1", {0xAA, 0xBB}, LiveActivityTokenPayload::Environment::production, "b.id", 1.5};
  Bytes out;
  payload.encode(out);
  // The initialiser names no version, yet 01 is written in front. 1.5 is 3ff8000000000000 as a
  // double.
  EXPECT_EQ(hexString(out), "01" "00027431" "00000002aabb" "01" "0004622e6964" "3ff8000000000000");
  EXPECT_EQ(decodeToken(out), payload);
  EXPECT_FALSE(payload.tokenIsEmpty());

  // A byte after the time neither fails the decode nor changes the result.
  Bytes withExtra = out;
  withExtra.push_back(0x99);
  EXPECT_EQ(decodeToken(withExtra), payload);
}

TEST(LiveActivityTokenPayload, LimitsAndRefusals) {
  const CodecError invalid = DecodeError::invalidPayload();
  // Starts from the valid defaults, applies one change and returns the bytes, so the entries below
  // show just what differs.
  auto with = [](auto change) {
    TokenFields f;
    change(f);
    return tokenBytes(f);
  };
  std::string twoByteTask;  // 64 x "é" = 128 bytes
  for (int i = 0; i < 64; ++i) twoByteTask += "é";
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<CodecError> error;
  };
  // Text limits count bytes, not characters: 64 two-byte characters fill the task ID's 128, and
  // one more letter is too long. The bundle ID may have 1 to 155 bytes and the token 0 to 256.
  // Versions above 1 are accepted and 0 is not. Bad UTF-8 keeps its own error because it is found
  // while the text is read.
  const Case cases[] = {
      {"version 2", with([](TokenFields& f) { f.version = 2; }), std::nullopt},
      {"version 255", with([](TokenFields& f) { f.version = 255; }), std::nullopt},
      {"version 0", with([](TokenFields& f) { f.version = 0; }), invalid},
      {"taskID 128", with([](TokenFields& f) { f.taskID = std::string(128, 't'); }), std::nullopt},
      {"taskID 128 in two-byte characters", with([&](TokenFields& f) { f.taskID = twoByteTask; }), std::nullopt},
      {"taskID 129", with([](TokenFields& f) { f.taskID = std::string(129, 't'); }), invalid},
      {"taskID 129 with a two-byte character", with([&](TokenFields& f) { f.taskID = twoByteTask + "t"; }), invalid},
      {"taskID empty", with([](TokenFields& f) { f.taskID.clear(); }), invalid},
      {"bundleID 155", with([](TokenFields& f) { f.bundleID = std::string(155, 'b'); }), std::nullopt},
      {"bundleID 156", with([](TokenFields& f) { f.bundleID = std::string(156, 'b'); }), invalid},
      {"bundleID empty", with([](TokenFields& f) { f.bundleID.clear(); }), invalid},
      {"token empty", with([](TokenFields& f) { f.token.clear(); }), std::nullopt},
      {"token 256", with([](TokenFields& f) { f.token = Bytes(256, 1); }), std::nullopt},
      {"token 257", with([](TokenFields& f) { f.token = Bytes(257, 1); }), invalid},
      {"environment 0", with([](TokenFields& f) { f.environment = 0; }), std::nullopt},
      {"environment 2", with([](TokenFields& f) { f.environment = 2; }), invalid},
      {"sentAt NaN", with([](TokenFields& f) { f.sentAtBits = std::bit_cast<std::uint64_t>(std::nan("")); }), invalid},
      {"sentAt +inf",
       with([](TokenFields& f) { f.sentAtBits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity()); }),
       invalid},
      {"sentAt -inf",
       with([](TokenFields& f) { f.sentAtBits = std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity()); }),
       invalid},
      {"bundleID not UTF-8", with([](TokenFields& f) { f.bundleID = "\xC0\xAF"; }), ReadError::invalidUTF8},
  };
  for (const auto& c : cases) {
    auto result = decodeToken(c.bytes);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      // What was accepted must also encode into bytes that decode to an equal payload, so encode
      // may not shorten or alter a value at a limit.
      Bytes again;
      result->encode(again);
      EXPECT_EQ(decodeToken(again), *result) << c.name;
    }
  }
}

TEST(LiveActivityTokenPayload, CheckOrder) {
  // An environment byte of 2 is refused at once, before the cut further on.
  TokenFields badEnvironment;
  badEnvironment.environment = 2;
  Bytes bytes = tokenBytes(badEnvironment);
  // Twelve bytes are the 8 of the time and the last 4 of the bundle ID, which keeps 13 of its 17
  // characters. Had the environment been checked after reading on, the error would be outOfBounds.
  bytes.resize(bytes.size() - 12);
  EXPECT_EQ(decodeToken(bytes).error(), CodecError(DecodeError::invalidPayload()));

  // Limits wait until every field is read: an empty taskID with a cut sentAt is outOfBounds.
  TokenFields emptyTask;
  emptyTask.taskID.clear();
  Bytes cut = tokenBytes(emptyTask);
  // Five of the eight bytes of the time remain. The empty task ID would be invalid, but the
  // missing bytes are reported first.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(decodeToken(cut).error(), CodecError(ReadError::outOfBounds));

  TokenFields longToken;
  // A token of 300 bytes is over the limit of 256 but can be read in full. Its limit also waits
  // for the last field, where one byte is missing, so the result is outOfBounds and not an invalid
  // payload.
  longToken.token = Bytes(300, 1);
  Bytes cutLong = tokenBytes(longToken);
  cutLong.resize(cutLong.size() - 1);
  EXPECT_EQ(decodeToken(cutLong).error(), CodecError(ReadError::outOfBounds));
}

}  // namespace
}  // namespace protocol
