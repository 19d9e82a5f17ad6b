// The clipboard owner's answer, which any X client controls: any property
// type, item format, length and remainder. What reads as text is valid
// UTF-8 within the limit and exactly the bytes the owner sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11_input/x11_clipboard.hpp"
#include "protocol/bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool incremental = data[0] & 1;
  const int format = (data[0] >> 1) % 3 == 0 ? 8 : ((data[0] >> 1) % 3 == 1 ? 16 : 32);
  const unsigned long after = data[1] % 4 == 0 ? data[1] : 0;
  const std::size_t limit = data[2] % 2 == 0 ? platform::x11input::X11Clipboard::maxTextBytes : data[2];
  const unsigned char* items = data + 3;
  const unsigned long count = size - 3;
  auto text = platform::x11input::selectionText(incremental, format, count ? items : nullptr, count, after, limit);
  if (!text) return 0;
  if (incremental || format != 8 || after != 0 || text->size() > limit || text->size() != count ||
      std::memcmp(text->data(), items, count) != 0 || !protocol::isValidUTF8(*text))
    std::abort();
  return 0;
}
