#pragma once
// A host's log after hostile names went into it: its lines, and the check
// that nothing raw got through, with no control byte but the lines' own ends,
// no line or paragraph separator, and no line of the forger's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> logLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `forgedStart` is how the forger's line would begin.
inline void expectNothingRaw(const std::string& text, const std::string& forgedStart) {
  EXPECT_EQ(std::count_if(text.begin(), text.end(),
                          [](char b) { return static_cast<unsigned char>(b) < 0x20 && b != '\n'; }),
            0);
  EXPECT_EQ(text.find("\u2028"), std::string::npos);
  EXPECT_EQ(text.find("\u2029"), std::string::npos);
  for (const auto& line : logLines(text)) EXPECT_FALSE(line.starts_with(forgedStart)) << line;
}

}  // namespace testsupport
