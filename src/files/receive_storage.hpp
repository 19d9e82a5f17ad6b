#pragma once
// What a file receive touches of the file system, as one value that tests
// replace piece by piece, and the space promised to receives under way.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "files/placement.hpp"
#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace files {

// Bytes still to come for each receive, shared by all receives of the
// process. Written bytes are consumed: they already lower the capacity the
// volume reports.
class ReceiveReservations {
 public:
  // None when the capacity, less what is promised, cannot hold `bytes`; an
  // unknown capacity holds anything.
  std::optional<protocol::Uuid> reserve(std::uint64_t bytes, std::optional<std::uint64_t> capacity);
  void consume(const protocol::Uuid& key, std::uint64_t bytes);
  void release(const protocol::Uuid& key);
  std::size_t count() const;
  std::uint64_t promised() const;

 private:
  mutable std::mutex lock_;
  std::map<protocol::Uuid, std::uint64_t> remaining_;
};

// The open staging file.
class ReceiveSink {
 public:
  virtual ~ReceiveSink() = default;
  virtual std::expected<void, std::error_code> write(protocol::ByteView bytes) = 0;
  // The pieces one after the other; a sink may write them in one go.
  virtual std::expected<void, std::error_code> writeGathered(std::span<const protocol::ByteView> pieces);
  virtual std::expected<void, std::error_code> synchronize() = 0;
  virtual std::expected<void, std::error_code> close() = 0;
};

// A file created by an exclusive open (0644) inside the folder's descriptor,
// so it fails when anything already has the name.
//
// The kernel is asked to start writing each stretch of `writebackStep`
// bytes to the disk once it is written, so that the disk works while the
// rest arrives and the final sync has little left to do.
class FileHandleSink final : public ReceiveSink {
 public:
  static constexpr std::uint64_t writebackStep = 8u << 20;

  static std::expected<std::unique_ptr<FileHandleSink>, std::error_code> open(const ReceiveFolder& folder,
                                                                              const std::string& name);
  std::expected<void, std::error_code> write(protocol::ByteView bytes) override;
  std::expected<void, std::error_code> writeGathered(std::span<const protocol::ByteView> pieces) override;
  std::expected<void, std::error_code> synchronize() override;
  std::expected<void, std::error_code> close() override;

 private:
  explicit FileHandleSink(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::uint64_t written_ = 0;
  std::uint64_t writebackFrom_ = 0;
};

struct ReceiveStorage {
  FolderProvider folder;
  // The volume's free space for the folder; none when it cannot be read.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> availableCapacity;
  std::function<std::expected<std::unique_ptr<ReceiveSink>, std::error_code>(const ReceiveFolder&,
                                                                             const std::string&)>
      openSink;
  // A staging file was opened: the start-up sweep must run from now on.
  std::function<void()> noteStaging;
  std::shared_ptr<ReceiveReservations> reservations = std::make_shared<ReceiveReservations>();

  // The downloads folder, statvfs, exclusive files and the staging flag in
  // `defaults` (which must outlive the storage).
  static ReceiveStorage live(platform::UserDefaults& defaults);
};

// statvfs: blocks available to unprivileged users times the fragment size.
std::optional<std::uint64_t> volumeAvailableCapacity(const std::filesystem::path& path);

}  // namespace files
