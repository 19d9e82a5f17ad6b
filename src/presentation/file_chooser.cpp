#include "presentation/file_chooser.hpp"

#include <system_error>

namespace presentation {

namespace fs = std::filesystem;

ChooserTarget chooserTarget(const fs::path& shownFolder, std::string_view typed, const fs::path& home) {
  // Pasted paths often carry a trailing newline or spaces.
  while (!typed.empty() && (typed.back() == '\n' || typed.back() == '\r' || typed.back() == ' '))
    typed.remove_suffix(1);
  while (!typed.empty() && typed.front() == ' ') typed.remove_prefix(1);
  if (typed.empty()) return {};
  fs::path path;
  if (typed == "~")
    path = home;
  else if (typed.starts_with("~/"))
    path = home / fs::path(typed.substr(2));
  else if (fs::path(typed).is_absolute())
    path = fs::path(typed);
  else
    path = shownFolder / fs::path(typed);
  path = path.lexically_normal();
  // "/a/b/" names the folder b; without the empty last part it is shown
  // and sent by its own name.
  if (path.has_parent_path() && path.filename().empty()) path = path.parent_path();
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) return {ChooserTarget::Kind::missing, path};
  if (fs::is_directory(status)) return {ChooserTarget::Kind::folder, path};
  if (fs::is_regular_file(status)) return {ChooserTarget::Kind::file, path};
  return {ChooserTarget::Kind::missing, path};
}

fs::path enclosingFolder(const fs::path& folder) {
  auto normal = folder.lexically_normal();
  if (normal.has_parent_path() && normal.filename().empty()) normal = normal.parent_path();
  if (normal == normal.root_path() || !normal.has_parent_path()) return normal;
  return normal.parent_path();
}

}  // namespace presentation
