#pragma once
// The unprivileged account the tests' desktops and the host inside them run
// as where the tests run as root: some compositors refuse root.
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The setup script makes it.
inline constexpr const char* desktopUser = "hosttest";

// None when the tests run as a user already.
inline std::expected<std::optional<Account>, std::string> desktopAccount() {
  if (::getuid() != 0) return std::nullopt;
  const passwd* user = ::getpwnam(desktopUser);
  if (!user) return std::unexpected(std::string("no user ") + desktopUser + " (scripts/setup.sh makes it)");
  return Account{user->pw_uid, user->pw_gid};
}

// Gives `path` and all below it to `account`.
inline void handOver(const std::filesystem::path& path, const Account& account) {
  std::error_code ignored;
  [[maybe_unused]] const int own = ::lchown(path.c_str(), account.uid, account.gid);
  if (!std::filesystem::is_directory(path, ignored)) return;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    [[maybe_unused]] const int below = ::lchown(it->path().c_str(), account.uid, account.gid);
}

}  // namespace testsupport
