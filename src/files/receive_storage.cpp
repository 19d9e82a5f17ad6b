#include "files/receive_storage.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.hpp"

namespace files {

std::optional<protocol::Uuid> ReceiveReservations::reserve(std::uint64_t bytes,
                                                           std::optional<std::uint64_t> capacity) {
  std::lock_guard guard(lock_);
  std::uint64_t sum = 0;
  for (const auto& [key, value] : remaining_) sum += value;
  if (capacity && (*capacity < sum || *capacity - sum < bytes)) return std::nullopt;
  auto key = protocol::Uuid::random();
  remaining_[key] = bytes;
  return key;
}

void ReceiveReservations::consume(const protocol::Uuid& key, std::uint64_t bytes) {
  std::lock_guard guard(lock_);
  auto found = remaining_.find(key);
  if (found != remaining_.end()) found->second -= std::min(bytes, found->second);
}

void ReceiveReservations::release(const protocol::Uuid& key) {
  std::lock_guard guard(lock_);
  remaining_.erase(key);
}

std::size_t ReceiveReservations::count() const {
  std::lock_guard guard(lock_);
  return remaining_.size();
}

std::uint64_t ReceiveReservations::promised() const {
  std::lock_guard guard(lock_);
  std::uint64_t sum = 0;
  for (const auto& [key, value] : remaining_) sum += value;
  return sum;
}

std::expected<std::unique_ptr<FileHandleSink>, std::error_code> FileHandleSink::open(const ReceiveFolder& folder,
                                                                                     const std::string& name) {
  const int fd = ::openat(folder.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(posixError(errno));
  return std::unique_ptr<FileHandleSink>(new FileHandleSink(UniqueFd(fd)));
}

std::expected<void, std::error_code> FileHandleSink::write(protocol::ByteView bytes) {
  if (!fd_) return std::unexpected(posixError(EBADF));
  if (!platform::writeAll(fd_.get(), bytes)) return std::unexpected(posixError(errno));
  return {};
}

std::expected<void, std::error_code> FileHandleSink::synchronize() {
  if (!fd_) return std::unexpected(posixError(EBADF));
  if (::fsync(fd_.get()) != 0) return std::unexpected(posixError(errno));
  return {};
}

std::expected<void, std::error_code> FileHandleSink::close() {
  if (auto error = fd_.close()) return std::unexpected(*error);
  return {};
}

std::optional<std::uint64_t> volumeAvailableCapacity(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

ReceiveStorage ReceiveStorage::live(platform::UserDefaults& defaults) {
  ReceiveStorage storage;
  storage.folder = downloadsFolder;
  storage.availableCapacity = volumeAvailableCapacity;
  storage.openSink = [](const ReceiveFolder& folder,
                        const std::string& name) -> std::expected<std::unique_ptr<ReceiveSink>, std::error_code> {
    auto sink = FileHandleSink::open(folder, name);
    if (!sink) return std::unexpected(sink.error());
    return std::unique_ptr<ReceiveSink>(std::move(*sink));
  };
  // The flag never goes back, so it is written once.
  storage.noteStaging = [&defaults] {
    if (defaults.boolean(stagingFlagKey) != true) (void)defaults.setBoolean(stagingFlagKey, true);
  };
  return storage;
}

}  // namespace files
