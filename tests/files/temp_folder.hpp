/*
 * Gives a test its own folder for as long as the object lives, with helpers that take names
 * relative to it and write, read or list what is there.
 */
#pragma once
// A fresh folder under /tmp, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace filestest {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char name[] = "/tmp/files-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, const std::string& text = "x") const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every entry's name, hidden ones too.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) out.insert(entry.path().filename().string());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace filestest
