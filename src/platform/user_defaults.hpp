#pragma once
// User defaults: typed values in one JSON object file under
// $XDG_CONFIG_HOME/MacTavrin/, rewritten atomically on every change. Safe to
// use from any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.hpp"
#include "protocol/bytes.hpp"

namespace platform {

class UserDefaults {
 public:
  // Reads the file now. A file that is not a JSON object is set aside as
  // "<name>.corrupt" at the first change, rather than overwritten.
  explicit UserDefaults(std::filesystem::path file);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // $XDG_CONFIG_HOME/MacTavrin/defaults.json.
  static std::filesystem::path standardFile();

  // A value of another type than asked for reads as none.
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;  // integers widen
  std::optional<std::string> string(std::string_view key) const;
  std::optional<std::vector<std::string>> stringList(std::string_view key) const;
  // A data value, kept as {"data": "<Base64>"}.
  std::optional<protocol::Bytes> data(std::string_view key) const;

  std::expected<void, FileError> setBoolean(std::string_view key, bool value);
  std::expected<void, FileError> setReal(std::string_view key, double value);
  std::expected<void, FileError> setString(std::string_view key, std::string_view value);
  std::expected<void, FileError> setData(std::string_view key, protocol::ByteView value);
  std::expected<void, FileError> remove(std::string_view key);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct State;
  std::filesystem::path file_;
  std::unique_ptr<State> state_;
};

}  // namespace platform
