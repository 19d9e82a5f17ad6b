// What tells a launcher left by a killed host: its parent and state from a
// stat line whose command name the process chose itself, and its
// environment's values.
#include <gtest/gtest.h>

#include <string>

#include "agent/agent_orphans.hpp"

namespace {

using namespace std::string_literals;

TEST(OrphanedLaunchers, StatLinesAreReadPastTheCommandName) {
  struct Case {
    const char* name;
    std::string stat;
    std::optional<pid_t> parent;
    std::optional<char> state;
  };
  const Case cases[] = {
      {"plain", "4242 (Brennix) S 1 4242 4242 0 -1", 1, 'S'},
      {"a name with blanks and parentheses", "77 (a) Z (b) R 913 77 77", 913, 'R'},
      {"a zombie", "9 (Brennix) Z 1 9 9", 1, 'Z'},
      {"no parent", "9 (Brennix) S", std::nullopt, 'S'},
      {"no name's end", "9 (Brennix S 1", std::nullopt, std::nullopt},
      {"nothing after the name", "9 (Brennix)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agent::procStatParent(c.stat), c.parent);
    EXPECT_EQ(agent::procStatState(c.stat), c.state);
  }
}

TEST(OrphanedLaunchers, EnvironmentValuesAreWholeNamesOnly) {
  const auto block = "BRENNIX_HOST_MANAGED_X=0\0BRENNIX_HOST_MANAGED=1\0HOME=/home/ada\0EMPTY=\0"s;
  EXPECT_EQ(agent::environValue(block, "BRENNIX_HOST_MANAGED"), "1");
  EXPECT_EQ(agent::environValue(block, "HOME"), "/home/ada");
  EXPECT_EQ(agent::environValue(block, "EMPTY"), "");
  EXPECT_EQ(agent::environValue(block, "HOM"), std::nullopt);
  EXPECT_EQ(agent::environValue("HOME=/x"s, "HOME"), "/x");
  EXPECT_EQ(agent::environValue(""s, "HOME"), std::nullopt);
}

}  // namespace
