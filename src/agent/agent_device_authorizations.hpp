#pragma once
// The agent's file of the phones it may work for, paired-devices.json in the
// agent's folder. Every operation reads the file, changes it and writes it
// back under one lock. The file stays the truth: the devices last decoded
// are used again only while the file is unchanged (no change seen by the
// process's file watch, or, where it cannot watch, the same version). The agent always sees the old file or the complete new one (a
// temporary file renamed over it).
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/file_watch.hpp"
#include "platform/log.hpp"
#include "protocol/bytes.hpp"
#include "security/paired_device_record.hpp"

namespace agent {

// 64 lower-case hexadecimal digits of a SHA-256 digest.
std::string sha256Hex(protocol::ByteView digest);
// "svl:" + sha256Hex(SHA-256 of the phone's long-term public key).
std::string agentDeviceID(protocol::ByteView publicKey);

class AgentDeviceAuthorizations {
 public:
  struct Entry {
    std::string name;
    std::string pairedAt;  // ISO 8601, UTC, whole seconds, "Z"
    bool operator==(const Entry&) const = default;
  };
  using Devices = std::map<std::string, Entry>;
  struct File {
    int version = 1;
    Devices devices;
    bool operator==(const File&) const = default;
  };

  // The failed step of a save, with the system's error where there is one.
  struct SaveError {
    std::error_code code;
    std::string description() const;
  };

  // $HOME/Library/Application Support/Brennix/paired-devices.json.
  static std::filesystem::path defaultURL();

  // Touches no file.
  explicit AgentDeviceAuthorizations(std::filesystem::path url = defaultURL());

  // Adds the phone only when its identifier is missing.
  void authorize(const security::PairedDeviceRecord& record);
  // Adds the phone, or replaces its entry when name or pairing time differ.
  void upsert(const security::PairedDeviceRecord& record);
  void revoke(protocol::ByteView publicKey);
  // Exactly these phones; a later record with the same identifier wins.
  void replaceAll(const std::vector<security::PairedDeviceRecord>& records);

  // The shared read-modify-write: `change` edits the map and answers
  // whether it changed anything; only then is the file written.
  template <typename Change>
  void update(Change&& change) {
    std::lock_guard guard(lock_);
    Devices devices = read();
    if (change(devices)) write(std::move(devices));
  }

  std::expected<void, SaveError> save(const File& file) const;
  // The devices as the file holds them; empty for a missing, unreadable,
  // undecodable or foreign-version file.
  Devices read() const;

  const std::filesystem::path& url() const { return url_; }

  static Entry entryFor(const security::PairedDeviceRecord& record);
  // The file's bytes: pretty-printed, keys sorted.
  static std::string encode(const File& file);
  static std::optional<File> decode(std::string_view text);

 private:
  void write(Devices devices);

  std::filesystem::path url_;
  std::mutex lock_;
  struct Decoded {
    std::optional<platform::FileWatch::Stamp> stamp;
    platform::FileVersion version;
    Devices devices;
  };
  mutable std::mutex decodedLock_;
  mutable std::optional<Decoded> decoded_;
};

// The pairing time (seconds since 2001-01-01) as 2025-03-01T10:20:30Z.
std::string internetDateTime(double secondsSinceReferenceDate);

}  // namespace agent
