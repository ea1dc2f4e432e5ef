#include "voxlet/itn/fst/grammar.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <mutex>
#include <sstream>
#include <vector>

#include "voxlet/itn/fst/grammar_impl.h"

namespace voxlet::itn::fst {

namespace detail {

void GrammarData::link() {
  const auto n = finals.size();
  reads.assign(n, 0);
  reading.assign(n, 0);
  piece_ends.clear();
  piece_chars.clear();
  for (std::size_t s = 0; s < n; ++s) {
    for (uint32_t a = first[s]; a < first[s + 1]; ++a) reads[s] |= read_bit(arcs[a].ilabel);
    reading[s] = first[s];
    while (reading[s] < first[s + 1] && arcs[reading[s]].ilabel == 0) ++reading[s];
  }
  // Chains are skipped only over arcs of weight zero, so a path's total is
  // added up exactly as before; a chain that runs in a circle is left as it is.
  const auto passes_on = [&](std::size_t t) {
    return first[t + 1] - first[t] == 1 && arcs[first[t]].ilabel == 0 && arcs[first[t]].weight == 0.0f &&
           finals[t] == std::numeric_limits<float>::infinity();
  };
  // The one arc of each state that passes on, as it was before any arc is
  // rewritten (the chains are followed through these).
  std::vector<uint32_t> passing(n, std::numeric_limits<uint32_t>::max());
  std::vector<FlatArc> passing_arcs;
  for (std::size_t t = 0; t < n; ++t) {
    if (!passes_on(t)) continue;
    passing[t] = static_cast<uint32_t>(passing_arcs.size());
    passing_arcs.push_back(arcs[first[t]]);
  }
  std::unordered_map<std::string, int32_t> piece_ids;
  std::string out;
  for (FlatArc& a : arcs) {
    const bool byte = a.olabel > 0 && a.olabel < kPiece;
    auto next = static_cast<std::size_t>(a.next);
    if (passing[next] == std::numeric_limits<uint32_t>::max()) continue;  // nothing to skip
    out.clear();
    if (a.olabel != 0) out.push_back(static_cast<char>(a.olabel));
    std::size_t hops = 0;
    while (passing[next] != std::numeric_limits<uint32_t>::max() && hops++ < n) {
      const FlatArc& on = passing_arcs[passing[next]];
      if (on.olabel != 0) out.push_back(static_cast<char>(on.olabel));
      next = static_cast<std::size_t>(on.next);
    }
    if (hops > n) continue;  // a circle: keep the arc as it was
    a.next = static_cast<int32_t>(next);
    if (out.empty()) {
      a.olabel = 0;
    } else if (out.size() > 1 || !byte) {
      auto [it, added] = piece_ids.emplace(out, static_cast<int32_t>(piece_ends.size()));
      if (added) {
        piece_chars += out;
        piece_ends.push_back(static_cast<uint32_t>(piece_chars.size()));
      }
      a.olabel = kPiece + it->second;
    }
  }
  // The closure over arcs that read nothing, to a fixed point: a state's
  // bits grow when a state it reaches gains some, so each state is looked at
  // again only when one it reaches changed.
  constexpr uint64_t kByteBits = ~(uint64_t{1} << 63);
  reach.assign(n, 0);
  // Who reaches whom by an arc that reads nothing, reversed, in one array.
  std::vector<uint32_t> from_first(n + 1, 0), from;
  for (std::size_t s = 0; s < n; ++s) {
    reach[s] = reads[s] & kByteBits;
    if (finals[s] != std::numeric_limits<float>::infinity()) reach[s] |= uint64_t{1} << 63;
    for (uint32_t a = first[s]; a < reading[s]; ++a) ++from_first[static_cast<std::size_t>(arcs[a].next) + 1];
  }
  for (std::size_t t = 0; t < n; ++t) from_first[t + 1] += from_first[t];
  from.resize(from_first[n]);
  {
    std::vector<uint32_t> fill(from_first.begin(), from_first.end() - 1);
    for (std::size_t s = 0; s < n; ++s) {
      for (uint32_t a = first[s]; a < reading[s]; ++a) from[fill[static_cast<std::size_t>(arcs[a].next)]++] = static_cast<uint32_t>(s);
    }
  }
  std::vector<uint32_t> work;
  std::vector<char> queued(n, 1);
  work.reserve(n);
  for (std::size_t s = 0; s < n; ++s) work.push_back(static_cast<uint32_t>(s));
  while (!work.empty()) {
    const uint32_t t = work.back();
    work.pop_back();
    queued[t] = 0;
    for (uint32_t i = from_first[t]; i < from_first[t + 1]; ++i) {
      const uint32_t s = from[i];
      if ((reach[s] | reach[t]) == reach[s]) continue;
      reach[s] |= reach[t];
      if (!queued[s]) {
        queued[s] = 1;
        work.push_back(s);
      }
    }
  }
  point_at_vectors();
}

void quiet_transducer_library() {
  static std::once_flag once;
  std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

}  // namespace detail

namespace {

constexpr int32_t kFstMagic = 2125659606;
constexpr int32_t kSymbolTableMagic = 2125658996;
constexpr const char* kGzipStep = "bundled grammar is valid gzip: ";
constexpr const char* kBinaryStep = "bundled grammar is valid OpenFST binary: ";

[[noreturn]] void bad_binary(const std::string& why) { throw GrammarError(kBinaryStep + why); }

[[noreturn]] void bad_gzip(const std::string& why) { throw GrammarError(kGzipStep + why); }

// A forward-only reader of the little-endian binary form, decompressing the
// gzip member as it goes: a grammar of tens of megabytes is never held
// whole beside the transducer read from it. A gzip error is reported as
// such wherever it is met; a binary error only once the rest of the member
// has decompressed cleanly (so a member corrupted further on is reported as
// the gzip fault it is).
class Reader {
 public:
  Reader(const unsigned char* bytes, std::size_t size) : buf_(1 << 18) {
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) bad_gzip("cannot start zlib");
    zs_.next_in = const_cast<unsigned char*>(bytes);
    zs_.avail_in = static_cast<uInt>(size);
    // The member's trailer holds its decoded size (modulo 2^32), which
    // deflate cannot make more than 1032 times the data: a trailer that is
    // corrupt or cut off claims no more than that.
    if (size >= 18)
      total_ = static_cast<std::size_t>(bytes[size - 4]) | static_cast<std::size_t>(bytes[size - 3]) << 8 |
               static_cast<std::size_t>(bytes[size - 2]) << 16 | static_cast<std::size_t>(bytes[size - 1]) << 24;
    total_ = std::min(total_, size * 1032);
  }
  ~Reader() { inflateEnd(&zs_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  template <typename T>
  T read(const char* what) {
    while (end_ - pos_ < sizeof(T)) {
      if (!fill()) fail(std::string("data ends early in ") + what);
    }
    T v;
    std::memcpy(&v, buf_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    consumed_ += sizeof(T);
    return v;
  }
  std::string str(const char* what) {
    auto n = read<int32_t>(what);
    if (n < 0 || static_cast<std::size_t>(n) > left()) fail(std::string("data ends early in ") + what);
    std::string s;
    for (int32_t k = 0; k < n; ++k) s.push_back(read<char>(what));
    return s;
  }
  // What the member says is left to read: the bound of any count read.
  std::size_t left() const { return total_ > consumed_ ? total_ - consumed_ : 0; }
  // The rest of the member, decompressed to its end (its check sum read).
  void finish() {
    while (fill()) pos_ = end_;
  }
  [[noreturn]] void fail(const std::string& why) {
    finish();
    bad_binary(why);
  }

 private:
  // More decompressed bytes after those not yet read; false at the
  // member's end.
  bool fill() {
    if (ended_) return false;
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    zs_.next_out = buf_.data() + end_;
    zs_.avail_out = static_cast<uInt>(buf_.size() - end_);
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    end_ = buf_.size() - zs_.avail_out;
    if (rc == Z_STREAM_END) {
      ended_ = true;
      return end_ > 0 || pos_ < end_;
    }
    if (rc == Z_BUF_ERROR && zs_.avail_in == 0) bad_gzip("data ends early");
    if (rc != Z_OK && rc != Z_BUF_ERROR) bad_gzip(zs_.msg != nullptr ? zs_.msg : "corrupt data");
    return true;
  }

  z_stream zs_{};
  std::vector<unsigned char> buf_;
  std::size_t pos_ = 0, end_ = 0, consumed_ = 0, total_ = 0;
  bool ended_ = false;
};

void skip_symbol_table(Reader& r) {
  if (r.read<int32_t>("symbol table") != kSymbolTableMagic) r.fail("wrong symbol table magic number");
  r.str("symbol table name");
  r.read<int64_t>("symbol table");
  auto n = r.read<int64_t>("symbol table");
  if (n < 0) r.fail("negative symbol count");
  for (int64_t i = 0; i < n; ++i) {
    r.str("symbol");
    r.read<int64_t>("symbol key");
  }
}

}  // namespace

Grammar::Grammar() : data_(std::make_shared<detail::GrammarData>()) {
  std::const_pointer_cast<detail::GrammarData>(data_)->point_at_vectors();
}
Grammar::Grammar(std::shared_ptr<const detail::GrammarData> data) : data_(std::move(data)) {}
int64_t Grammar::numStates() const { return static_cast<int64_t>(data_->view.states); }
int64_t Grammar::start() const { return data_->start; }
int64_t Grammar::numArcs() const { return static_cast<int64_t>(data_->view.arcs); }

Grammar decode_gz(const unsigned char* bytes, std::size_t size) {
  detail::quiet_transducer_library();
  Reader r(bytes, size);
  if (r.read<int32_t>("header") != kFstMagic) r.fail("wrong magic number");
  if (r.str("transducer type") != "vector") r.fail("transducer type is not \"vector\"");
  if (r.str("arc type") != "standard") r.fail("arc type is not \"standard\"");
  if (r.read<int32_t>("header") < 2) r.fail("version below 2");
  auto flags = r.read<int32_t>("header");
  if (flags < 0 || flags > 7) r.fail("unknown header flags");
  r.read<uint64_t>("header");  // properties: recomputed from the arcs
  auto start = r.read<int64_t>("header");
  auto nstates = r.read<int64_t>("header");
  r.read<int64_t>("header");
  if (flags & 1) skip_symbol_table(r);
  if (flags & 2) skip_symbol_table(r);
  // Every state takes at least 12 bytes: a count the data cannot hold is
  // refused before anything is reserved for it.
  if (nstates < 0 || static_cast<uint64_t>(nstates) > r.left() / 12) r.fail("data ends early in states");
  if (start < -1 || start >= nstates) r.fail("start state out of range");

  auto data = std::make_shared<detail::GrammarData>();
  data->start = static_cast<int32_t>(start);
  const auto n = static_cast<std::size_t>(nstates);
  // Room for what the counts claim, up to what a stored grammar holds for
  // its size (its decoded form is some seven times its stored one): so a
  // grammar's states and arcs are read without growing, and a corrupt count
  // sets nothing aside before the data runs short.
  data->first.reserve(std::min(n, size) + 1);
  data->finals.reserve(std::min(n, size));
  data->arcs.reserve(std::min(r.left() / 16, size));
  for (std::size_t s = 0; s < n; ++s) {
    auto final_weight = r.read<float>("state");
    auto narcs = r.read<int64_t>("state");
    if (narcs < 0 || static_cast<uint64_t>(narcs) > r.left() / 16) r.fail("data ends early in arcs");
    if (std::isnan(final_weight)) r.fail("final weight is not a number");
    data->finals.push_back(final_weight);
    data->first.push_back(static_cast<uint32_t>(data->arcs.size()));
    bool sorted = true;
    int prev = 0;
    for (int64_t a = 0; a < narcs; ++a) {
      // An arc is read in one piece: labels, weight and next state, as the
      // flat form holds them.
      const auto arc = r.read<detail::FlatArc>("arc");
      if (arc.ilabel < 0 || arc.olabel < 0) r.fail("negative label");
      if (arc.next < 0 || arc.next >= nstates) r.fail("arc to a state that does not exist");
      if (std::isnan(arc.weight)) r.fail("arc weight is not a number");
      if (arc.ilabel < prev) sorted = false;
      prev = arc.ilabel;
      data->arcs.push_back(arc);
    }
    // The search matches on sorted input labels; a state written unsorted
    // is sorted here rather than refused (in the order the library's sort
    // keeps: arcs of one label as written).
    if (!sorted) {
      std::stable_sort(data->arcs.begin() + data->first[s], data->arcs.end(),
                       [](const detail::FlatArc& x, const detail::FlatArc& y) { return x.ilabel < y.ilabel; });
    }
  }
  if (data->arcs.size() > std::numeric_limits<uint32_t>::max()) r.fail("too many arcs");
  r.finish();
  data->first.push_back(static_cast<uint32_t>(data->arcs.size()));
  data->link();
  return Grammar(std::move(data));
}

namespace detail {

Grammar or_end_the_process(Grammar (*decode)(const unsigned char*, std::size_t), const unsigned char* bytes,
                           std::size_t size) {
  try {
    return decode(bytes, size);
  } catch (const GrammarError& e) {
    std::fprintf(stderr, "voxlet_itn: fatal: %s\n", e.what());
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace detail

Grammar load_gz(const unsigned char* bytes, std::size_t size) { return detail::or_end_the_process(decode_gz, bytes, size); }

namespace {

template <typename T>
void append(std::string& out, const T* v, std::size_t n) {
  out.append(reinterpret_cast<const char*>(v), n * sizeof(T));
}

}  // namespace

uint64_t ready_sum(const unsigned char* bytes, std::size_t size) {
  // Four lanes of multiply and rotate over 32 bytes at a time, folded and
  // mixed at the end: memory speed, and every bit of the data moves the sum.
  constexpr uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full, k3 = 0x165667B19E3779F9ull,
                     k4 = 0x85EBCA77C2B2AE63ull, k5 = 0x27D4EB2F165667C5ull;
  const auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  const auto round = [&](uint64_t acc, uint64_t in) { return rotl(acc + in * k2, 31) * k1; };
  const auto word = [bytes](std::size_t at) {
    uint64_t w;
    std::memcpy(&w, bytes + at, sizeof w);
    return w;
  };
  std::size_t i = 0;
  uint64_t h = k5;
  if (size >= 32) {
    uint64_t v0 = k1 + k2, v1 = k2, v2 = 0, v3 = 0 - k1;
    for (; i + 32 <= size; i += 32) {
      v0 = round(v0, word(i));
      v1 = round(v1, word(i + 8));
      v2 = round(v2, word(i + 16));
      v3 = round(v3, word(i + 24));
    }
    h = rotl(v0, 1) + rotl(v1, 7) + rotl(v2, 12) + rotl(v3, 18);
    for (uint64_t v : {v0, v1, v2, v3}) h = (h ^ round(0, v)) * k1 + k4;
  }
  h += size;
  for (; i + 8 <= size; i += 8) h = rotl(h ^ round(0, word(i)), 27) * k1 + k4;
  for (; i < size; ++i) h = rotl(h ^ (bytes[i] * k5), 11) * k1;
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  h *= k3;
  h ^= h >> 32;
  return h;
}

std::string ready_form(const Grammar& grammar) {
  const detail::GrammarData& d = grammar.data();
  const detail::GrammarData::Arrays& v = d.view;
  detail::ReadyHeader h{};
  std::memcpy(h.magic, detail::kReadyMagic, sizeof h.magic);
  h.version = detail::kReadyVersion;
  h.start = d.start;
  h.states = v.states;
  h.arcs = v.arcs;
  h.pieces = v.pieces;
  h.piece_bytes = v.pieces == 0 ? 0 : v.piece_ends[v.pieces - 1];
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out.reserve(detail::ready_bytes(h) + 8);
  append(out, v.reads, v.states);
  append(out, v.reach, v.states);
  append(out, v.arc, v.arcs);
  append(out, v.first, v.states + 1);
  append(out, v.reading, v.states);
  append(out, v.finals, v.states);
  append(out, v.piece_ends, v.pieces);
  append(out, v.piece_chars, static_cast<std::size_t>(h.piece_bytes));
  const uint64_t sum = ready_sum(reinterpret_cast<const unsigned char*>(out.data()), out.size());
  append(out, &sum, 1);
  return out;
}

struct GrammarBuilder::Impl {
  ::fst::StdVectorFst fst;
};

GrammarBuilder::GrammarBuilder() : impl_(std::make_unique<Impl>()) {}
GrammarBuilder::~GrammarBuilder() = default;
int GrammarBuilder::addState() { return impl_->fst.AddState(); }
void GrammarBuilder::setStart(int state) { impl_->fst.SetStart(state); }
void GrammarBuilder::setFinal(int state, float weight) { impl_->fst.SetFinal(state, weight); }
void GrammarBuilder::addArc(int from, int ilabel, int olabel, float weight, int to) {
  impl_->fst.AddArc(from, ::fst::StdArc(ilabel, olabel, weight, to));
}
void GrammarBuilder::addPath(int from, std::string_view in, std::string_view out, float weight, int to) {
  std::size_t n = std::max<std::size_t>(1, std::max(in.size(), out.size()));
  int cur = from;
  for (std::size_t i = 0; i < n; ++i) {
    int il = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
    int ol = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
    int next = i + 1 == n ? to : addState();
    addArc(cur, il, ol, i == 0 ? weight : 0.0f, next);
    cur = next;
  }
}
Grammar GrammarBuilder::build() {
  ::fst::StdVectorFst f = impl_->fst;
  ::fst::ArcSort(&f, ::fst::ILabelCompare<::fst::StdArc>());
  auto data = std::make_shared<detail::GrammarData>();
  data->start = f.Start();
  const auto n = static_cast<std::size_t>(f.NumStates());
  data->first.assign(n + 1, 0);
  data->finals.assign(n, std::numeric_limits<float>::infinity());
  for (std::size_t s = 0; s < n; ++s) {
    data->first[s] = static_cast<uint32_t>(data->arcs.size());
    data->finals[s] = f.Final(static_cast<int>(s)).Value();
    for (::fst::ArcIterator<::fst::StdVectorFst> it(f, static_cast<int>(s)); !it.Done(); it.Next()) {
      const auto& a = it.Value();
      data->arcs.push_back({a.ilabel, a.olabel, a.weight.Value(), a.nextstate});
    }
  }
  data->first[n] = static_cast<uint32_t>(data->arcs.size());
  data->link();
  return Grammar(std::move(data));
}
std::string GrammarBuilder::binary() const {
  std::ostringstream os;
  ::fst::StdVectorFst copy(impl_->fst);
  ::fst::ArcSort(&copy, ::fst::ILabelCompare<::fst::StdArc>());
  copy.Write(os, ::fst::FstWriteOptions("grammar"));
  return os.str();
}

std::string gzip_member(std::string_view data, std::string_view name) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start zlib");
  std::string name_z(name);
  gz_header header{};
  header.name = reinterpret_cast<Bytef*>(name_z.data());
  header.os = 3;  // Unix
  deflateSetHeader(&zs, &header);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + name.size() + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
  return out;
}

}  // namespace voxlet::itn::fst
