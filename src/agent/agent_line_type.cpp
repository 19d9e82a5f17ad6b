#include "agent/agent_line_type.hpp"

#include <cstddef>
#include <cstring>

namespace agent {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  bool take(char c) {
    if (peek() != c || atEnd()) return false;
    ++at_;
    return true;
  }
  void skipSpace() {
    while (!atEnd() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }
  // A string whose opening quote is next: its raw bytes, and whether it
  // holds an escape. False when it does not end.
  bool string(std::string_view& raw, bool& escaped) {
    if (!take('"')) return false;
    const std::size_t start = at_;
    escaped = false;
    // Long texts are the bulk of a line: memchr walks them many bytes at a
    // time.
    while (!atEnd()) {
      const char* from = text_.data() + at_;
      const std::size_t left = text_.size() - at_;
      const auto* quote = static_cast<const char*>(std::memchr(from, '"', left));
      if (!quote) return false;
      const auto* escape = static_cast<const char*>(std::memchr(from, '\\', std::size_t(quote - from)));
      if (escape) {
        escaped = true;
        at_ += std::size_t(escape - from) + 2;
        continue;
      }
      at_ += std::size_t(quote - from);
      raw = text_.substr(start, at_ - start);
      ++at_;
      return true;
    }
    return false;
  }
  // Any value: strings are walked so that brackets inside them do not
  // count; containers by their depth; anything else up to its delimiter.
  bool value() {
    const char first = peek();
    if (first == '"') {
      std::string_view raw;
      bool escaped;
      return string(raw, escaped);
    }
    if (first == '{' || first == '[') {
      std::size_t depth = 0;
      while (!atEnd()) {
        const char c = text_[at_];
        if (c == '"') {
          std::string_view raw;
          bool escaped;
          if (!string(raw, escaped)) return false;
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    const std::size_t start = at_;
    while (!atEnd()) {
      const char c = text_[at_];
      if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
      ++at_;
    }
    return at_ > start;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

AgentLineType scanAgentLineType(std::string_view line) {
  using Kind = AgentLineType::Kind;
  // A full parse skips a byte-order mark; this scan leaves such a line to it.
  if (line.starts_with("\xEF\xBB\xBF")) return {Kind::undecided, {}};
  Scanner scan(line);
  scan.skipSpace();
  if (!scan.take('{')) return {};
  AgentLineType found;
  bool decoding = false;
  scan.skipSpace();
  if (scan.take('}')) return {};
  for (;;) {
    std::string_view key;
    bool keyEscaped;
    if (!scan.string(key, keyEscaped)) return {};
    scan.skipSpace();
    if (!scan.take(':')) return {};
    scan.skipSpace();
    // An escaped key may spell "type": only decoding tells.
    if (keyEscaped) decoding = true;
    if (!keyEscaped && key == "type") {
      if (scan.peek() == '"') {
        std::string_view value;
        bool valueEscaped;
        if (!scan.string(value, valueEscaped)) return {};
        // The last "type" of an object is the one a parse keeps.
        found = valueEscaped ? AgentLineType{Kind::undecided, {}} : AgentLineType{Kind::text, value};
      } else {
        if (!scan.value()) return {};
        found = {};
      }
    } else if (!scan.value()) {
      return {};
    }
    scan.skipSpace();
    if (scan.take(',')) {
      scan.skipSpace();
      continue;
    }
    if (!scan.take('}')) return {};
    break;
  }
  scan.skipSpace();
  // A parse ends its input at a zero byte, and takes what came before.
  if (scan.peek() != '\0') return {};
  if (decoding) return {Kind::undecided, {}};
  return found;
}

}  // namespace agent
