#include "src/platform/media/written_sums.h"

#include <algorithm>

#include "src/platform/media/file_bytes.h"
#include "src/platform/media/packet_sums.h"

namespace corvel::platform {
namespace {

// Read a few megabytes at a time: a two-hour movie in a few hundred reads.
constexpr std::int64_t kReadBlocks = 64;

void addStretch(std::vector<std::pair<std::int64_t, std::int64_t>>& out, std::int64_t from, std::int64_t to) {
  if (to <= from) return;
  if (!out.empty() && out.back().second >= from) {
    out.back().second = std::max(out.back().second, to);
  } else {
    out.emplace_back(from, to);
  }
}

}  // namespace

void WrittenSums::write(std::int64_t at, const void* data, std::size_t size) {
  if (size == 0 || at < 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  auto end = at + static_cast<std::int64_t>(size);
  if (at < end_) {
    // Written again: what was vouched for there no longer is.
    unvouch(at, std::min(end, end_));
    if (end <= end_) return;
    p += end_ - at;
    at = end_;
  }
  if (at > end_) {
    // A stretch never written reads as zeros, or as whatever was there.
    unvouch(end_, at);
    end_ = at;
  }
  const auto blocks = static_cast<std::size_t>((end + kBlock - 1) / kBlock);
  if (sums_.size() < blocks) {
    sums_.resize(blocks, 0);
    unvouched_.resize(blocks, false);
  }
  while (end_ < end) {
    const auto block = static_cast<std::size_t>(end_ / kBlock);
    const auto n = std::min(end, static_cast<std::int64_t>(block + 1) * kBlock) - end_;
    sums_[block] = crc32c(sums_[block], p, static_cast<std::size_t>(n));
    p += n;
    end_ += n;
  }
}

void WrittenSums::cut(std::int64_t length) {
  if (length < 0 || length >= end_) return;
  end_ = length;
  const auto blocks = static_cast<std::size_t>((length + kBlock - 1) / kBlock);
  sums_.resize(blocks);
  unvouched_.resize(blocks);
  // The last block's sum counts bytes that are gone.
  if (length % kBlock != 0) unvouched_.back() = true;
}

void WrittenSums::unvouch(std::int64_t from, std::int64_t to) {
  const auto blocks = static_cast<std::size_t>((to + kBlock - 1) / kBlock);
  if (unvouched_.size() < blocks) {
    sums_.resize(blocks, 0);
    unvouched_.resize(blocks, false);
  }
  for (auto b = static_cast<std::size_t>(from / kBlock); b < blocks; ++b) unvouched_[b] = true;
}

std::vector<std::pair<std::int64_t, std::int64_t>> WrittenSums::differences(const std::filesystem::path& path) const {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  // From the disk itself: the cache would only give back what was written.
  FileBytes bytes(path);
  const auto length = bytes.length();
  if (length < 0) {
    addStretch(out, 0, std::max<std::int64_t>(end_, 1));
    return out;
  }
  const auto held = std::min(length, end_);
  for (std::int64_t from = 0; from < end_; from += kBlock * kReadBlocks) {
    const auto want = std::max<std::int64_t>(0, std::min(held - from, kBlock * kReadBlocks));
    const auto* data = want > 0 ? bytes.inOrder(from, static_cast<std::size_t>(want)) : nullptr;
    for (std::int64_t at = from; at < std::min(end_, from + kBlock * kReadBlocks); at += kBlock) {
      const auto block = static_cast<std::size_t>(at / kBlock);
      const auto to = std::min(at + kBlock, end_);
      if (!data || to > held) {
        addStretch(out, at, to);
      } else if (!unvouched_[block] &&
                 crc32c(0, data + (at - from), static_cast<std::size_t>(to - at)) != sums_[block]) {
        addStretch(out, at, to);
      }
    }
  }
  // Bytes after the end written: not the writer's.
  addStretch(out, end_, length);
  return out;
}

}  // namespace corvel::platform
