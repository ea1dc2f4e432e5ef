/*
 * Builds weighted byte-level transducers with OpenFst and hands them out as immutable handles.
 * Most operations take a private copy of an operand's machine, change or combine it, and pass the
 * result through `wrap`, which checks it and seals it behind a new handle. Character sets are kept
 * as code point ranges and become byte arcs in `chars`, so labels are UTF-8 bytes and 0 is
 * OpenFst's empty label. Weights are tropical: they add up along a path and the lowest total wins,
 * as `apply_best` shows by running a string through a finished machine.
 */
#include "voxlet/itn/fst/grammars/combinators.h"

#include <fst/fstlib.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>

namespace voxlet::itn::fst::grammars {

// Keeps the OpenFst type out of the header, which only declares this struct.
struct Fst {
  ::fst::StdVectorFst f;
};

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = ::fst::TropicalWeight;

G wrap(StdVectorFst f) {
  // OpenFst can mark a failed result with the kError property instead of throwing. Checking here
  // stops a broken machine before it becomes an operand of the next operation.
  if (f.Properties(::fst::kError, false)) throw std::runtime_error("transducer operation failed");
  auto p = std::make_shared<Fst>();
  p->f = std::move(f);
  return G(p);
}

// OpenFst vector machines share their contents until one copy is changed, so this is cheap for
// reading, and a later edit leaves the operand's handle untouched.
StdVectorFst copy(const G& g) { return g.fst().f; }

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// Takes the sequence length from the lead byte alone and does not validate, so the input has to be
// well-formed UTF-8. For example C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
std::u32string decode(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Byte-range sequences whose union is the UTF-8 encoding of [lo, hi].
void utf8_sequences(char32_t lo, char32_t hi, std::vector<std::vector<std::pair<int, int>>>& out) {
  // Splits the range until every byte position can vary on its own, since a sequence of byte
  // ranges accepts all combinations of its bytes. [U+00E9, U+017F] is cut at U+0100 and yields C3
  // A9..BF and C4..C5 80..BF; uncut, C3..C5 A9..BF would lose characters such as U+0100.
  if (lo > hi) return;
  if (lo <= 0xDFFF && hi >= 0xD800) {  // surrogates are not characters
    if (lo < 0xD800) utf8_sequences(lo, 0xD7FF, out);
    if (hi > 0xDFFF) utf8_sequences(0xE000, hi, out);
    return;
  }
  // Cuts where the encoded length changes, so both ends have equally many bytes when they are
  // paired up at the end.
  for (char32_t max : {char32_t(0x7F), char32_t(0x7FF), char32_t(0xFFFF)}) {
    if (lo <= max && max < hi) {
      utf8_sequences(lo, max, out);
      utf8_sequences(max + 1, hi, out);
      return;
    }
  }
  if (hi < 0x80) {
    out.push_back({{static_cast<int>(lo), static_cast<int>(hi)}});
    return;
  }
  // m covers the last i continuation bytes. If the ends differ above m, the range must start with
  // those bits all clear and end with them all set; otherwise the ragged head or tail is split off
  // and handled by itself.
  for (int i = 1; i < 4; ++i) {
    char32_t m = (char32_t(1) << (6 * i)) - 1;
    if ((lo & ~m) != (hi & ~m)) {
      if ((lo & m) != 0) {
        utf8_sequences(lo, lo | m, out);
        utf8_sequences((lo | m) + 1, hi, out);
        return;
      }
      if ((hi & m) != m) {
        utf8_sequences(lo, (hi & ~m) - 1, out);
        utf8_sequences(hi & ~m, hi, out);
        return;
      }
    }
  }
  std::string a = utf8(lo), b = utf8(hi);
  std::vector<std::pair<int, int>> seq;
  for (std::size_t k = 0; k < a.size(); ++k) {
    seq.push_back({static_cast<unsigned char>(a[k]), static_cast<unsigned char>(b[k])});
  }
  out.push_back(seq);
}

// Label 0 is the empty label, so clearing a side makes the machine read or write nothing there.
// States and weights stay as they were.
void set_labels(StdVectorFst& f, bool clear_input, bool clear_output) {
  for (StdArc::StateId s = 0; s < f.NumStates(); ++s) {
    for (::fst::MutableArcIterator<StdVectorFst> it(&f, s); !it.Done(); it.Next()) {
      StdArc a = it.Value();
      if (clear_input) a.ilabel = 0;
      if (clear_output) a.olabel = 0;
      it.SetValue(a);
    }
  }
}

}  // namespace

CharSet CharSet::range(char32_t lo, char32_t hi) {
  CharSet c;
  c.r_.push_back({lo, hi});
  c.normalize();
  return c;
}
CharSet CharSet::of(std::u32string_view chars) {
  CharSet c;
  for (char32_t ch : chars) c.r_.push_back({ch, ch});
  c.normalize();
  return c;
}
CharSet CharSet::of_utf8(std::string_view chars) { return of(decode(chars)); }
// Starts at 1 because byte 0 would be taken for the empty label. The surrogates inside this range
// are dropped later, when `chars` turns it into byte sequences.
CharSet CharSet::any() { return range(1, 0x10FFFF); }
CharSet CharSet::operator|(const CharSet& o) const {
  CharSet c = *this;
  c.r_.insert(c.r_.end(), o.r_.begin(), o.r_.end());
  c.normalize();
  return c;
}
// Cuts each range by the other set's ranges in ascending order, with `cur` as the first code point
// not yet decided. This relies on `normalize` having left them sorted and disjoint. a..z minus m
// emits a..l, moves `cur` to n, then emits n..z.
CharSet CharSet::operator-(const CharSet& o) const {
  CharSet c;
  for (auto [lo, hi] : r_) {
    char32_t cur = lo;
    bool done = false;
    for (auto [olo, ohi] : o.r_) {
      if (ohi < cur || olo > hi) continue;
      if (olo > cur) c.r_.push_back({cur, olo - 1});
      if (ohi >= hi) {
        done = true;
        break;
      }
      cur = ohi + 1;
    }
    if (!done && cur <= hi) c.r_.push_back({cur, hi});
  }
  c.normalize();
  return c;
}
void CharSet::normalize() {
  std::sort(r_.begin(), r_.end());
  std::vector<std::pair<char32_t, char32_t>> merged;
  for (auto p : r_) {
    // The + 1 also joins ranges that merely touch, so a, b and c given singly become one range
    // a..c.
    if (!merged.empty() && p.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, p.second);
    } else {
      merged.push_back(p);
    }
  }
  r_ = std::move(merged);
}

// The machine has no states at all, so `states()` is 0; `classify_sentence` uses that to tell that
// no input mapping was given.
G::G() : f_(std::make_shared<Fst>()) {}
int64_t G::states() const { return f_->f.NumStates(); }
int64_t G::arcs() const {
  int64_t n = 0;
  for (int64_t s = 0; s < f_->f.NumStates(); ++s) n += static_cast<int64_t>(f_->f.NumArcs(static_cast<int>(s)));
  return n;
}

G eps() { return acc(""); }

G cross(std::string_view in, std::string_view out) {
  StdVectorFst f;
  auto s = f.AddState();
  f.SetStart(s);
  std::size_t n = std::max(in.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto t = f.AddState();
    // Pairs the strings byte by byte and pads the shorter with empty labels: "ab" to "xyz" becomes
    // a:x, b:y, 0:z. The unsigned cast keeps bytes from 0x80 up from turning into negative labels.
    // Two empty strings leave one state, both start and final, which is what `eps` relies on.
    int il = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
    int ol = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
    f.AddArc(s, StdArc(il, ol, Weight::One(), t));
    s = t;
  }
  f.SetFinal(s, Weight::One());
  return wrap(std::move(f));
}
G acc(std::string_view s) { return cross(s, s); }
G ins(std::string_view out) { return cross("", out); }
G del(std::string_view in) { return cross(in, ""); }

// Sequences share only the start and final states. An empty set leaves the final state
// unreachable, so nothing is accepted.
G chars(const CharSet& set) {
  StdVectorFst f;
  auto start = f.AddState();
  auto fin = f.AddState();
  f.SetStart(start);
  f.SetFinal(fin, Weight::One());
  std::vector<std::vector<std::pair<int, int>>> seqs;
  for (auto [lo, hi] : set.ranges()) utf8_sequences(lo, hi, seqs);
  for (const auto& seq : seqs) {
    auto cur = start;
    for (std::size_t k = 0; k < seq.size(); ++k) {
      auto next = k + 1 == seq.size() ? fin : f.AddState();
      for (int b = seq[k].first; b <= seq[k].second; ++b) f.AddArc(cur, StdArc(b, b, Weight::One(), next));
      cur = next;
    }
  }
  return wrap(std::move(f));
}

G operator|(const G& a, const G& b) {
  StdVectorFst f = copy(a);
  ::fst::Union(&f, b.fst().f);
  return wrap(std::move(f));
}
G operator+(const G& a, const G& b) {
  StdVectorFst f = copy(a);
  ::fst::Concat(&f, b.fst().f);
  return wrap(std::move(f));
}
G star(const G& a) {
  StdVectorFst f = copy(a);
  ::fst::Closure(&f, ::fst::CLOSURE_STAR);
  return wrap(std::move(f));
}
G plus(const G& a) {
  StdVectorFst f = copy(a);
  ::fst::Closure(&f, ::fst::CLOSURE_PLUS);
  return wrap(std::move(f));
}
G opt(const G& a) { return a | eps(); }
G repeat(const G& a, int min, int max) {
  G out = eps();
  for (int i = 0; i < min; ++i) out = out + a;
  // The optional copies are nested, so each count has one way through: repeat(a, 1, 3) is a (a
  // (a)?)?. A flat a? a? would match a single a in two ways. When max is not above min, exactly
  // min copies remain.
  G tail = eps();
  for (int i = min; i < max; ++i) tail = opt(a + tail);
  return out + tail;
}
G weight(const G& a, float w) {
  StdVectorFst f = copy(a);
  if (f.Start() == ::fst::kNoStateId) return a;
  // The weight sits on an arc from a new start state that nothing leads back to. The old start may
  // lie on a loop, as after `plus`, and a weight there could be paid on every round.
  auto s = f.AddState();
  f.AddArc(s, StdArc(0, 0, Weight(w), f.Start()));
  f.SetStart(s);
  return wrap(std::move(f));
}
G cross(const G& in, const G& out) {
  StdVectorFst a = copy(in), b = copy(out);
  // Reads all of `in` while writing nothing, then writes `out` while reading nothing. Weights from
  // both sides still count.
  set_labels(a, false, true);
  set_labels(b, true, false);
  ::fst::Concat(&a, b);
  return wrap(std::move(a));
}
G del(const G& a) {
  StdVectorFst f = copy(a);
  set_labels(f, false, true);
  return wrap(std::move(f));
}
G input(const G& a) {
  StdVectorFst f = copy(a);
  ::fst::Project(&f, ::fst::ProjectType::INPUT);
  return wrap(std::move(f));
}
G output(const G& a) {
  StdVectorFst f = copy(a);
  ::fst::Project(&f, ::fst::ProjectType::OUTPUT);
  return wrap(std::move(f));
}
G invert(const G& a) {
  StdVectorFst f = copy(a);
  ::fst::Invert(&f);
  return wrap(std::move(f));
}
G compose(const G& a, const G& b) {
  // Composition matches the outputs of a with the inputs of b and needs the matched side sorted on
  // those labels.
  StdVectorFst x = copy(a), y = copy(b);
  ::fst::ArcSort(&x, ::fst::OLabelCompare<StdArc>());
  ::fst::ArcSort(&y, ::fst::ILabelCompare<StdArc>());
  StdVectorFst out;
  ::fst::Compose(x, y, &out);
  ::fst::Connect(&out);
  return wrap(std::move(out));
}
G any_of(const std::vector<G>& alternatives) {
  // The start state is not final, so an empty list accepts nothing. It still has one state,
  // though, and so differs from a default `G` where `states()` is tested.
  StdVectorFst f;
  auto s = f.AddState();
  f.SetStart(s);
  for (const G& g : alternatives) ::fst::Union(&f, g.fst().f);
  return wrap(std::move(f));
}
G minus(const G& a, const G& b) {
  StdVectorFst x = copy(input(a));
  ::fst::RmEpsilon(&x);
  // `Difference` needs its right side to be an unweighted, deterministic acceptor without empty
  // arcs, hence the steps on b. Weights on a's paths carry over into the result.
  StdVectorFst y = copy(input(b));
  ::fst::ArcMap(&y, ::fst::RmWeightMapper<StdArc>());
  ::fst::RmEpsilon(&y);
  StdVectorFst yd;
  ::fst::Determinize(y, &yd);
  ::fst::ArcSort(&yd, ::fst::ILabelCompare<StdArc>());
  ::fst::ArcSort(&x, ::fst::OLabelCompare<StdArc>());
  StdVectorFst out;
  ::fst::Difference(x, yd, &out);
  ::fst::Connect(&out);
  return wrap(std::move(out));
}

// State numbers in `finals` and `edges` must lie below `states`, which must be at least 1.
G network(int states, const std::vector<int>& finals, const std::vector<Edge>& edges) {
  StdVectorFst f;
  for (int i = 0; i < states; ++i) f.AddState();
  f.SetStart(0);
  for (int s : finals) f.SetFinal(s, Weight::One());
  for (const Edge& e : edges) {
    const StdVectorFst& g = e.g.fst().f;
    if (g.Start() == ::fst::kNoStateId) continue;
    // The piece's states are appended after those already there: with 3 states so far, its arc 0
    // to 1 becomes 3 to 4.
    const auto offset = f.NumStates();
    for (StdArc::StateId s = 0; s < g.NumStates(); ++s) f.AddState();
    for (StdArc::StateId s = 0; s < g.NumStates(); ++s) {
      for (::fst::ArcIterator<StdVectorFst> it(g, s); !it.Done(); it.Next()) {
        StdArc a = it.Value();
        a.nextstate += offset;
        f.AddArc(s + offset, a);
      }
      // A final state of the piece becomes an empty arc to the edge's target, carrying the final
      // weight. The copy's own states are not final, so a path can end only in the network's
      // `finals`.
      if (g.Final(s) != Weight::Zero()) f.AddArc(s + offset, StdArc(0, 0, g.Final(s), e.to));
    }
    f.AddArc(e.from, StdArc(0, 0, Weight::One(), g.Start() + offset));
  }
  return wrap(std::move(f));
}

G string_map(const std::vector<std::pair<std::string, std::string>>& pairs, float w) {
  StdVectorFst f;
  auto root = f.AddState();
  auto fin = f.AddState();
  f.SetStart(root);
  f.SetFinal(fin, Weight::One());
  // Maps a trie state and the next input byte to the following state, so inputs with a common
  // prefix share its arcs.
  std::map<std::pair<int, int>, int> child;
  for (const auto& [in, out] : pairs) {
    int cur = root;
    for (unsigned char c : in) {
      auto key = std::make_pair(cur, static_cast<int>(c));
      auto it = child.find(key);
      if (it == child.end()) {
        int n = f.AddState();
        f.AddArc(cur, StdArc(c, 0, Weight::One(), n));
        it = child.emplace(key, n).first;
      }
      cur = it->second;
    }
    if (out.empty()) {
      f.AddArc(cur, StdArc(0, 0, Weight(w), fin));
      continue;
    }
    // Output is written only after the whole input is read, so "ab" and "ac" can share a however
    // their outputs differ. The weight is on the first output arc alone, or on the empty arc
    // above, and is thus paid once per pair.
    for (std::size_t k = 0; k < out.size(); ++k) {
      int next = k + 1 == out.size() ? fin : f.AddState();
      f.AddArc(cur, StdArc(0, static_cast<unsigned char>(out[k]), k == 0 ? Weight(w) : Weight::One(), next));
      cur = next;
    }
  }
  return wrap(std::move(f));
}

// Only arcs empty on both sides are removed; those that write without reading, as `ins` makes,
// remain. Sorting comes last because the removal adds arcs.
G finish(const G& a) {
  StdVectorFst f = copy(a);
  ::fst::RmEpsilon(&f);
  ::fst::Connect(&f);
  ::fst::ArcSort(&f, ::fst::ILabelCompare<StdArc>());
  return wrap(std::move(f));
}

// Encoding folds input, output and weight into one label, so determinization sees a plain
// unweighted acceptor. The result is deterministic over those triples, not over input bytes: a:x
// and a:y leaving one state both remain.
G optimize(const G& a) {
  StdVectorFst f = copy(a);
  ::fst::EncodeMapper<StdArc> enc(::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
  ::fst::Encode(&f, &enc);
  ::fst::RmEpsilon(&f);
  StdVectorFst d;
  ::fst::Determinize(f, &d);
  ::fst::Minimize(&d);
  ::fst::Decode(&d, enc);
  ::fst::ArcSort(&d, ::fst::ILabelCompare<StdArc>());
  return wrap(std::move(d));
}

std::string binary(const G& a) {
  StdVectorFst f = copy(a);
  ::fst::ArcSort(&f, ::fst::ILabelCompare<StdArc>());
  std::ostringstream os;
  if (!f.Write(os, ::fst::FstWriteOptions("grammar"))) throw std::runtime_error("cannot write grammar");
  return os.str();
}

// Composes the input, as a chain of bytes, with the grammar and takes the path of lowest total
// weight. `ok` is written on every call and must not be null; it tells an empty output from no
// match.
std::string apply_best(const G& a, std::string_view in, bool* ok) {
  StdVectorFst lin;
  auto s = lin.AddState();
  lin.SetStart(s);
  for (unsigned char c : in) {
    auto t = lin.AddState();
    lin.AddArc(s, StdArc(c, c, Weight::One(), t));
    s = t;
  }
  lin.SetFinal(s, Weight::One());
  StdVectorFst g = copy(a);
  ::fst::ArcSort(&g, ::fst::ILabelCompare<StdArc>());
  StdVectorFst comp, path;
  ::fst::Compose(lin, g, &comp);
  ::fst::ShortestPath(comp, &path, 1);
  *ok = path.Start() != ::fst::kNoStateId;
  std::string out;
  if (!*ok) return out;
  ::fst::TopSort(&path);
  // The best path is a single chain, so following the first arc of each state reads it in full.
  for (auto st = path.Start(); st != ::fst::kNoStateId;) {
    ::fst::ArcIterator<StdVectorFst> it(path, st);
    if (it.Done()) break;
    if (it.Value().olabel != 0) out.push_back(static_cast<char>(it.Value().olabel));
    st = it.Value().nextstate;
  }
  return out;
}

}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {

G word_set(const std::vector<std::string>& words) {
  // A trie is deterministic already: minimizing it shares the words' common
  // endings, which for a dictionary's nouns ("-ung", "-haus") is most of it.
  ::fst::StdVectorFst f;
  const auto root = f.AddState();
  f.SetStart(root);
  std::map<std::pair<int, int>, int> child;
  for (const std::string& w : words) {
    int cur = root;
    for (unsigned char c : w) {
      const auto key = std::make_pair(cur, static_cast<int>(c));
      auto it = child.find(key);
      // One arc per state and byte keeps the trie deterministic. A repeated word walks the same
      // path and changes nothing.
      if (it == child.end()) {
        const int n = f.AddState();
        f.AddArc(cur, ::fst::StdArc(c, c, ::fst::TropicalWeight::One(), n));
        it = child.emplace(key, n).first;
      }
      cur = it->second;
    }
    f.SetFinal(cur, ::fst::TropicalWeight::One());
  }
  ::fst::ArcSort(&f, ::fst::ILabelCompare<::fst::StdArc>());
  ::fst::Minimize(&f);
  ::fst::ArcSort(&f, ::fst::ILabelCompare<::fst::StdArc>());
  auto p = std::make_shared<Fst>();
  p->f = std::move(f);
  return G(p);
}

}  // namespace voxlet::itn::fst::grammars
