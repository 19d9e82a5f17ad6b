// Which runtime the launcher finds in its bundle, and the environment it
// gives it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "launcher/agent_runtime.hpp"
#include "launcher/provider_credentials.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::map<std::string, std::string, std::less<>>;

class RuntimeResolution : public ::testing::Test {
 protected:
  RuntimeResolution() {
    char name[] = "/tmp/launcher-rt-XXXXXX";
    root = ::mkdtemp(name);
    bundle = root / "Agent.app";
    agentFolder = root / "home" / "Library" / "Application Support" / "Brennix";
  }
  ~RuntimeResolution() override { fs::remove_all(root); }
  void file(const fs::path& path, bool executable) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read);
  }
  fs::path root, bundle, agentFolder;
  const platform::BundleSettings development{
      Texts{{"BrennixDevelopmentPython", "/dev/python"}, {"BrennixDevelopmentProject", "/dev/project"}}};
};

TEST_F(RuntimeResolution, TheShippedRuntimeWinsAndMakesTheAgentsFolder) {
  file(bundle / "Contents/Resources/python/bin/python3.12", true);
  auto runtime = launcher::resolveRuntime(bundle, development, agentFolder);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(*runtime, (launcher::Runtime{bundle / "Contents/Resources/python/bin/python3.12",
                                         {"-I", "-m", "brennix", "serve"},
                                         agentFolder,
                                         {{"BRENNIX_CONSUMER", "1"}, {"PYTHONDONTWRITEBYTECODE", "1"}}}));
  struct stat info{};
  ASSERT_EQ(::stat(agentFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // An executable companion input program is named; a folder that exists
  // keeps its permissions.
  file(bundle / "Contents/MacOS/tavrin-hands", true);
  fs::permissions(agentFolder, fs::perms::all);
  runtime = launcher::resolveRuntime(bundle, development, agentFolder);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->environment.at("BRENNIX_HANDS_BINARY"), (bundle / "Contents/MacOS/tavrin-hands").string());
  ASSERT_EQ(::stat(agentFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0777u);
}

TEST_F(RuntimeResolution, WithoutAnExecutableShippedInterpreterTheDevelopmentKeysDecide) {
  file(bundle / "Contents/Resources/python/bin/python3.12", false);
  auto runtime = launcher::resolveRuntime(bundle, development, agentFolder);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(*runtime, (launcher::Runtime{"/dev/python", {"-m", "brennix", "serve"}, "/dev/project", {}}));
  EXPECT_FALSE(fs::exists(agentFolder));
  EXPECT_FALSE(launcher::resolveRuntime(bundle, platform::BundleSettings(Texts{{"BrennixDevelopmentPython", "/dev/python"}}),
                              agentFolder));
  EXPECT_FALSE(launcher::resolveRuntime(bundle, platform::BundleSettings({}, {{"BrennixDevelopmentPython", true},
                                                                    {"BrennixDevelopmentProject", true}}),
                              agentFolder));
}

TEST_F(RuntimeResolution, TheChildEnvironmentIsBuiltInItsOrder) {
  const std::map<std::string, std::string> inherited{
      {"PATH", "/bin"}, {"HOME", "/home/ada"}, {"PYTHONPATH", "/x"}, {"PYTHONHOME", "/x"}, {"PYTHONSTARTUP", "/x"},
      {"PYTHONUSERBASE", "/x"}, {"VIRTUAL_ENV", "/venv"}, {"PYTHONDONTWRITEBYTECODE", "0"},
      {"OPENROUTER_API_KEY", "k"}, {"ANTHROPIC_API_KEY", "k"}, {"ELEVENLABS_API_KEY", "k"},
      {"BRENNIX_CREDENTIALS", "env"}, {"BRENNIX_HOST_MANAGED", "1"}, {"BRENNIX_HANDS_BINARY", "/inherited"},
      {"DO_NOT_TRACK", "0"}};
  const std::map<std::string, std::string> common{
      {"PATH", "/bin"}, {"HOME", "/home/ada"}, {"BRENNIX_CREDENTIALS", "stdin"}, {"BRENNIX_HOST_MANAGED", "1"},
      {"BRENNIX_HANDS_BINARY", "/inherited"}, {"DO_NOT_TRACK", "1"}, {"PYTHONUNBUFFERED", "1"}};

  launcher::Runtime development{"/dev/python", {}, "/dev/project", {}};
  auto expected = common;
  expected["PYTHONDONTWRITEBYTECODE"] = "0";
  EXPECT_EQ(launcher::childEnvironment(inherited, development, launcher::credentialNames()), expected);

  launcher::Runtime shipped{"/p", {}, "/d", {{"PYTHONDONTWRITEBYTECODE", "1"}, {"BRENNIX_CONSUMER", "1"}}};
  expected = common;
  expected["PYTHONDONTWRITEBYTECODE"] = "1";
  expected["BRENNIX_CONSUMER"] = "1";
  EXPECT_EQ(launcher::childEnvironment(inherited, shipped, launcher::credentialNames()), expected);
}

}  // namespace
