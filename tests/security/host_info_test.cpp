/*
 * Tests how the hardware model and the display name are chosen, using temporary files and a
 * callback as the sources. No file exists until a test writes it, so the fallback "Mac" is checked
 * first. Later steps build on earlier state, so their order matters.
 */
#include "security/host_info.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace security {
namespace {

class HostInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("host-info-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    sources_.productNamePath = dir_ / "product_name";
    sources_.machineInfoPath = dir_ / "machine-info";
    // Reads hostName_ on each call, so a test can set it after SetUp; unset means no host name.
    sources_.hostName = [this] { return hostName_; };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // next read. The explicit size lets NUL bytes through.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }

  std::filesystem::path dir_;
  HostInfoSources sources_;
  std::optional<std::string> hostName_;
};

TEST_F(HostInfoTest, HardwareModel) {
  EXPECT_EQ(hardwareModel(sources_), "Mac");  // no file
  struct Case {
    std::string_view content;
    std::string_view expected;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the NUL, which a plain literal would lose. The invalid
  // byte 0xFF comes back as U+FFFD, encoded EF BF BD.
  for (auto c : {Case{"ThinkPad X1 Carbon Gen 11\n", "ThinkPad X1 Carbon Gen 11"}, Case{"  \n", "Mac"},
                 Case{"", "Mac"}, Case{"Box\0garbage"sv, "Box"}, Case{"Bad\xff\n", "Bad\xEF\xBF\xBD"}}) {
    write(sources_.productNamePath, c.content);
    EXPECT_EQ(hardwareModel(sources_), c.expected);
  }
}

TEST_F(HostInfoTest, PrettyNameThenHostNameThenMac) {
  EXPECT_EQ(localizedHostName(sources_), "Mac");
  hostName_ = "workstation";
  EXPECT_EQ(localizedHostName(sources_), "workstation");
  write(sources_.machineInfoPath, "# set by hostnamectl\nCHASSIS=laptop\nPRETTY_HOSTNAME=\"Ana's \\\"Laptop\\\"\"\n");
  EXPECT_EQ(localizedHostName(sources_), "Ana's \"Laptop\"");
  // An empty pretty name counts as absent, so the host name set earlier wins again.
  write(sources_.machineInfoPath, "PRETTY_HOSTNAME=\n");
  EXPECT_EQ(localizedHostName(sources_), "workstation");
}

TEST(PrettyHostNameTest, ShellQuoting) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  // Malformed or empty values give nullopt, and the last of two assignments wins.
  const Case cases[] = {
      {"PRETTY_HOSTNAME=Plain", "Plain"},
      {"PRETTY_HOSTNAME='Single \"quoted\"'", "Single \"quoted\""},
      {"PRETTY_HOSTNAME=\"Double $ \\$ \\\\ end\"", "Double $ $ \\ end"},
      {"PRETTY_HOSTNAME=Ana\\'s\\ Box", "Ana's Box"},
      {"PRETTY_HOSTNAME=\"Unterminated", std::nullopt},
      {"PRETTY_HOSTNAME=two words", std::nullopt},
      {"PRETTY_HOSTNAME=\"\"", std::nullopt},
      {"OTHER=x", std::nullopt},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second", "second"},
      {"  PRETTY_HOSTNAME = \"Spaced\"  ", "Spaced"},
  };
  for (const auto& c : cases) EXPECT_EQ(prettyHostName(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace security
