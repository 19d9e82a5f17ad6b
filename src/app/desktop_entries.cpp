/*
 * Builds the text of a desktop entry and an edited mimeapps.list, and writes each to disk where it
 * differs from what is there. installDesktopEntries() drives this: the application entry goes
 * first, so the list is not pointed at an entry that could not be written. The two text builders
 * touch no files and return none for input they cannot express, which the installer turns into an
 * error.
 */
#include "app/desktop_entries.hpp"

#include <vector>

#include "app/launch_at_login.hpp"
#include "platform/file_io.hpp"
#include "protocol/bytes.hpp"

namespace app {

namespace {

constexpr std::string_view defaultsGroup = "[Default Applications]";
// Larger than any list a desktop writes; a bigger file is not rewritten.
constexpr std::size_t mimeAppsLimit = 1024 * 1024;

// Lines are split at the newline alone, so text with CRLF ends keeps its CR until it is dropped
// here for comparing.
std::string_view withoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The key of a "key=value" line, blanks around it dropped; none for other
// lines.
std::optional<std::string_view> keyOf(std::string_view line) {
  line = withoutCarriageReturn(line);
  if (line.empty() || line.front() == '#' || line.front() == '[') return std::nullopt;
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto key = line.substr(0, eq);
  while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
  return key;
}

bool isGroupHeader(std::string_view line) { return withoutCarriageReturn(line).starts_with('['); }

// A missing file gives none with `unreadable` false, other failures none with it true. On success
// the flag is left alone, so callers reset it first.
std::optional<std::string> readText(const std::filesystem::path& path, bool& unreadable) {
  auto bytes = platform::readFile(path, mimeAppsLimit);
  if (!bytes) {
    unreadable = bytes.error().code != std::errc::no_such_file_or_directory;
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Missing parent folders are made for the owner alone; the atomic write means a reader finds the
// old text or the new, not a mix.
bool writeText(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  if (auto made = platform::createDirectories(path.parent_path(), 0700); !made) return false;
  const protocol::ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return platform::writeFileAtomically(path, bytes, mode, platform::Durability::processCrash).has_value();
}

}  // namespace

const char* describe(DesktopEntryError error) {
  switch (error) {
    case DesktopEntryError::unknownExecutable: return "the running executable is unknown";
    case DesktopEntryError::unwritablePath: return "the bundle's path cannot be written in a desktop entry";
    case DesktopEntryError::unreadableDefaults: return "mimeapps.list cannot be read";
    case DesktopEntryError::writeFailed: return "a desktop entry could not be written";
  }
  return "unknown";
}

std::optional<std::string> applicationEntry(const std::filesystem::path& executable,
                                            const std::optional<std::filesystem::path>& icon) {
  auto exec = desktopExecArgument(executable.string());
  if (!exec) return std::nullopt;
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tavrin\n"
      "Comment=Lets your phone see and control this computer, and run tasks on it\n"
      // Menus file it with the other remote-access programs, not under "Other".
      "Categories=Network;RemoteAccess;\n";
  if (icon) {
    // An Icon value is a plain string: only its escapes need care, and a
    // path with a line break or a control character cannot be one.
    const auto& text = icon->string();
    if (!protocol::isValidUTF8(text)) return std::nullopt;
    std::string value;
    // Unsigned matters: as signed char, the bytes of non-ASCII UTF-8 would be negative, fall below
    // 0x20 and be refused.
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7f) return std::nullopt;
      // A backslash is doubled: /opt/a\b is written as /opt/a\\b.
      if (c == '\\') value += '\\';
      value += static_cast<char>(c);
    }
    entry += "Icon=" + value + "\n";
  }
  // The launcher replaces %u with the link to open; it is added after the path was escaped, so it
  // stays a field code.
  entry += "Exec=" + *exec + " %u\n"
           "Terminal=false\n"
           "MimeType=" + std::string(linkMimeType) + ";\n";
  return entry;
}

// With type t and ID d, the lines "[Default Applications]", "t=x", "a=b" come back as the header,
// "t=d", "a=b". Running it on its own result changes nothing, which lets the installer skip the
// write.
std::optional<std::string> withDefaultHandler(std::string_view existing, std::string_view mimeType,
                                              std::string_view desktopID) {
  if (!protocol::isValidUTF8(existing) || existing.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> lines;
  // The views point into `existing`. A final newline adds no empty line: "a\nb\n" gives two lines.
  for (std::string_view rest = existing; !rest.empty();) {
    const auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const std::string entry = std::string(mimeType) + "=" + std::string(desktopID);
  std::string out;
  bool inDefaults = false;
  bool written = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = lines[i];
    if (isGroupHeader(line)) {
      // Any other header ends the group, so the same key in another group is kept.
      inDefaults = withoutCarriageReturn(line) == defaultsGroup;
      out.append(line).append("\n");
      // Right below the first group of defaults.
      if (inDefaults && !written) {
        out.append(entry).append("\n");
        written = true;
      }
      continue;
    }
    // The group's earlier defaults for the scheme go, wherever they stood.
    if (inDefaults && keyOf(line) == mimeType) continue;
    out.append(line).append("\n");
  }
  // No group was found: one is added at the end after a blank line, or alone when there was no
  // text.
  if (!written) {
    if (!out.empty() && out != "\n") out.append("\n");
    else out.clear();
    out.append(defaultsGroup).append("\n").append(entry).append("\n");
  }
  return out;
}

DesktopEntryFiles DesktopEntryFiles::in(const platform::Paths& paths) {
  return {paths.dataHome / "applications" / std::string(desktopEntryID), paths.configHome / "mimeapps.list"};
}

std::expected<void, DesktopEntryError> installDesktopEntries(const DesktopEntryFiles& files,
                                                             const std::filesystem::path& executable,
                                                             const std::optional<std::filesystem::path>& icon) {
  if (executable.empty()) return std::unexpected(DesktopEntryError::unknownExecutable);
  auto entry = applicationEntry(executable, icon);
  if (!entry) return std::unexpected(DesktopEntryError::unwritablePath);
  bool unreadable = false;
  // The entry is generated whole, so one that cannot be read is replaced as well; `unreadable` has
  // no say here.
  if (readText(files.applicationEntry, unreadable) != *entry && !writeText(files.applicationEntry, *entry, 0644))
    return std::unexpected(DesktopEntryError::writeFailed);
  unreadable = false;
  const auto list = readText(files.mimeApps, unreadable);
  // A list that cannot be read is never replaced: the owner's other
  // defaults would go with it.
  if (unreadable) return std::unexpected(DesktopEntryError::unreadableDefaults);
  auto updated = withDefaultHandler(list.value_or(""), linkMimeType, desktopEntryID);
  if (!updated) return std::unexpected(DesktopEntryError::unreadableDefaults);
  // Compared with the optional itself: a missing list is none, which differs from any text, so the
  // file gets created.
  if (*updated != list && !writeText(files.mimeApps, *updated, 0644)) return std::unexpected(DesktopEntryError::writeFailed);
  return {};
}

}  // namespace app
