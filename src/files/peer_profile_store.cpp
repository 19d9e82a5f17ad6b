/*
 * Keeps a display name and an optional picture for each phone, in memory and, when a directory is
 * set, as one JSON and one JPEG file per device. Names from a phone and names read back from disk
 * both pass through sanitizedName(), and pictures through sanitizedAvatar(), so entries_ holds
 * cleaned values. The map is what readers see: a change updates it first and then tells the
 * observers. Disk errors are not reported; they cost persistence, not the entry in memory.
 */
#include "files/peer_profile_store.hpp"

#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "files/avatar_image.hpp"
#include "platform/file_io.hpp"
#include "platform/paths.hpp"

namespace files {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t storedProfileLimit = 4096;
constexpr std::int32_t nameCharacters = 64;

// Drops characters that show nothing or could disturb the text around them, such as the direction
// override U+202E, which is a format character.
bool isDroppedFromName(UChar32 c) {
  switch (u_charType(c)) {
    case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_CONTROL_CHAR: case U_FORMAT_CHAR:
    case U_SURROGATE: case U_PRIVATE_USE_CHAR: case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

bool isEdgeSpace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

// The file name is built from the device id alone, never from text the phone sent. loadAll()
// parses the id back out of it.
fs::path profileFile(const fs::path& directory, const protocol::Uuid& device) {
  return directory / (device.uuidString() + ".json");
}
fs::path pictureFile(const fs::path& directory, const protocol::Uuid& device) {
  return directory / (device.uuidString() + ".jpg");
}

}  // namespace

PeerProfileStore::PeerProfileStore(std::optional<fs::path> directory) : directory_(std::move(directory)) {}

// Without a data home there is no directory, and a store made with none works in memory only.
std::optional<fs::path> PeerProfileStore::defaultDirectory() {
  const auto paths = platform::Paths::resolve();
  if (paths.dataHome.empty()) return std::nullopt;
  return directoryIn(paths);
}

fs::path PeerProfileStore::directoryIn(const platform::Paths& paths) {
  return paths.dataHome / "dev.tavrin.brennix.host" / "PeerProfiles";
}

// Makes a name fit for one line: runs of white space become one space, invisible characters go,
// the ends are trimmed and the length is limited. "  My \t phone " becomes "My phone". Returns
// none when nothing is left.
std::optional<std::string> PeerProfileStore::sanitizedName(std::string_view name) {
  const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), std::int32_t(name.size())));
  icu::UnicodeString kept;
  // Starting as true drops leading white space, as if a space had just been written.
  bool lastWasSpace = true;
  for (std::int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
    const UChar32 c = source.char32At(i);
    // White space is tested first because tabs and line breaks are also in the dropped categories.
    // "two\nlines" thus becomes "two lines" and not "twolines".
    if (u_isUWhiteSpace(c)) {
      if (!lastWasSpace) kept.append(UChar32(0x20));
      lastWasSpace = true;
    } else if (!isDroppedFromName(c)) {
      kept.append(c);
      lastWasSpace = false;
    }
  }
  std::int32_t start = 0, end = kept.length();
  while (start < end && isEdgeSpace(kept.char32At(start))) start = kept.moveIndex32(start, 1);
  while (end > start && isEdgeSpace(kept.char32At(kept.moveIndex32(end, -1)))) end = kept.moveIndex32(end, -1);
  icu::UnicodeString trimmed(kept, start, end - start);
  if (trimmed.isEmpty()) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status) && characters) {
    characters->setText(trimmed);
    // Counts what a reader sees as characters, so an accented letter made of two code points
    // counts once and is not split. `cut` is the end of the last one counted: a name of 70 is cut
    // after the 64th, while one of 10 keeps its full length.
    std::int32_t cut = 0, count = 0;
    for (std::int32_t boundary = characters->next(); boundary != icu::BreakIterator::DONE && count < nameCharacters;
         boundary = characters->next(), ++count)
      cut = boundary;
    trimmed = icu::UnicodeString(trimmed, 0, cut);
  }
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

void PeerProfileStore::changed() {
  for (const auto& observer : observers_) observer();
}

// Reads back what save() wrote. A file that is unreadable, malformed or wrongly named is skipped
// and the rest still load. Observers hear of it once, after the loop.
void PeerProfileStore::loadAll() {
  if (!directory_) return;
  std::error_code error;
  fs::directory_iterator it(*directory_, error);
  if (error) return;
  bool any = false;
  for (const auto& item : it) {
    const auto& path = item.path();
    if (path.extension() != ".json") continue;
    const auto device = protocol::Uuid::parse(path.stem().string());
    if (!device) continue;
    auto bytes = platform::readFile(path, storedProfileLimit);
    if (!bytes) continue;
    // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object()
    // test below.
    auto stored = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!stored.is_object() || !stored.contains("name") || !stored["name"].is_string() ||
        !stored.contains("updatedAt") || !stored["updatedAt"].is_number())
      continue;
    auto name = sanitizedName(stored["name"].get<std::string>());
    if (!name) continue;
    const auto updatedAt = platform::fromReferenceDate(stored["updatedAt"].get<double>());
    if (!updatedAt) continue;
    Entry entry{*device, *name, std::nullopt, *updatedAt};
    // A missing or unusable picture leaves the entry with its name alone.
    if (auto picture = platform::readFile(pictureFile(*directory_, *device), avatarOutputLimit))
      entry.avatar = sanitizedAvatar(*picture);
    entries_[*device] = std::move(entry);
    any = true;
  }
  if (any) changed();
}

// Stores what a phone says about itself. A name that cleans to nothing removes the device's
// profile and returns false; otherwise the result is true, also when nothing changed.
bool PeerProfileStore::apply(const protocol::PeerProfilePayload& payload, const protocol::Uuid& device,
                             platform::WallClock::time_point now) {
  auto name = sanitizedName(payload.displayName);
  if (!name) {
    remove(device);
    return false;
  }
  std::optional<protocol::Bytes> avatar;
  if (!payload.avatar.empty()) avatar = sanitizedAvatar(payload.avatar);
  // An identical profile causes no write and no notification, and keeps its old time. updatedAt is
  // therefore when the profile last changed, not when it last arrived.
  if (auto found = entries_.find(device);
      found != entries_.end() && found->second.name == *name && found->second.avatar == avatar)
    return true;
  Entry entry{device, std::move(*name), std::move(avatar), now};
  entries_[device] = entry;
  changed();
  // Saves from the local copy, so an observer that changed the map just before cannot pull the
  // entry away.
  save(entry);
  return true;
}

void PeerProfileStore::save(const Entry& entry) {
  if (!directory_) return;
  if (!platform::createDirectories(*directory_, 0700)) return;
  // Creating the directory does not tighten one that already exists, so the mode is set again
  // here.
  if (::chmod(directory_->c_str(), 0700) != 0) return;
  const nlohmann::json stored = {{"name", entry.name}, {"updatedAt", platform::secondsSinceReferenceDate(entry.updatedAt)}};
  const auto text = stored.dump();
  const auto profile = profileFile(*directory_, entry.deviceID);
  if (!platform::writeFileAtomically(profile, protocol::asBytes(text), 0600)) return;
  if (::chmod(profile.c_str(), 0600) != 0) return;
  const auto picture = pictureFile(*directory_, entry.deviceID);
  if (entry.avatar) {
    if (platform::writeFileAtomically(picture, *entry.avatar, 0600)) (void)::chmod(picture.c_str(), 0600);
  } else {
    // A picture left from an earlier profile would be loaded with the new name at the next start.
    std::error_code ignored;
    fs::remove(picture, ignored);
  }
}

void PeerProfileStore::deleteFiles(const protocol::Uuid& device) {
  if (!directory_) return;
  std::error_code ignored;
  fs::remove(profileFile(*directory_, device), ignored);
  fs::remove(pictureFile(*directory_, device), ignored);
}

// Deletes the files even when no entry is in memory, which covers a profile that loadAll()
// skipped.
void PeerProfileStore::remove(const protocol::Uuid& device) {
  if (entries_.erase(device) > 0) changed();
  deleteFiles(device);
}

void PeerProfileStore::retainOnly(const std::set<protocol::Uuid>& devices) {
  bool any = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (devices.contains(it->first)) {
      ++it;
      continue;
    }
    // Runs before the erase, because the id it is given lives inside the entry.
    deleteFiles(it->first);
    it = entries_.erase(it);
    any = true;
  }
  // Told after the loop, so no observer runs while the map is being walked.
  if (any) changed();
}

// Picks the most recently changed profile among the given devices and returns a copy, or none if
// no device has one. On equal times the first one met stays.
std::optional<PeerProfileStore::Entry> PeerProfileStore::entry(const std::set<protocol::Uuid>& devices) const {
  std::optional<Entry> best;
  for (const auto& [device, entry] : entries_) {
    if (!devices.contains(device)) continue;
    if (!best || entry.updatedAt > best->updatedAt) best = entry;
  }
  return best;
}

}  // namespace files
