#include "security/host_info.hpp"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include <climits>
#include <fstream>
#include <iterator>

#include "platform/file_io.hpp"
#include "platform/file_watch.hpp"
#include "protocol/bytes.hpp"

namespace security {

namespace {

constexpr std::string_view fallbackName = "Mac";
// Both files are tiny; anything larger is not what we expect to read.
constexpr std::size_t maxFileBytes = 64 * 1024;

std::optional<std::string> readFileNow(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(maxFileBytes, '\0');
  in.read(data.data(), std::streamsize(data.size()));
  if (in.bad()) return std::nullopt;
  data.resize(std::size_t(in.gcount()));
  return data;
}

// The names are asked for on every status and every handshake; a file is
// read again only when the watch saw it change (an absent one included),
// or, where it cannot be watched, when its version has changed.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  struct Remembered {
    std::optional<platform::FileWatch::Stamp> stamp;
    platform::FileVersion version;
    std::optional<std::string> data;
  };
  static std::mutex lock;
  static std::map<std::string, Remembered, std::less<>> files;
  auto& watch = platform::FileWatch::shared();
  const std::string& text = path.native();
  {
    std::lock_guard guard(lock);
    if (auto it = files.find(text); it != files.end()) {
      if (it->second.stamp) {
        if (watch.unchanged(*it->second.stamp)) return it->second.data;
      } else if (const auto version = platform::fileVersion(path); version && *version == it->second.version) {
        return it->second.data;
      }
      files.erase(it);
    }
  }
  auto remember = [&](Remembered remembered) {
    std::lock_guard guard(lock);
    if (files.size() < 16 || files.contains(text)) files[text] = std::move(remembered);
  };
  const auto stamp = watch.stamp(text);
  const auto version = platform::fileVersion(path);
  if (!version) {
    if (stamp && (errno == ENOENT || errno == ENOTDIR)) remember(Remembered{stamp, {}, std::nullopt});
    return std::nullopt;
  }
  auto data = readFileNow(path);
  if (stamp || version->settled) remember(Remembered{stamp, *version, data});
  return data;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// One shell-style word: '…' literal, "…" with backslash escapes of \ " $ `
// and newline, bare characters with backslash escaping the next one.
std::optional<std::string> unquoted(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    char c = value[i];
    if (c == '\'') {
      auto end = value.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(value.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char d = value[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < value.size()) {
          char e = value[i + 1];
          if (e == '\\' || e == '"' || e == '$' || e == '`') {
            out.push_back(e);
            i += 2;
            continue;
          }
          if (e == '\n') {
            i += 2;
            continue;
          }
        }
        out.push_back(d);
        ++i;
      }
      if (!closed) return std::nullopt;
    } else if (c == '\\') {
      if (i + 1 >= value.size()) return std::nullopt;
      out.push_back(value[i + 1]);
      i += 2;
    } else if (isSpace(c)) {
      // An unquoted blank ends the word; only trailing comments may follow.
      auto rest = trimmed(value.substr(i));
      if (!rest.empty() && rest.front() != '#') return std::nullopt;
      break;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::optional<std::string> kernelHostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

// Asked at every handshake where machine-info has no pretty name: read
// again only once the watch has seen the kernel's name change (or at every
// call where it cannot tell).
std::optional<std::string> systemHostName() {
  struct Kept {
    platform::FileWatch::Stamp stamp;
    std::optional<std::string> name;
  };
  static std::mutex lock;
  static std::optional<Kept> kept;
  auto& watch = platform::FileWatch::shared();
  {
    std::lock_guard guard(lock);
    if (kept && watch.unchanged(kept->stamp)) return kept->name;
  }
  const auto stamp = watch.hostNameStamp();
  auto name = kernelHostName();
  if (stamp) {
    std::lock_guard guard(lock);
    kept = Kept{*stamp, name};
  }
  return name;
}

}  // namespace

const HostInfoSources& HostInfoSources::system() {
  static const HostInfoSources sources = [] {
    HostInfoSources made;
    made.hostName = systemHostName;
    return made;
  }();
  return sources;
}

std::string repairedUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The longest valid sequence starting here (1 to 4 bytes), else one replacement.
    std::size_t length = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
      if (protocol::isValidUTF8(bytes.substr(i, n))) {
        length = n;
        break;
      }
    }
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
  std::optional<std::string> result;
  while (!machineInfo.empty()) {
    auto end = machineInfo.find('\n');
    auto line = trimmed(machineInfo.substr(0, end));
    machineInfo = end == std::string_view::npos ? std::string_view() : machineInfo.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto equals = line.find('=');
    if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "PRETTY_HOSTNAME") continue;
    // The last assignment wins, as it would in a shell.
    result = unquoted(trimmed(line.substr(equals + 1)));
  }
  if (!result || result->empty() || !protocol::isValidUTF8(*result)) return std::nullopt;
  return result;
}

namespace {
std::string modelFrom(const std::filesystem::path& productName) {
  auto data = readSmallFile(productName);
  if (!data) return std::string(fallbackName);
  std::string_view text(*data);
  text = text.substr(0, text.find('\0'));
  auto model = std::string(trimmed(repairedUTF8(text)));
  if (model.empty()) return std::string(fallbackName);
  return model;
}
}  // namespace

std::string hardwareModel(const HostInfoSources& sources) {
  static const HostInfoSources standard;
  // Compared as text: a path's own comparison walks its components.
  if (sources.productNamePath.native() != standard.productNamePath.native()) return modelFrom(sources.productNamePath);
  static const std::string firmwareModel = modelFrom(standard.productNamePath);
  return firmwareModel;
}

std::string localizedHostName(const HostInfoSources& sources) {
  if (auto info = readSmallFile(sources.machineInfoPath)) {
    if (auto pretty = prettyHostName(*info)) return *pretty;
  }
  if (sources.hostName) {
    if (auto name = sources.hostName()) {
      auto text = std::string(trimmed(repairedUTF8(*name)));
      if (!text.empty()) return text;
    }
  }
  return std::string(fallbackName);
}

}  // namespace security
