/*
 * Tracks which bands of rows changed and answers what changed between two numbered pictures.
 * record() appends a picture's bands and numbers it; since() merges the bands of the pictures in
 * the asked range under the same lock. An empty optional means the history can't answer, which
 * differs from a result with no band set.
 */
#include "video/picture_changes.hpp"

#include <algorithm>

namespace video {

void RowBands::addRows(int top, int count) {
  // At height 40, addRows(30, 20) is cut to rows 30 to 39 and marks bands 1 and 2.
  const int first = std::max(top, 0);
  const int end = std::min(top + count, height_);
  if (end <= first) return;
  for (int band = first / bandRows; band <= (end - 1) / bandRows; ++band) bands_[std::size_t(band)] = true;
}

void RowBands::addAll() { std::fill(bands_.begin(), bands_.end(), true); }

RowBands& RowBands::operator|=(const RowBands& other) {
  if (other.height_ != height_) {
    addAll();  // a picture of another size changes everything
    return *this;
  }
  for (std::size_t i = 0; i < bands_.size(); ++i)
    if (other.bands_[i]) bands_[i] = true;
  return *this;
}

int RowBands::rowCount() const {
  int rows = 0;
  for (auto [top, count] : runs()) rows += count;
  return rows;
}

std::vector<std::pair<int, int>> RowBands::runs() const {
  std::vector<std::pair<int, int>> out;
  const int count = static_cast<int>(bands_.size());
  for (int band = 0; band < count;) {
    if (!bands_[std::size_t(band)]) {
      ++band;
      continue;
    }
    const int first = band;
    while (band < count && bands_[std::size_t(band)]) ++band;
    const int top = first * bandRows;
    // The last band can be partial: at height 40, bands 1 and 2 give top 16 and count 24, not 32.
    out.emplace_back(top, std::min(band * bandRows, height_) - top);
  }
  return out;
}

std::uint64_t PictureChanges::record(RowBands changed) {
  std::lock_guard guard(lock_);
  recent_.push_back(std::move(changed));
  if (recent_.size() > kept) recent_.pop_front();
  return ++last_;
}

std::optional<RowBands> PictureChanges::since(std::uint64_t from, std::uint64_t to) const {
  std::lock_guard guard(lock_);
  if (from == 0 || to < from || to > last_) return std::nullopt;
  // The number of the picture at recent_[0]. With last_ 20 and 16 kept it is 5, so 4 is the
  // earliest usable `from`.
  const std::uint64_t oldest = last_ - recent_.size() + 1;
  if (from + 1 < oldest) return std::nullopt;
  RowBands changed(height_);
  for (std::uint64_t picture = from + 1; picture <= to; ++picture) changed |= recent_[std::size_t(picture - oldest)];
  return changed;
}

}  // namespace video
