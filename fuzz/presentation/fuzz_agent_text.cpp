// The agent's free text through the markdown renderer, the narration and
// the progress phrases: any bytes give some text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "task/narration.hpp"
#include "task/reply_markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)presentation::ReplyMarkdown::plainText(text);
  (void)presentation::ReplyMarkdown::renderInline(text);
  (void)presentation::ReplyMarkdown::stripMarkers(text);
  (void)presentation::displayableLine(text);
  (void)presentation::narrationSentence(text);
  (void)presentation::stripStockSentences(text);
  (void)presentation::outcomeText(text);
  (void)presentation::progressPhrase(text);
  (void)presentation::waitMessage(text, std::nullopt, size % 2 == 0);
  return 0;
}
