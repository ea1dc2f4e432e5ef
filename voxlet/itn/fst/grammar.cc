#include "voxlet/itn/fst/grammar.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "voxlet/itn/fst/grammar_impl.h"

namespace voxlet::itn::fst {

namespace detail {

void GrammarData::flatten() {
  const auto n = static_cast<std::size_t>(fst.NumStates());
  first.assign(n + 1, 0);
  finals.assign(n, std::numeric_limits<float>::infinity());
  reads.assign(n, 0);
  reading.assign(n, 0);
  arcs.clear();
  pieces.clear();
  std::size_t total = 0;
  for (std::size_t s = 0; s < n; ++s) total += fst.NumArcs(static_cast<int>(s));
  arcs.reserve(total);
  for (std::size_t s = 0; s < n; ++s) {
    first[s] = static_cast<uint32_t>(arcs.size());
    finals[s] = fst.Final(static_cast<int>(s)).Value();
    for (::fst::ArcIterator<::fst::StdVectorFst> it(fst, static_cast<int>(s)); !it.Done(); it.Next()) {
      const auto& a = it.Value();
      arcs.push_back({a.ilabel, a.olabel, a.weight.Value(), a.nextstate});
      reads[s] |= read_bit(a.ilabel);
    }
    reading[s] = first[s];
    while (reading[s] < arcs.size() && arcs[reading[s]].ilabel == 0) ++reading[s];
  }
  first[n] = static_cast<uint32_t>(arcs.size());
  // Chains are skipped only over arcs of weight zero, so a path's total is
  // added up exactly as before; a chain that runs in a circle is left as it is.
  const auto passes_on = [&](std::size_t t) {
    return first[t + 1] - first[t] == 1 && arcs[first[t]].ilabel == 0 && arcs[first[t]].weight == 0.0f &&
           finals[t] == std::numeric_limits<float>::infinity();
  };
  std::vector<FlatArc> original = arcs;
  std::map<std::string, int32_t> piece_ids;
  for (FlatArc& a : arcs) {
    std::string out;
    if (a.olabel != 0) out.push_back(static_cast<char>(a.olabel));
    const bool byte = a.olabel > 0 && a.olabel < kPiece;
    std::size_t hops = 0;
    auto next = static_cast<std::size_t>(a.next);
    while (passes_on(next) && hops++ < n) {
      const FlatArc& on = original[first[next]];
      if (on.olabel != 0) out.push_back(static_cast<char>(on.olabel));
      next = static_cast<std::size_t>(on.next);
    }
    if (hops > n) continue;  // a circle: keep the arc as it was
    a.next = static_cast<int32_t>(next);
    if (out.empty()) {
      a.olabel = 0;
    } else if (out.size() > 1 || !byte) {
      auto [it, added] = piece_ids.emplace(out, static_cast<int32_t>(pieces.size()));
      if (added) pieces.push_back(out);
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

std::string gunzip(const unsigned char* bytes, std::size_t size) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw GrammarError(std::string(kGzipStep) + "cannot start zlib");
  std::string out;
  // The member's trailer holds its decoded size (modulo 2^32): reserved at
  // once, a grammar of megabytes is not copied again at every doubling.
  if (size >= 18)
    out.reserve(static_cast<std::size_t>(bytes[size - 4]) | static_cast<std::size_t>(bytes[size - 3]) << 8 |
                static_cast<std::size_t>(bytes[size - 2]) << 16 | static_cast<std::size_t>(bytes[size - 1]) << 24);
  std::vector<unsigned char> chunk(1 << 16);
  zs.next_in = const_cast<unsigned char*>(bytes);
  zs.avail_in = static_cast<uInt>(size);
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  std::string why = zs.msg != nullptr ? zs.msg : "";
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    if (why.empty()) why = rc == Z_BUF_ERROR || rc == Z_OK ? "data ends early" : "corrupt data";
    throw GrammarError(kGzipStep + why);
  }
  return out;
}

// A forward-only reader of the little-endian binary form.
class Reader {
 public:
  explicit Reader(const std::string& b) : b_(b) {}
  template <typename T>
  T read(const char* what) {
    if (b_.size() - pos_ < sizeof(T)) bad_binary(std::string("data ends early in ") + what);
    T v;
    std::memcpy(&v, b_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  std::string str(const char* what) {
    auto n = read<int32_t>(what);
    if (n < 0 || static_cast<std::size_t>(n) > b_.size() - pos_) bad_binary(std::string("data ends early in ") + what);
    std::string s = b_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
  }
  std::size_t left() const { return b_.size() - pos_; }

 private:
  const std::string& b_;
  std::size_t pos_ = 0;
};

void skip_symbol_table(Reader& r) {
  if (r.read<int32_t>("symbol table") != kSymbolTableMagic) bad_binary("wrong symbol table magic number");
  r.str("symbol table name");
  r.read<int64_t>("symbol table");
  auto n = r.read<int64_t>("symbol table");
  if (n < 0) bad_binary("negative symbol count");
  for (int64_t i = 0; i < n; ++i) {
    r.str("symbol");
    r.read<int64_t>("symbol key");
  }
}

}  // namespace

Grammar::Grammar() : data_(std::make_shared<detail::GrammarData>()) {}
Grammar::Grammar(std::shared_ptr<const detail::GrammarData> data) : data_(std::move(data)) {}
int64_t Grammar::numStates() const { return data_->fst.NumStates(); }
int64_t Grammar::start() const { return data_->fst.Start(); }
int64_t Grammar::numArcs() const {
  int64_t n = 0;
  for (int64_t s = 0; s < data_->fst.NumStates(); ++s) n += static_cast<int64_t>(data_->fst.NumArcs(s));
  return n;
}

Grammar decode_gz(const unsigned char* bytes, std::size_t size) {
  detail::quiet_transducer_library();
  const std::string buf = gunzip(bytes, size);
  Reader r(buf);
  if (r.read<int32_t>("header") != kFstMagic) bad_binary("wrong magic number");
  if (r.str("transducer type") != "vector") bad_binary("transducer type is not \"vector\"");
  if (r.str("arc type") != "standard") bad_binary("arc type is not \"standard\"");
  if (r.read<int32_t>("header") < 2) bad_binary("version below 2");
  auto flags = r.read<int32_t>("header");
  if (flags < 0 || flags > 7) bad_binary("unknown header flags");
  r.read<uint64_t>("header");  // properties: recomputed from the arcs
  auto start = r.read<int64_t>("header");
  auto nstates = r.read<int64_t>("header");
  r.read<int64_t>("header");
  if (flags & 1) skip_symbol_table(r);
  if (flags & 2) skip_symbol_table(r);
  // Every state takes at least 12 bytes: a count the data cannot hold is
  // refused before anything is reserved for it.
  if (nstates < 0 || static_cast<uint64_t>(nstates) > r.left() / 12) bad_binary("data ends early in states");
  if (start < -1 || start >= nstates) bad_binary("start state out of range");

  auto data = std::make_shared<detail::GrammarData>();
  auto& f = data->fst;
  f.ReserveStates(nstates);
  for (int64_t s = 0; s < nstates; ++s) f.AddState();
  if (start >= 0) f.SetStart(static_cast<int>(start));
  bool sorted = true;
  for (int64_t s = 0; s < nstates; ++s) {
    auto final_weight = r.read<float>("state");
    auto narcs = r.read<int64_t>("state");
    if (narcs < 0 || static_cast<uint64_t>(narcs) > r.left() / 16) bad_binary("data ends early in arcs");
    if (final_weight != std::numeric_limits<float>::infinity()) {
      if (std::isnan(final_weight)) bad_binary("final weight is not a number");
      f.SetFinal(static_cast<int>(s), ::fst::TropicalWeight(final_weight));
    }
    f.ReserveArcs(static_cast<int>(s), static_cast<std::size_t>(narcs));
    int prev = 0;
    for (int64_t a = 0; a < narcs; ++a) {
      auto il = r.read<int32_t>("arc");
      auto ol = r.read<int32_t>("arc");
      auto w = r.read<float>("arc");
      auto next = r.read<int32_t>("arc");
      if (il < 0 || ol < 0) bad_binary("negative label");
      if (next < 0 || next >= nstates) bad_binary("arc to a state that does not exist");
      if (std::isnan(w)) bad_binary("arc weight is not a number");
      if (il < prev) sorted = false;
      prev = il;
      f.AddArc(static_cast<int>(s), ::fst::StdArc(il, ol, ::fst::TropicalWeight(w), next));
    }
  }
  // Composition matches on sorted input labels; a grammar written unsorted
  // is sorted here rather than refused.
  if (!sorted) ::fst::ArcSort(&f, ::fst::ILabelCompare<::fst::StdArc>());
  data->flatten();
  return Grammar(std::move(data));
}

Grammar load_gz(const unsigned char* bytes, std::size_t size) {
  try {
    return decode_gz(bytes, size);
  } catch (const GrammarError& e) {
    std::fprintf(stderr, "voxlet_itn: fatal: %s\n", e.what());
    std::fflush(stderr);
    std::abort();
  }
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
  auto data = std::make_shared<detail::GrammarData>();
  data->fst = impl_->fst;
  ::fst::ArcSort(&data->fst, ::fst::ILabelCompare<::fst::StdArc>());
  data->flatten();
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
