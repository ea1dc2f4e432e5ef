// A grammar of the seven-language normalizers: an immutable weighted
// transducer over UTF-8 bytes (label 0 is the empty label, labels 1 to 255 are
// byte values, tropical weights in 32-bit floats).
//
// Grammars come from their ready images (`map_ready`), from the library's
// constant data through `load_gz`, or from `GrammarBuilder` in tests. A `Grammar` is a cheap shared handle: copies share
// one transducer, which nothing changes after it is built, so any number of
// threads may apply the same grammar at once. This header keeps the transducer
// library out of sight; it compiles as C++17 and C++20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace voxlet::itn::fst {

namespace detail {
struct GrammarData;  // the transducer itself; see grammar_impl.h
}

class Grammar {
 public:
  Grammar();  // the empty grammar: no states, accepts nothing
  int64_t numStates() const;
  int64_t numArcs() const;
  // -1 when there is no start state.
  int64_t start() const;

  const detail::GrammarData& data() const { return *data_; }
  explicit Grammar(std::shared_ptr<const detail::GrammarData> data);

 private:
  std::shared_ptr<const detail::GrammarData> data_;
};

// What a stored grammar fails on; `what()` names the step ("bundled grammar is
// valid gzip: ..." or "bundled grammar is valid OpenFST binary: ...").
class GrammarError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes one stored grammar: a gzip member holding an OpenFST binary vector
// transducer with standard (tropical float) arcs. Throws GrammarError.
Grammar decode_gz(const unsigned char* bytes, std::size_t size);

// The same for the library's own constant data, which cannot be wrong in a
// shipped build: a failure ends the process with the error's text.
Grammar load_gz(const unsigned char* bytes, std::size_t size);

// The ready image of a grammar: the transducer's arrays exactly as the search
// reads them, with everything `decode_gz` works out at load time already
// worked out, and a sum of all of it at the end. The grammar compiler writes
// one file per grammar beside the library; a process maps its file read-only
// and reads the arrays where they lie, so the first use of a language builds
// nothing and every process shares the same pages. What the image says is
// checked in full before it is used (its sum, its counts and every index the
// search follows); a fault throws GrammarError ("bundled grammar is not a
// valid ready form: ...").
std::string ready_form(const Grammar& grammar);
// The sum an image ends with, over the bytes before it.
uint64_t ready_sum(const unsigned char* bytes, std::size_t size);
// An image held in memory (copied: the grammar keeps its own).
Grammar decode_ready(const unsigned char* bytes, std::size_t size);
// The same, ending the process on a fault.
Grammar load_ready(const unsigned char* bytes, std::size_t size);
// An image file, mapped read-only for the life of the grammar; a fault names
// the file.
Grammar map_ready(const std::string& path);

// Builds a grammar state by state; for tests and small hand-made transducers.
// Arcs are sorted by input label when the grammar is made.
class GrammarBuilder {
 public:
  GrammarBuilder();
  ~GrammarBuilder();
  GrammarBuilder(const GrammarBuilder&) = delete;
  GrammarBuilder& operator=(const GrammarBuilder&) = delete;

  int addState();
  void setStart(int state);
  void setFinal(int state, float weight = 0.0f);
  // Labels are 0 (empty) or a byte value.
  void addArc(int from, int ilabel, int olabel, float weight, int to);
  // Adds the states and arcs that read `in` and write `out` from `from` to
  // `to`, one byte per arc, padding the shorter side with empty labels.
  void addPath(int from, std::string_view in, std::string_view out, float weight, int to);
  Grammar build();
  // The grammar in the stored form: the OpenFST binary file (not compressed).
  std::string binary() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A gzip member of `data`, with `name` in its header: the stored form.
std::string gzip_member(std::string_view data, std::string_view name);

}  // namespace voxlet::itn::fst
