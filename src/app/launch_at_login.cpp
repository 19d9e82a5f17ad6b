#include "app/launch_at_login.hpp"

#include <csignal>
#include <spawn.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <system_error>
#include <vector>

#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "protocol/bytes.hpp"

extern char** environ;

namespace app {

std::optional<std::string> desktopExecArgument(std::string_view argument) {
  if (argument.empty()) return std::string("\"\"");
  const protocol::ByteView bytes(reinterpret_cast<const std::uint8_t*>(argument.data()), argument.size());
  if (!protocol::isValidUTF8(bytes)) return std::nullopt;
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = false;
  for (unsigned char c : argument) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (reserved.find(static_cast<char>(c)) != std::string_view::npos) quote = true;
  }
  // Quoting level first, then field codes, then the string value's own
  // backslash escape, in the order a reader undoes them backwards.
  std::string quoted;
  if (quote) quoted += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '%') value += "%%";
    else if (c == '\\') value += "\\\\";
    else value += c;
  }
  return value;
}

std::optional<std::string> autostartEntry(const std::filesystem::path& executable) {
  auto exec = desktopExecArgument(executable.string());
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=MacTavrin\n"
         "Exec=" + *exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AutostartLoginItem::AutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable)
    : folder_(std::move(autostartFolder)), executable_(std::move(executable)) {}

AutostartLoginItem AutostartLoginItem::standard() {
  return AutostartLoginItem(platform::Paths::resolve().configHome / "autostart",
                            runningExecutable().value_or(std::filesystem::path()));
}

namespace {

// The value of `key` in the [Desktop Entry] group; none when absent.
std::optional<std::string> entryValue(std::string_view text, std::string_view key) {
  bool inEntry = false;
  std::optional<std::string> value;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry || line.starts_with('#')) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = line.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != key) continue;
    auto rest = line.substr(eq + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    value = std::string(rest);
  }
  return value;
}

}  // namespace

LoginItemStatus AutostartLoginItem::status() {
  auto bytes = platform::readFile(file(), 64 * 1024);
  if (!bytes) return LoginItemStatus::notRegistered;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto expected = desktopExecArgument(executable_.string());
  if (!expected || entryValue(text, "Exec") != *expected) return LoginItemStatus::notRegistered;
  if (entryValue(text, "Hidden") == "true" || entryValue(text, "X-GNOME-Autostart-enabled") == "false")
    return LoginItemStatus::notRegistered;
  return LoginItemStatus::enabled;
}

std::expected<void, std::string> AutostartLoginItem::registerItem() {
  if (executable_.empty()) return std::unexpected(std::string("the running executable is unknown"));
  auto entry = autostartEntry(executable_);
  if (!entry) return std::unexpected(std::string("the executable's path cannot be written in an autostart entry"));
  if (auto made = platform::createDirectories(folder_, 0700); !made) return std::unexpected(made.error().description());
  const protocol::ByteView bytes(reinterpret_cast<const std::uint8_t*>(entry->data()), entry->size());
  if (auto written = platform::writeFileAtomically(file(), bytes, 0644); !written)
    return std::unexpected(written.error().description());
  return {};
}

std::expected<void, std::string> AutostartLoginItem::unregisterItem() {
  std::error_code error;
  std::filesystem::remove(file(), error);
  if (error) return std::unexpected(platform::FileError{error, file()}.description());
  return {};
}

LaunchAtLoginModel::LaunchAtLoginModel(LoginItemService& service, platform::UserDefaults& standardDefaults,
                                       platform::Executor executor)
    : service_(service), standardDefaults_(standardDefaults), executor_(std::move(executor)),
      self_(std::make_shared<LaunchAtLoginModel*>(this)) {}

LaunchAtLoginModel::State LaunchAtLoginModel::mapped() {
  switch (service_.status()) {
    case LoginItemStatus::enabled: return State::on;
    case LoginItemStatus::requiresApproval: return State::needsApproval;
    default: return State::off;
  }
}

void LaunchAtLoginModel::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  if (onChange) onChange();
}

void LaunchAtLoginModel::refresh() {
  if (state_ == State::changing) return;
  setState(mapped());
}

void LaunchAtLoginModel::applyDefaultOnce(platform::UserDefaults& store) {
  if (!store.boolean(defaultAppliedKey).value_or(false)) {
    if (state_ == State::off) {
      turnOn();
      return;
    }
    if (state_ == State::changing) return;
  }
  (void)store.setBoolean(defaultAppliedKey, true);
}

void LaunchAtLoginModel::turnOn() {
  // Recorded before anything can fail, so the default is never retried.
  (void)standardDefaults_.setBoolean(defaultAppliedKey, true);
  setState(State::changing);
  std::weak_ptr<LaunchAtLoginModel*> weak = self_;
  boost::asio::post(executor_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    LaunchAtLoginModel& model = **self;
    if (model.service_.registerItem()) {
      model.setState(model.mapped());
    } else {
      model.setState(State::failed);
    }
  });
}

std::optional<std::filesystem::path> runningExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

void relaunchApplication(const std::filesystem::path& executable, const std::function<void()>& requestTermination) {
  // A session of its own, so the new instance outlives this one. It gets
  // none of this process's descriptors: the sockets are not close-on-exec,
  // and an inherited listener would hold the port the new instance listens
  // on for as long as it runs. Signals this process ignores are not handed on.
  const std::string program = executable.string();
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (::posix_spawnattr_init(&attributes) == 0) {
    if (::posix_spawn_file_actions_init(&actions) == 0) {
      ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
      sigset_t all;
      sigset_t none;
      sigfillset(&all);
      sigemptyset(&none);
      ::posix_spawnattr_setsigdefault(&attributes, &all);
      ::posix_spawnattr_setsigmask(&attributes, &none);
      ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      // The new instance waits for this one to end instead of handing itself
      // over to it.
      std::vector<std::string> entries;
      const std::string marker = std::string(platform::succeedingVariable) + "=";
      for (char** e = environ; e && *e; ++e)
        if (!std::string_view(*e).starts_with(marker)) entries.emplace_back(*e);
      entries.push_back(marker + "1");
      std::vector<char*> envp;
      for (auto& entry : entries) envp.push_back(entry.data());
      envp.push_back(nullptr);
      pid_t child = 0;
      ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, envp.data());
      ::posix_spawn_file_actions_destroy(&actions);
    }
    ::posix_spawnattr_destroy(&attributes);
  }
  if (requestTermination) requestTermination();
}

}  // namespace app
