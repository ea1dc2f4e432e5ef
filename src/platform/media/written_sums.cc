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

// The bytes' form: a tag, the block size, the length written and the
// number of blocks (each 8 bytes, little-endian), a sum of 4 bytes for
// every block, then one bit for every block that is unvouched, and last
// the CRC-32C of all before it.
constexpr std::string_view kSumsTag = "CORVEL-WRITTEN-SUMS-1";

void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t getLittleEndian(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)])) << (8 * i);
  }
  return value;
}

}  // namespace

std::string WrittenSums::bytes() const {
  std::string out(kSumsTag);
  putLittleEndian(out, static_cast<std::uint64_t>(kBlock), 8);
  putLittleEndian(out, static_cast<std::uint64_t>(end_), 8);
  putLittleEndian(out, sums_.size(), 8);
  for (const auto sum : sums_) putLittleEndian(out, sum, 4);
  for (std::size_t b = 0; b < unvouched_.size(); b += 8) {
    unsigned bits = 0;
    for (std::size_t i = 0; i < 8 && b + i < unvouched_.size(); ++i) bits |= (unvouched_[b + i] ? 1u : 0u) << i;
    out.push_back(static_cast<char>(bits));
  }
  putLittleEndian(out, crc32c(0, out.data(), out.size()), 4);
  return out;
}

std::optional<WrittenSums> WrittenSums::fromBytes(std::string_view in) {
  const std::size_t head = kSumsTag.size() + 24;
  if (in.size() < head + 4 || in.substr(0, kSumsTag.size()) != kSumsTag) return std::nullopt;
  const auto body = in.size() - 4;
  if (getLittleEndian(in, body, 4) != crc32c(0, in.data(), body)) return std::nullopt;
  if (getLittleEndian(in, kSumsTag.size(), 8) != static_cast<std::uint64_t>(kBlock)) return std::nullopt;
  const auto end = getLittleEndian(in, kSumsTag.size() + 8, 8);
  const auto blocks = getLittleEndian(in, kSumsTag.size() + 16, 8);
  // One sum for each block up to the end, no more and no fewer: the
  // comparison counts on it.
  if (end > static_cast<std::uint64_t>(INT64_MAX - kBlock) ||
      blocks != (end + static_cast<std::uint64_t>(kBlock) - 1) / static_cast<std::uint64_t>(kBlock) ||
      blocks > (body - head) / 4 || body - head != blocks * 4 + (blocks + 7) / 8) {
    return std::nullopt;
  }
  WrittenSums out;
  out.end_ = static_cast<std::int64_t>(end);
  out.sums_.resize(blocks);
  out.unvouched_.resize(blocks);
  for (std::size_t b = 0; b < blocks; ++b) out.sums_[b] = static_cast<std::uint32_t>(getLittleEndian(in, head + 4 * b, 4));
  const auto bits = head + 4 * blocks;
  for (std::size_t b = 0; b < blocks; ++b) {
    out.unvouched_[b] = (static_cast<unsigned char>(in[bits + b / 8]) >> (b % 8)) & 1u;
  }
  return out;
}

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

WrittenSums::Stretches WrittenSums::unvouched() const {
  Stretches out;
  for (std::size_t b = 0; b < unvouched_.size(); ++b) {
    const auto from = static_cast<std::int64_t>(b) * kBlock;
    if (unvouched_[b]) addStretch(out, from, std::min(from + kBlock, end_));
  }
  return out;
}

WrittenSums::Stretches WrittenSums::differences(const std::filesystem::path& path) const {
  return Comparison(*this).finish(path);
}

void WrittenSums::Comparison::take(std::int64_t pos, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const auto end = std::min(pos + static_cast<std::int64_t>(size), sums_.end_);
  for (auto b = static_cast<std::size_t>((std::max<std::int64_t>(pos, 0) + kBlock - 1) / kBlock); b < seen_.size();
       ++b) {
    const auto from = static_cast<std::int64_t>(b) * kBlock;
    const auto to = std::min(from + kBlock, sums_.end_);
    if (to > end) break;
    if (seen_[b]) continue;
    seen_[b] = true;
    if (!sums_.unvouched_[b] &&
        crc32c(0, bytes + (from - pos), static_cast<std::size_t>(to - from)) != sums_.sums_[b]) {
      out_.emplace_back(from, to);
    }
  }
}

WrittenSums::Stretches WrittenSums::Comparison::finish(const std::filesystem::path& path) {
  // From the disk itself: the cache would only give back what was written.
  FileBytes bytes(path);
  return finish(bytes);
}

WrittenSums::Stretches WrittenSums::Comparison::finish(FileBytes& bytes) {
  const auto length = bytes.length();
  if (length < 0) {
    return {{0, std::max<std::int64_t>(sums_.end_, 1)}};
  }
  const auto held = std::min(length, sums_.end_);
  // The blocks nothing gave, read in runs of a few megabytes.
  for (std::size_t b = 0; b < seen_.size();) {
    if (seen_[b]) {
      ++b;
      continue;
    }
    std::size_t last = b;
    while (last + 1 < seen_.size() && !seen_[last + 1] && last + 1 - b < static_cast<std::size_t>(kReadBlocks)) ++last;
    const auto from = static_cast<std::int64_t>(b) * kBlock;
    const auto to = std::min(static_cast<std::int64_t>(last + 1) * kBlock, held);
    if (to > from) {
      if (const auto* data = bytes.inOrder(from, static_cast<std::size_t>(to - from))) take(from, data, static_cast<std::size_t>(to - from));
    }
    for (; b <= last; ++b) {
      if (!seen_[b]) out_.emplace_back(static_cast<std::int64_t>(b) * kBlock, std::min(static_cast<std::int64_t>(b + 1) * kBlock, sums_.end_));
      seen_[b] = true;
    }
  }
  // Bytes after the end written: not the writer's.
  if (length > sums_.end_) out_.emplace_back(sums_.end_, length);
  std::sort(out_.begin(), out_.end());
  Stretches merged;
  for (const auto& [from, to] : out_) addStretch(merged, from, to);
  return merged;
}

}  // namespace corvel::platform
