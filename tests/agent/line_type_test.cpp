// The scan that reads an agent line's "type" without parsing it: where it
// answers it agrees with a full parse, and it leaves to the parse whatever
// needs decoding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/agent_line_type.hpp"

namespace {

using Kind = agent::AgentLineType::Kind;

struct Case {
  const char* name;
  std::string line;
  Kind kind;
  std::string value;
};

const Case cases[] = {
    {"plain", R"({"type":"task.event","task_id":"t1"})", Kind::text, "task.event"},
    {"spaced", " \t{ \"v\" : 1 , \"type\" :\"agent.activity\" }\r", Kind::text, "agent.activity"},
    {"after nested values", R"({"a":{"type":"x","b":[1,"}",{"c":"]"}]},"s":"\"type\":\"y\"","type":"z"})", Kind::text,
     "z"},
    {"last of two", R"({"type":"agent.permissions","type":"task.event"})", Kind::text, "task.event"},
    {"not text", R"({"type":5})", Kind::absent, ""},
    {"text then not text", R"({"type":"agent.activity","type":null})", Kind::absent, ""},
    {"no type", R"({"event":"acting","detail":"type"})", Kind::absent, ""},
    {"empty object", "{}", Kind::absent, ""},
    {"nested type only", R"({"inner":{"type":"agent.activity"}})", Kind::absent, ""},
    {"escaped value", R"({"type":"agent\u002eactivity"})", Kind::undecided, ""},
    {"escaped key", R"({"typ\u0065":"agent.activity"})", Kind::undecided, ""},
    {"escaped other key", R"({"type":"task.event","\u0074ype":"agent.activity"})", Kind::undecided, ""},
    {"byte-order mark", "\xEF\xBB\xBF{\"type\":\"agent.activity\"}", Kind::undecided, ""},
    {"an array", R"([{"type":"agent.activity"}])", Kind::absent, ""},
    {"junk", "not a line of json", Kind::absent, ""},
    {"unfinished", R"({"type":"agent.activity")", Kind::absent, ""},
    {"trailing text", R"({"type":"agent.activity"} x)", Kind::absent, ""},
    // A parse takes a zero byte for the end of its input.
    {"a zero byte after the object", std::string(R"({"type":"agent.activity"} )") + '\0' + "x", Kind::text,
     "agent.activity"},
};

TEST(AgentLineType, ReadsTheTypeAsAFullParseWouldOrLeavesItToTheParse) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scanned = agent::scanAgentLineType(c.line);
    EXPECT_EQ(scanned.kind, c.kind);
    EXPECT_EQ(std::string(scanned.value), c.value);
    // Where the scan answers for an object, the parse says the same.
    const auto parsed = nlohmann::json::parse(c.line, nullptr, false);
    if (!parsed.is_object() || scanned.kind == Kind::undecided) continue;
    const auto type = parsed.find("type");
    if (scanned.kind == Kind::text) {
      ASSERT_TRUE(type != parsed.end() && type->is_string());
      EXPECT_EQ(type->get<std::string>(), c.value);
    } else {
      EXPECT_TRUE(type == parsed.end() || !type->is_string());
    }
  }
}

}  // namespace
