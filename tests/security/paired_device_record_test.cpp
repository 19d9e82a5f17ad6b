/*
 * Pins down the JSON form of a paired device record in both directions. Encoding is compared with
 * an exact string and then fed back through the decoder, while hand-written JSON probes what the
 * decoder tolerates and which error it gives for each kind of bad input. Tests that need a valid
 * record start from pairedRecord and change only the fields they are about.
 */
#include "security/paired_device_record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace security {
namespace {

using protocol::Bytes;

// Leaves the optional fields unset and the lists empty. The key bytes are picked so that their
// Base64 contains both "+" and "/", which tells the standard alphabet from the URL-safe one. The
// fraction .625 is exact in binary, so the time prints with the same digits.
PairedDeviceRecord pairedRecord() {
  PairedDeviceRecord r;
  r.id = *protocol::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  r.name = "Ana’s phone";
  r.model = "iPhone15,2";
  r.publicKey = Bytes{0xFB, 0xFF, 0x01, 0x02};  // Base64 "+/8BAg=="
  r.pairedAt = 789012345.625;
  return r;
}

std::expected<PairedDeviceRecord, RecordCodingError> decode(std::string_view json) {
  return decodePairedDeviceRecord(protocol::asBytes(json));
}

// The whole string is compared, so key order counts too. Unset optionals are left out, whereas
// empty lists are still written as [].
TEST(PairedDeviceRecordTest, RecordMadeAtPairingWritesOnlyTheFixedKeys) {
  auto json = encodeJSON(pairedRecord());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Ana’s phone","model":"iPhone15,2",)"
            R"("publicKey":"+/8BAg==","pairedAt":789012345.625,"knownIPv6Addresses":[],"knownVPNAddresses":[]})");
}

TEST(PairedDeviceRecordTest, EveryRecordRoundTrips) {
  auto full = pairedRecord();
  full.lastKnownIPv4Address = "192.168.1.20";
  full.lastKnownBroadcastAddress = "192.168.1.255";
  // An empty string is a value and has to come back as one, not as an unset field.
  full.wakeMACAddress = "";
  full.lastKnownWANIPv4Address = "203.0.113.7";
  full.lastKnownExternalPort = 65535;
  full.knownIPv6Addresses = {"fe80::1", "2001:db8::2"};
  full.knownVPNAddresses = {"100.64.0.3"};
  full.accountTag = Bytes(16, 0xAB);
  // 0.1 has no exact binary form, so this passes only if enough digits are written to restore the
  // same double.
  full.pairedAt = 0.1;
  for (const auto& record : {pairedRecord(), full}) {
    auto json = encodeJSON(record);
    ASSERT_TRUE(json);
    auto back = decode(*json);
    ASSERT_TRUE(back) << *json;
    EXPECT_EQ(*back, record);
  }
}

TEST(PairedDeviceRecordTest, ReadingRules) {
  const std::string base = R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"n","model":"m","publicKey":"AQI=")";
  // The extra text goes in just before the closing brace, so it has to bring its own leading
  // comma.
  auto withPairedAt = [&](std::string_view extra) { return "{" + base + R"(,"pairedAt":12.5)" + std::string(extra) + "}"; };

  auto minimal = decode(withPairedAt(R"(,"unknownKey":{"x":1})"));
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->knownIPv6Addresses.empty());
  EXPECT_TRUE(minimal->knownVPNAddresses.empty());
  EXPECT_FALSE(minimal->lastKnownExternalPort);

  // An explicit null reads like a missing key for optional fields and lists, but the required name
  // below is refused for it.
  auto nulls = decode(withPairedAt(R"(,"lastKnownExternalPort":null,"knownVPNAddresses":null,"accountTag":null)"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->lastKnownExternalPort);
  EXPECT_FALSE(nulls->accountTag);

  struct Case {
    const char* name;
    std::string json;
    RecordCodingError error;
  };
  // 70000 lies above 65535, the highest port, and "AQI" lacks the padding of "AQI=". Right type
  // with an unusable value gives invalidValue, a wrong type gives typeMismatch, and a top level
  // that isn't an object counts as invalidJSON.
  const Case refused[] = {
      {"no pairedAt", "{" + base + "}", RecordCodingError::missingValue},
      // A later duplicate key replaces the earlier one.
      {"null name", withPairedAt(R"(,"name":null)"), RecordCodingError::missingValue},
      {"port 70000", withPairedAt(R"(,"lastKnownExternalPort":70000)"), RecordCodingError::invalidValue},
      {"port -1", withPairedAt(R"(,"lastKnownExternalPort":-1)"), RecordCodingError::invalidValue},
      {"port as text", withPairedAt(R"(,"lastKnownExternalPort":"80")"), RecordCodingError::typeMismatch},
      {"bad id", R"({"id":"nope","name":"n","model":"m","publicKey":"AQI=","pairedAt":1})",
       RecordCodingError::invalidValue},
      {"bad Base64", withPairedAt(R"(,"publicKey":"AQI")"), RecordCodingError::invalidValue},
      {"pairedAt as text", "{" + base + R"(,"pairedAt":"1"})", RecordCodingError::typeMismatch},
      {"list of numbers", withPairedAt(R"(,"knownIPv6Addresses":[1])"), RecordCodingError::typeMismatch},
      {"array", "[]", RecordCodingError::invalidJSON},
      {"not JSON", "{", RecordCodingError::invalidJSON},
  };
  for (const auto& c : refused) {
    auto result = decode(c.json);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// List order matters, and an empty address is not equal to an unset one.
TEST(PairedDeviceRecordTest, EqualityIsFieldByField) {
  auto a = pairedRecord();
  a.knownVPNAddresses = {"x", "y"};
  auto b = a;
  b.knownVPNAddresses = {"y", "x"};
  EXPECT_NE(a, b);
  auto c = a;
  c.wakeMACAddress = "";
  EXPECT_NE(a, c);
}

TEST(PairedDeviceRecordTest, TextThatIsNotUTF8IsAnEncodingError) {
  auto r = pairedRecord();
  // The byte 0xff can't occur anywhere in UTF-8, so the encoder has to return an error instead of
  // JSON.
  r.name = "bad\xff";
  EXPECT_EQ(encodeJSON(r).error(), RecordCodingError::invalidText);
}

}  // namespace
}  // namespace security
