#pragma once
// Which rows of a stream's pictures changed from one picture to the next, in
// bands of 16 rows (a macroblock's height). A consumer that keeps what it made
// of an earlier picture (the encoder's converted planes) redoes only the bands
// that changed since then. Written by the capture thread, read by consumers on
// theirs.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace video {

class RowBands {
 public:
  static constexpr int bandRows = 16;

  RowBands() = default;
  explicit RowBands(int height) : height_(height), bands_(std::size_t(std::max(0, height + bandRows - 1) / bandRows)) {}

  int height() const { return height_; }
  // Rows [top, top + count), clipped to the picture.
  void addRows(int top, int count);
  void addAll();
  RowBands& operator|=(const RowBands& other);
  int rowCount() const;
  // Runs of changed rows as (top, count), top to bottom, clipped to the height.
  std::vector<std::pair<int, int>> runs() const;
  bool operator==(const RowBands&) const = default;

 private:
  int height_ = 0;
  std::vector<bool> bands_;
};

class PictureChanges {
 public:
  // Pictures further back than this are no longer known.
  static constexpr std::size_t kept = 16;

  explicit PictureChanges(int height) : height_(height) {}
  int height() const { return height_; }
  // Numbers the next picture (from 1) and records the rows that changed since
  // the picture before it.
  std::uint64_t record(RowBands changed);
  // The rows that changed after picture `from` up to and including picture
  // `to`; none when that is no longer known (or `from` is 0, no picture).
  std::optional<RowBands> since(std::uint64_t from, std::uint64_t to) const;

 private:
  const int height_;
  mutable std::mutex lock_;
  std::uint64_t last_ = 0;
  std::deque<RowBands> recent_;  // of pictures last_ - size + 1 … last_
};

}  // namespace video
