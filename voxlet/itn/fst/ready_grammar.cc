// Loading a grammar's ready image (grammar.h). Apart from the stored form's
// code, which the grammar compiler also builds, so that a change here does
// not make the compiler build every grammar again.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Checks the image at `bytes` (aligned to 8 bytes, held by `image`) and
// points a grammar's arrays into it, where they are read from then on.
Grammar view_image(const unsigned char* bytes, std::size_t size, std::shared_ptr<const void> image) {
  detail::ReadyHeader h{};
  if (size < sizeof h + sizeof(uint64_t)) bad_ready("data ends early");
  std::memcpy(&h, bytes, sizeof h);
  if (std::memcmp(h.magic, detail::kReadyMagic, sizeof h.magic) != 0 || h.version != detail::kReadyVersion) {
    bad_ready("wrong magic number");
  }
  const uint64_t n = h.states;
  // Counts this large cannot be added up without overflow, nor indexed.
  if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) || h.arcs > std::numeric_limits<uint32_t>::max() ||
      h.pieces > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
      h.piece_bytes > std::numeric_limits<uint32_t>::max()) {
    bad_ready("counts out of range");
  }
  const uint64_t body = detail::ready_bytes(h);
  if (body + sizeof(uint64_t) > size) bad_ready("data ends early");
  if (body + sizeof(uint64_t) != size) bad_ready("counts do not match the data");
  uint64_t sum = 0;
  std::memcpy(&sum, bytes + body, sizeof sum);
  if (ready_sum(bytes, static_cast<std::size_t>(body)) != sum) bad_ready("checksum does not match: the data is corrupt");
  if (h.start < -1 || h.start >= static_cast<int64_t>(n)) bad_ready("start state out of range");

  auto data = std::make_shared<detail::GrammarData>();
  data->start = h.start;
  const unsigned char* at = bytes + sizeof h;
  const auto take = [&at](std::size_t bytes_of) {
    const unsigned char* here = at;
    at += bytes_of;
    return here;
  };
  detail::GrammarData::Arrays& v = data->view;
  v.states = static_cast<std::size_t>(n);
  v.arcs = static_cast<std::size_t>(h.arcs);
  v.pieces = static_cast<std::size_t>(h.pieces);
  v.reads = reinterpret_cast<const uint64_t*>(take(v.states * 8));
  v.reach = reinterpret_cast<const uint64_t*>(take(v.states * 8));
  v.arc = reinterpret_cast<const detail::FlatArc*>(take(v.arcs * sizeof(detail::FlatArc)));
  v.first = reinterpret_cast<const uint32_t*>(take((v.states + 1) * 4));
  v.reading = reinterpret_cast<const uint32_t*>(take(v.states * 4));
  v.finals = reinterpret_cast<const float*>(take(v.states * 4));
  v.piece_ends = reinterpret_cast<const uint32_t*>(take(v.pieces * 4));
  v.piece_chars = reinterpret_cast<const char*>(take(static_cast<std::size_t>(h.piece_bytes)));
  // The sum held: the arrays are the ones the compiler wrote. What the
  // search indexes by is still checked, so that no array is read out of its
  // bounds whatever the data.
  if (v.first[0] != 0 || v.first[n] != h.arcs) bad_ready("arcs out of range");
  for (std::size_t s = 0; s < n; ++s) {
    if (v.first[s] > v.first[s + 1] || v.reading[s] < v.first[s] || v.reading[s] > v.first[s + 1]) {
      bad_ready("arcs out of range");
    }
  }
  // Labels and next states as unsigned: one comparison each refuses the
  // negative ones too.
  const auto states = static_cast<uint32_t>(n);
  const auto olabels = static_cast<uint32_t>(detail::kPiece + h.pieces);
  for (std::size_t a = 0; a < v.arcs; ++a) {
    const detail::FlatArc& arc = v.arc[a];
    if (static_cast<uint32_t>(arc.next) >= states || static_cast<uint32_t>(arc.olabel) >= olabels) {
      bad_ready("arc out of range");
    }
  }
  uint32_t from = 0;
  for (std::size_t p = 0; p < v.pieces; ++p) {
    if (v.piece_ends[p] < from || v.piece_ends[p] > h.piece_bytes) bad_ready("pieces out of range");
    from = v.piece_ends[p];
  }
  data->image = std::move(image);
  data->image_size = size;
  return Grammar(std::move(data));
}

}  // namespace

Grammar decode_ready(const unsigned char* bytes, std::size_t size) {
  // A copy on a boundary the arrays can be read from in place.
  constexpr std::size_t kAlign = 64;
  const std::size_t room = (size + kAlign - 1) / kAlign * kAlign + kAlign;
  std::shared_ptr<unsigned char> copy(static_cast<unsigned char*>(std::aligned_alloc(kAlign, room)), std::free);
  if (copy == nullptr) throw std::bad_alloc();
  if (size != 0) std::memcpy(copy.get(), bytes, size);
  const unsigned char* at = copy.get();
  return view_image(at, size, std::move(copy));
}

Grammar load_ready(const unsigned char* bytes, std::size_t size) {
  return detail::or_end_the_process(decode_ready, bytes, size);
}

Grammar map_ready(const std::string& path) {
  const auto fault = [&path](const std::string& why) -> GrammarError {
    return GrammarError("bundled grammar is not a valid ready form: " + path + ": " + why);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fault(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    throw fault(std::string("cannot read: ") + std::strerror(e));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size < sizeof(detail::ReadyHeader) + sizeof(uint64_t)) {
    ::close(fd);
    throw fault("data ends early");
  }
  // The pages come from the page cache, shared by every process that maps
  // the file; they are all set up now, in one go, since the check reads
  // every one of them.
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  const int e = errno;
  ::close(fd);
  if (at == MAP_FAILED) throw fault(std::string("cannot map: ") + std::strerror(e));
  std::shared_ptr<const void> mapping(at, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
  try {
    return view_image(static_cast<const unsigned char*>(at), size, std::move(mapping));
  } catch (const GrammarError& error) {
    const std::string what = error.what();
    const std::string step = "bundled grammar is not a valid ready form: ";
    throw fault(what.rfind(step, 0) == 0 ? what.substr(step.size()) : what);
  }
}

}  // namespace voxlet::itn::fst
