#pragma once
// One run of the launcher: the import mode, or starting the agent runtime
// and relaying the host's channel to it until the runtime ends.
#include <filesystem>

#include "launcher/permission_probe.hpp"

namespace launcher {

// Exit statuses of its own.
inline constexpr int noRuntimeStatus = 78;
inline constexpr int launchFailedStatus = 1;
inline constexpr int usageStatus = 64;

// The launcher's bundle: three levels above the executable
// (<bundle>/Contents/MacOS/Brennix), links resolved.
std::filesystem::path mainBundle();

// Returns only in import mode and before a runtime was started (the exit
// status); once the runtime runs, the process ends with it.
int runLauncher(int argc, char** argv, PermissionProbe& probe);

}  // namespace launcher
