/*
 * Checks which strings are accepted as browser addresses, and that openInBrowser passes an
 * accepted one to the given program unchanged. The program is a small script that writes down its
 * arguments, and the test polls for that record because it may appear after the call has returned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/browser.hpp"
#include "support/wait_for.hpp"

#include <stdlib.h>

namespace {

TEST(BrowserURL, OnlyHttpsAddressesWithAHostGo) {
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://checkout.example.test/session/abc?x=1", true},
      {"HTTPS://Example.test/", true},
      {"http://example.test/", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https:///path", false},
      {"https://-example.test", false},
      {"https://example.test/a b", false},
      {"https://example.test/\n", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::isBrowserURL(c.url), c.opens) << c.url;
}

TEST(BrowserURL, TheProgramGetsTheAddressAsItsOneArgument) {
  std::string pattern = (std::filesystem::temp_directory_path() / "browser-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const auto script = dir / "record.sh";
  const auto record = dir / "opened";
  {
    // The block closes the stream before the script is run; Linux refuses to execute a file still
    // open for writing.
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Shell syntax in the address stays text: no shell ever reads it.
  const std::string url = "https://example.test/x;touch$IFS" + (dir / "pwned").string();
  EXPECT_TRUE(platform::openInBrowser(url, script));
  EXPECT_FALSE(platform::openInBrowser("http://example.test/", script));
  std::string text;
  testsupport::waitFor([&] {
    std::ifstream in(record);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !text.empty();
  });
  EXPECT_EQ(text, "1|" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  std::filesystem::remove_all(dir);
}

}  // namespace
