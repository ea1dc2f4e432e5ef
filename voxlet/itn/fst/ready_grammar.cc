// Loading a grammar's ready form (grammar.h). Apart from the stored form's
// code, which the grammar compiler also builds, so that a change here does
// not make the compiler build every grammar again.
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "voxlet/itn/fst/grammar.h"
#include "voxlet/itn/fst/grammar_impl.h"

namespace voxlet::itn::fst {

namespace {

[[noreturn]] void bad_ready(const std::string& why) {
  throw GrammarError("bundled grammar is not a valid ready form: " + why);
}

}  // namespace

Grammar decode_ready(const unsigned char* bytes, std::size_t size) {
  const unsigned long long content = ZSTD_getFrameContentSize(bytes, size);
  if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN || content < sizeof(detail::ReadyHeader) ||
      content > (uint64_t{1} << 40)) {
    bad_ready("not a zstd frame of known size");
  }
  // One buffer for the whole frame, decompressed in one call: the arrays
  // are used where they land, with no copy and no memory cleared first.
  constexpr std::size_t kAlign = 64;
  const std::size_t room = (static_cast<std::size_t>(content) + kAlign - 1) / kAlign * kAlign;
  std::unique_ptr<unsigned char, void (*)(void*)> buffer(static_cast<unsigned char*>(std::aligned_alloc(kAlign, room)),
                                                         std::free);
  if (buffer == nullptr) throw std::bad_alloc();
  const std::size_t got = ZSTD_decompress(buffer.get(), static_cast<std::size_t>(content), bytes, size);
  if (ZSTD_isError(got)) {
    // zstd's own names ("Src size is incorrect") say little to whoever reads
    // why the library stopped.
    switch (ZSTD_getErrorCode(got)) {
      case ZSTD_error_srcSize_wrong: bad_ready("data ends early");
      case ZSTD_error_checksum_wrong: bad_ready("checksum does not match: the data is corrupt");
      default: bad_ready(ZSTD_getErrorName(got));
    }
  }
  if (got != content) bad_ready("data ends early");
  detail::ReadyHeader h{};
  std::memcpy(&h, buffer.get(), sizeof h);
  if (std::memcmp(h.magic, detail::kReadyMagic, sizeof h.magic) != 0 || h.version != 2) bad_ready("wrong magic number");
  // The counts must add up to exactly what the frame holds.
  const uint64_t n = h.states;
  if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) || h.arcs > std::numeric_limits<uint32_t>::max() ||
      h.pieces > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) || h.piece_bytes > content) {
    bad_ready("counts out of range");
  }
  if (detail::ready_bytes(h) != content) bad_ready("counts do not match the data");
  if (h.start < -1 || h.start >= static_cast<int64_t>(n)) bad_ready("start state out of range");
  auto data = std::make_shared<detail::GrammarData>();
  data->start = h.start;
  unsigned char* at = buffer.get() + sizeof h;
  const auto take = [&at](std::size_t bytes_of) {
    unsigned char* here = at;
    at += bytes_of;
    return here;
  };
  detail::GrammarData::Arrays& v = data->view;
  v.states = static_cast<std::size_t>(n);
  v.arcs = static_cast<std::size_t>(h.arcs);
  v.reads = reinterpret_cast<const uint64_t*>(take(v.states * 8));
  v.reach = reinterpret_cast<const uint64_t*>(take(v.states * 8));
  v.arc = reinterpret_cast<const detail::FlatArc*>(take(v.arcs * sizeof(detail::FlatArc)));
  v.first = reinterpret_cast<const uint32_t*>(take((v.states + 1) * 4));
  v.reading = reinterpret_cast<const uint32_t*>(take(v.states * 4));
  v.finals = reinterpret_cast<const float*>(take(v.states * 4));
  const auto* piece_ends = reinterpret_cast<const uint32_t*>(take(static_cast<std::size_t>(h.pieces) * 4));
  const auto* piece_chars = reinterpret_cast<const char*>(take(static_cast<std::size_t>(h.piece_bytes)));
  // The checksum held: the arrays are the ones the compiler wrote. What the
  // search indexes by is still checked, so that no array is read out of its
  // bounds whatever the data.
  if (v.first[0] != 0 || v.first[n] != h.arcs) bad_ready("arcs out of range");
  for (std::size_t s = 0; s < n; ++s) {
    if (v.first[s] > v.first[s + 1] || v.reading[s] < v.first[s] || v.reading[s] > v.first[s + 1]) {
      bad_ready("arcs out of range");
    }
  }
  for (std::size_t a = 0; a < v.arcs; ++a) {
    const detail::FlatArc& arc = v.arc[a];
    if (arc.next < 0 || static_cast<uint64_t>(arc.next) >= n || arc.olabel < 0 ||
        (arc.olabel >= detail::kPiece && static_cast<uint64_t>(arc.olabel - detail::kPiece) >= h.pieces)) {
      bad_ready("arc out of range");
    }
  }
  data->pieces.reserve(static_cast<std::size_t>(h.pieces));
  uint32_t from = 0;
  for (uint64_t p = 0; p < h.pieces; ++p) {
    if (piece_ends[p] < from || piece_ends[p] > h.piece_bytes) bad_ready("pieces out of range");
    data->pieces.emplace_back(piece_chars + from, piece_ends[p] - from);
    from = piece_ends[p];
  }
  data->ready = std::move(buffer);
  return Grammar(std::move(data));
}

Grammar load_ready(const unsigned char* bytes, std::size_t size) {
  return detail::or_end_the_process(decode_ready, bytes, size);
}

}  // namespace voxlet::itn::fst
