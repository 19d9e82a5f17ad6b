// The built host with trusted phones whose names try to forge log lines,
// drive the terminal or turn the text around: each session's line is one
// line of the host's log, with the name escaped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e_input/host_fixture.hpp"
#include "support/forged_lines.hpp"
#include "support/phone/test_phone.hpp"

namespace {

using namespace std::chrono_literals;

using HostileNames = e2e_input::HostFixture;

TEST_F(HostileNames, EachSessionIsOneLineWithTheNameEscaped) {
  struct Case {
    std::string name;
    std::string shown;
    bool admitted = true;
  };
  const std::vector<Case> cases = {
      {"Ada\n00:00:00.000 [com.sorvell:forged] fault: INJECTED\x1b[2J\x07",
       "Ada\\x0a00:00:00.000 [com.sorvell:forged] fault: INJECTED\\x1b[2J\\x07"},
      {std::string("Bo\r\0b\x7f", 6), "Bo\\x0d\\x00b\\x7f"},
      {"Cy\u202egpj.exe\u2066\u200f", "Cy\\u202egpj.exe\\u2066\\u200f"},
      {"Di\u009b" "31m\u0085", "Di\\u009b" "31m\\u0085"},
      // A name that spells an escape out reads apart from one holding the
      // character; the separators break lines in many viewers.
      {"Fay\\x0a\u2028forged\u2029", "Fay\\\\x0a\\u2028forged\\u2029"},
      // Names are UTF-8 on the wire: a hello with any other bytes is refused.
      {"Ed\xc3\n\xff", "Ed\\xc3\\x0a\\xff", false},
  };
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  std::vector<phone::TestPhone::Identity> phones(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Trusted under a plain name (a stored record is JSON, which holds no
    // malformed UTF-8); the hostile one is what the phone says in its hello.
    ASSERT_TRUE(trust(phones[i]));
    phones[i].name = cases[i].name;
  }
  const auto port = listenOnFreePort();
  host_ = start();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].shown);
    auto phone = connectWhenListening(port, phones[i]);
    ASSERT_TRUE(phone) << log();
    EXPECT_EQ(phone->authenticateSession(*mac).authenticated(), cases[i].admitted) << log();
    phone->close();
  }
  ASSERT_TRUE(stopsCleanly()) << log();

  const auto text = log();
  const auto lines = testsupport::logLines(text);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const auto sessions = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("] info: Authenticated session with " + c.shown) != std::string::npos &&
             line.ends_with(c.shown);
    });
    EXPECT_EQ(sessions, c.admitted ? 1 : 0) << text;
  }
  testsupport::expectNothingRaw(text, "00:00:00.000 ");
}

}  // namespace
