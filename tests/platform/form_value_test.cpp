// Reading one value out of a query or fragment ("a=1&b=2"): the sign-in
// links the browser hands back and the requests the test backend reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/https_client.hpp"

namespace {

TEST(FormValue, DecodesTheNamedValueAndLeavesBrokenEscapesAsTheyStand) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&b=2", "c", std::nullopt},
      {"", "a", std::nullopt},
      {"a", "a", ""},
      {"a=", "a", ""},
      {"a=1&a=2", "a", "1"},
      {"note=two+words%21", "note", "two words!"},
      {"e%6Dail=x%40y.z", "email", "x@y.z"},
      {"code=%4a%4B", "code", "JK"},
      {"bad=%zz%4", "bad", "%zz%4"},
      {"tail=%", "tail", "%"},
      {"token=a=b", "token", "a=b"},
      {"&&x=1", "x", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::formValue(c.query, c.name), c.expected) << c.query << " " << c.name;
}

}  // namespace
