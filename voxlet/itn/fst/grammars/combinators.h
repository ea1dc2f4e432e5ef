// A small combinator library for writing the normalization grammars: weighted
// transducers over UTF-8 bytes built from strings, character sets and tables
// with union, concatenation, closure and cross product.
//
// Used only by the grammar compiler at build time. `G` values are immutable
// handles; every operation makes a new transducer. Nothing here is shared
// between threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet::itn::fst::grammars {

struct Fst;  // the transducer, behind the handle

// A set of Unicode code points, as closed ranges.
class CharSet {
 public:
  CharSet() = default;
  static CharSet range(char32_t lo, char32_t hi);
  static CharSet of(std::u32string_view chars);
  static CharSet of_utf8(std::string_view chars);
  static CharSet any();  // every scalar value except NUL
  CharSet operator|(const CharSet& o) const;
  CharSet operator-(const CharSet& o) const;
  const std::vector<std::pair<char32_t, char32_t>>& ranges() const { return r_; }

 private:
  void normalize();
  std::vector<std::pair<char32_t, char32_t>> r_;
};

class G {
 public:
  G();  // the empty relation: accepts nothing
  explicit G(std::shared_ptr<const Fst> f) : f_(std::move(f)) {}
  const Fst& fst() const { return *f_; }

  int64_t states() const;
  int64_t arcs() const;

 private:
  std::shared_ptr<const Fst> f_;
};

G eps();                                           // the empty string
G acc(std::string_view s);                         // s to itself
G cross(std::string_view in, std::string_view out);
G ins(std::string_view out);                       // "" to out
G del(std::string_view in);                        // in to ""
G chars(const CharSet& set);                       // one character of the set, to itself

G operator|(const G& a, const G& b);
G operator+(const G& a, const G& b);
G star(const G& a);
G plus(const G& a);
G opt(const G& a);
G repeat(const G& a, int min, int max);
G weight(const G& a, float w);                     // adds w to every path
G cross(const G& in, const G& out);                // every input of `in` to every output of `out`
G del(const G& a);                                 // the inputs of a, to ""
G input(const G& a);                               // identity over the inputs of a
G output(const G& a);                              // identity over the outputs of a
G invert(const G& a);
G compose(const G& a, const G& b);
G any_of(const std::vector<G>& alternatives);
// Acceptor difference: the strings of a that b does not accept (b must be
// an acceptor; both are taken as unweighted).
G minus(const G& a, const G& b);

// A network of `states` states, state 0 the start, whose edges are
// transducers: each edge puts one copy of its transducer between its two
// states. A piece that may stand in many places of a frame (a sentence's
// token) is then one edge, where writing the frame with union, concatenation
// and closure would copy it once for every place.
struct Edge {
  int from, to;
  G g;
};
G network(int states, const std::vector<int>& finals, const std::vector<Edge>& edges);

// A table from input strings to output strings, built as a trie over the
// inputs; an input with several outputs keeps each of them.
G string_map(const std::vector<std::pair<std::string, std::string>>& pairs, float w = 0.0f);

// Removes empty-label arcs and sorts arcs by input label: the form the
// stored grammars take.
G finish(const G& a);
// Makes an acceptor-like, functional piece smaller (determinize and minimize
// over encoded labels); for small pieces only.
G optimize(const G& a);

// The stored binary form (OpenFST vector file, standard arcs, no symbols).
std::string binary(const G& a);

// Applies a (for the compiler's own checks): best output or "" with ok=false.
std::string apply_best(const G& a, std::string_view in, bool* ok);

}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {
// The words of a list, each to itself: a minimal acceptor, built directly
// (a dictionary's hundred thousand words take a fraction of a second).
G word_set(const std::vector<std::string>& words);
}  // namespace voxlet::itn::fst::grammars
