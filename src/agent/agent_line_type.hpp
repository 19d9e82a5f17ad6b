#pragma once
// The top-level "type" of one line from the agent, read by a single pass
// over its bytes that builds nothing. Most of what the agent sends is of a
// type the host only counts; parsing such a line whole just to learn that
// cost the host thread most of its time under a stream of lines.
//
// For a line that is a JSON object the answer agrees with a full parse:
// `absent` when the object has no "type" or its (last) "type" is not text,
// `text` with the value otherwise. Where agreeing would take decoding (an
// escape in a key or in the value, a byte-order mark) the answer is
// `undecided` and the caller parses. For a line that is no JSON object the
// answer means nothing: a caller that acts on a type parses the line first.
#include <string_view>

namespace agent {

struct AgentLineType {
  enum class Kind { absent, text, undecided };
  Kind kind = Kind::absent;
  std::string_view value;  // the text's bytes in the line, for `text`
  bool operator==(const AgentLineType&) const = default;
};

AgentLineType scanAgentLineType(std::string_view line);

}  // namespace agent
