#pragma once
// Launchers that a host of this bundle started and can no longer end: the
// host was killed before it could, or died while one was being started.
// Each runs the bundle's launcher program, carries the host-managed mark
// and this user's home in its environment (so it serves this home's agent
// socket), and no copy of the host program is its parent any more. A new
// host ends them, with everything they started, before it starts its own,
// so that their runtime is not adopted as an agent this host did not start.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

// The readers of the /proc files the search uses: the parent of a
// /proc/<pid>/stat line (none when it has too few fields), its state letter,
// and the value of `name` in a /proc/<pid>/environ block (none when absent).
std::optional<pid_t> procStatParent(std::string_view stat);
std::optional<char> procStatState(std::string_view stat);
std::optional<std::string> environValue(std::string_view environ, std::string_view name);

// The launchers of `helper` left by a host whose program is `hostProgram`,
// for the home `home` (none: launchers without a HOME).
std::vector<pid_t> findOrphanedLaunchers(const std::filesystem::path& helper, const std::filesystem::path& hostProgram,
                                         const std::optional<std::string>& home);

// Ends each launcher and its descendants: SIGTERM to the launcher, SIGKILL
// to whatever of the tree is left after `grace`. Returns once they are gone
// or a second after the SIGKILL.
void endOrphanedLaunchers(const std::vector<pid_t>& launchers, std::chrono::nanoseconds grace);

}  // namespace agent
