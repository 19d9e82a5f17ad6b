#pragma once
// The agent's loose markdown as one line of plain text: lines are cut into
// blocks (paragraphs, bullets, numbered items, headings, table rows; fences
// and table rules dropped), each block's inline markup is rendered away and
// the texts are joined with single spaces.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace presentation::ReplyMarkdown {

struct Paragraph {
  std::string text;
  bool operator==(const Paragraph&) const = default;
};
struct Bullet {
  std::string text;
  bool operator==(const Bullet&) const = default;
};
struct Numbered {
  std::string marker;  // "2." or "10)"
  std::string text;
  bool operator==(const Numbered&) const = default;
};
struct Heading {
  std::string text;
  bool operator==(const Heading&) const = default;
};
using Block = std::variant<Paragraph, Bullet, Numbered, Heading>;

std::vector<Block> blocks(std::string_view text);
// The rendered text of one block's inline markdown.
std::string inlineText(std::string_view text);
// Pattern-based removal of bold, code and link markers.
std::string stripMarkers(std::string_view text);
std::string plainText(std::string_view text);

// The inline-only renderer behind inlineText: emphasis, strong emphasis,
// code spans, links and images (their text), autolinks, backslash escapes
// and entity references; white space is kept as it is. None when the text
// cannot be rendered.
std::optional<std::string> renderInline(std::string_view text);

}  // namespace presentation::ReplyMarkdown
