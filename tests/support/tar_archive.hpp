#pragma once
// A gzip'd tar written with libarchive, entry by entry as given: files,
// folders, links and hard links, paths taken as they are (an entry may name
// a path no well-made archive holds). Users link LibArchive::LibArchive.
#include <archive.h>
#include <archive_entry.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct ArchiveEntry {
  std::string path;
  enum Kind { file, dir, symlink, hardlink } kind = file;
  std::string data;  // contents, or the link's target
  int mode = 0644;
};

inline std::string makeArchive(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_add_filter_gzip(writer.get());
  archive_write_open(
      writer.get(), &out, nullptr,
      [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return la_ssize_t(length);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, mode_t(e.mode));
    switch (e.kind) {
      case ArchiveEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, la_int64_t(e.data.size()));
        break;
      case ArchiveEntry::dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case ArchiveEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    archive_write_header(writer.get(), entry);
    if (e.kind == ArchiveEntry::file) archive_write_data(writer.get(), e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer.get());
  return out;
}

}  // namespace testsupport
