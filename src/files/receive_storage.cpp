/*
 * Keeps account of the disk space promised to receives and writes arriving bytes to an exclusively
 * created file. A reservation made by reserve() shrinks through consume() and lasts until
 * release(). The file sink sends both kinds of write through writeGathered(), which keeps the
 * running total that early writeback depends on. ReceiveStorage::live() ties these to the real
 * folder, volume and defaults.
 */
#include "files/receive_storage.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.hpp"

namespace files {

std::optional<protocol::Uuid> ReceiveReservations::reserve(std::uint64_t bytes,
                                                           std::optional<std::uint64_t> capacity) {
  // Summing and adding happen under one lock, so two receives cannot both claim the same free
  // bytes.
  std::lock_guard guard(lock_);
  std::uint64_t sum = 0;
  for (const auto& [key, value] : remaining_) sum += value;
  // With a capacity of 100 and 70 promised, 30 are left and a request for 40 is refused. The first
  // comparison keeps the unsigned subtraction from wrapping when more is promised than is free.
  if (capacity && (*capacity < sum || *capacity - sum < bytes)) return std::nullopt;
  auto key = protocol::Uuid::random();
  remaining_[key] = bytes;
  return key;
}

void ReceiveReservations::consume(const protocol::Uuid& key, std::uint64_t bytes) {
  std::lock_guard guard(lock_);
  auto found = remaining_.find(key);
  // Stops at zero instead of wrapping when more arrives than was reserved. The entry stays until
  // release(), and an unknown key is ignored.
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

// Stops at the first failure; pieces before it stay written.
std::expected<void, std::error_code> ReceiveSink::writeGathered(std::span<const protocol::ByteView> pieces) {
  for (const auto& piece : pieces)
    if (auto written = write(piece); !written) return written;
  return {};
}

std::expected<void, std::error_code> FileHandleSink::write(protocol::ByteView bytes) {
  return writeGathered(std::span(&bytes, 1));
}

std::expected<void, std::error_code> FileHandleSink::writeGathered(std::span<const protocol::ByteView> pieces) {
  if (!fd_) return std::unexpected(posixError(EBADF));
  constexpr std::size_t most = 64;
  iovec parts[most];
  std::size_t next = 0;
  while (next < pieces.size()) {
    std::size_t count = 0;
    // Pieces go out in groups of at most 64. The cast is needed because iovec has no const form;
    // writev() just reads from it.
    for (; count < most && next + count < pieces.size(); ++count)
      parts[count] = {const_cast<std::uint8_t*>(pieces[next + count].data()), pieces[next + count].size()};
    next += count;
    iovec* part = parts;
    while (count > 0) {
      const ssize_t n = ::writev(fd_.get(), part, int(count));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(posixError(errno));
      }
      written_ += std::uint64_t(n);
      auto done = std::size_t(n);
      // writev() may take less than asked. With parts of 10 and 20 bytes and 15 written, the first
      // is passed over and the second resumes 5 bytes in with 15 left. Empty parts are passed over
      // too, so they cannot stall the loop.
      while (count > 0 && done >= part->iov_len) {
        done -= part->iov_len;
        ++part;
        --count;
      }
      if (count > 0) {
        part->iov_base = static_cast<std::uint8_t*>(part->iov_base) + done;
        part->iov_len -= done;
      }
    }
  }
  // The file starts empty and is written front to back, so the total is also the file offset. With
  // writes of 3 MiB, the third brings it to 9 MiB, that whole stretch is started and the next one
  // counts from there.
  if (written_ - writebackFrom_ >= writebackStep) {
    // Only a hint: a failure to start shows again in the final sync.
    (void)::sync_file_range(fd_.get(), off64_t(writebackFrom_), off64_t(written_ - writebackFrom_),
                            SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = written_;
  }
  return {};
}

std::expected<void, std::error_code> FileHandleSink::synchronize() {
  if (!fd_) return std::unexpected(posixError(EBADF));
  // Unlike the writeback hint, this waits for the data and reports its errors.
  if (::fsync(fd_.get()) != 0) return std::unexpected(posixError(errno));
  return {};
}

std::expected<void, std::error_code> FileHandleSink::close() {
  // A second close finds no descriptor and succeeds; writes after closing fail with EBADF.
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
    // recoverStaging() reads this flag to decide whether to sweep.
    if (defaults.boolean(stagingFlagKey) != true) (void)defaults.setBoolean(stagingFlagKey, true);
  };
  return storage;
}

}  // namespace files
