#include "launcher/launcher_program.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_socket.hpp"
#include "agent/process_agent_launcher.hpp"
#include "launcher/agent_runtime.hpp"
#include "launcher/host_channel_relay.hpp"
#include "launcher/provider_credentials.hpp"
#include "platform/child_process.hpp"
#include "platform/file_io.hpp"
#include "security/crypto.hpp"

namespace launcher {

namespace {

void writeText(int fd, std::string_view text) { (void)platform::writeAll(fd, protocol::asBytes(text)); }

const char* word(bool value) { return value ? "true" : "false"; }

// At most `most` bytes and one more, which tells a longer input; read
// straight into room sized once, so no copy of a key is left in freed
// memory.
protocol::Bytes readAtMost(int fd, std::size_t most) {
  protocol::Bytes bytes(most + 1);
  std::size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += std::size_t(n);
  }
  bytes.resize(have);
  return bytes;
}

// The grace the host gives the runtime at its end.
constexpr auto hostGrace = std::chrono::seconds(5);

}  // namespace

std::filesystem::path mainBundle() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path().parent_path().parent_path();
}

int runLauncher(int argc, char** argv, PermissionProbe& probe) {
  const pid_t host = ::getppid();
  const auto bundle = mainBundle();
  const auto info = platform::BundleSettings::load(bundle / "Contents/Info.json");
  const security::KeychainStore keychain(keychainService(info), std::nullopt,
                                         security::KeychainStore::systemKeychain());
  const bool consumerBundle = isExecutableFile(shippedInterpreter(bundle));

  if (argc > 1 && std::string_view(argv[1]) == "--import-credentials") {
    auto input = consumerBundle ? protocol::Bytes{} : readAtMost(0, maxImportBytes);
    auto result = importCredentials(consumerBundle, keychain, input);
    security::crypto::wipe(input);
    writeText(1, result.standardOutput);
    writeText(2, result.standardError);
    return result.status;
  }

  const char* managed = std::getenv("BRENNIX_HOST_MANAGED");
  const bool hostManaged = managed && std::string_view(managed) == "1";
  const auto answers = probePermissions(probe, hostManaged);
  writeText(2, std::string("Brennix: accessibility=") + word(answers.accessibility) +
                   " screen_recording=" + word(answers.screenRecording) + " post_events=" + word(answers.postEvents) +
                   "\n");

  auto runtime = resolveRuntime(bundle, info, agent::agentFolder());
  if (!runtime) {
    writeText(2, "Brennix: this app has no agent runtime (Contents/Resources/python)\n");
    return noRuntimeStatus;
  }

  platform::SpawnRequest request;
  request.executable = runtime->python;
  request.arguments = runtime->arguments;
  for (int i = 1; i < argc; ++i) request.arguments.emplace_back(argv[i]);
  request.workingDirectory = runtime->directory;
  request.environment = childEnvironment(agent::currentEnvironment(), *runtime, credentialNames());
  auto pipe = platform::makePipe();
  if (!pipe) {
    writeText(2, "Brennix: could not start " + runtime->python.string() + ": " + pipe.error().description() + "\n");
    return launchFailedStatus;
  }
  request.standardInput = pipe->read;
  // A launcher that is killed takes its runtime with it, even one that
  // ignores SIGTERM. This thread lives as long as the launcher.
  request.parentDeathSignal = SIGKILL;

  // SIGTERM and SIGINT are blocked, before any thread exists, and taken by
  // the main thread below; the child starts with an empty mask and default
  // dispositions, so a forwarded SIGTERM ends it.
  sigset_t forwarded;
  sigemptyset(&forwarded);
  sigaddset(&forwarded, SIGTERM);
  sigaddset(&forwarded, SIGINT);
  pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);
  // Before the first write to the child's pipe: a runtime that is gone at
  // once must not take the launcher with it. The child starts with the
  // default disposition again.
  ::signal(SIGPIPE, SIG_IGN);

  auto child = platform::ChildProcess::spawn(request);
  ::close(pipe->read);
  if (!child) {
    writeText(2, "Brennix: could not start " + runtime->python.string() + ": " + child.error().description() + "\n");
    return launchFailedStatus;
  }
  // The relay thread may still be writing: leave without running exit
  // handlers.
  (*child)->onEnd([](platform::ChildEnd end) {
    std::fflush(nullptr);
    ::_exit(end.status);
  });

  auto keys = collectKeys(consumerBundle, keychain);
  (void)platform::writeAll(pipe->write, keys.payload);
  security::crypto::wipe(keys.payload);
  std::string handed;
  for (const auto& name : keys.handed) handed += (handed.empty() ? "" : ", ") + name;
  writeText(2, "Brennix: provider keys handed to the service: " + handed + "\n");

  writeText(pipe->write, "--channel\n");
  std::thread(relayHostChannel, 0, pipe->write, hostChannelMaxLine).detach();

  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&forwarded, &info) < 0) continue;
    // With its host alive, the host kills the launcher after its grace and
    // the runtime goes with it. A host that is gone (this SIGTERM is then
    // its death signal) kills nothing: the launcher does it for the host.
    if (::getppid() == host) (*child)->signal(SIGTERM);
    else (*child)->terminate(hostGrace);
  }
}

}  // namespace launcher
