#pragma once
// The phone's offered file name made safe for one path component of the
// receiving folder.
#include <string>
#include <string_view>

namespace files {

// Never empty, never "." or "..", never contains "/" and is at most 240
// bytes of UTF-8. Invalid UTF-8 reads as U+FFFD.
std::string receivedFileName(std::string_view offered);

// The text after the last "." of a name whose first character is not that
// dot; empty when there is none. `stem` is the name without ".<extension>".
struct NameParts {
  std::string stem;
  std::string extension;
};
NameParts splitExtension(std::string_view name);

}  // namespace files
