// The sixteen grammars built into the library, one per language and role:
// CLASSIFY (text to tagged tokens), VERBALIZE (one token to its spoken form)
// and, for English and Hindi, POST (the spoken sentence to its final form).
//
// Each value maps its ready image (grammar.h) the first time it is used,
// under one-time initialization (threads that arrive together wait for the
// one load), and keeps the grammar for the life of the process; afterwards
// every thread reads it without locking. Languages never used are never
// loaded. The images are files the build writes beside the library, in
// "voxlet_itn_grammars" (a program linked with the grammars statically finds
// them where the build wrote them). The stored form (the OpenFST binary in
// gzip) is part of the library: the images are made from it, the tests hold
// one to the other, and a value whose image is missing or damaged says so on
// standard error and decodes its stored form instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "voxlet/itn/fst/grammar.h"

namespace voxlet::itn::fst {

class LazyGrammar {
 public:
  // `image`: the ready image's path; empty for the one the build wrote.
  constexpr LazyGrammar(const unsigned char* bytes, const std::size_t* size, std::string_view file,
                        std::string_view image = {})
      : bytes_(bytes), size_(size), file_(file), image_(image) {}
  LazyGrammar(const LazyGrammar&) = delete;
  LazyGrammar& operator=(const LazyGrammar&) = delete;

  // The grammar, loaded on first use; a stored grammar that does not decode
  // ends the process (it is part of the library and cannot be wrong).
  const Grammar& get() const;
  const Grammar& operator*() const { return get(); }
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }
  // The stored form: the file name in the gzip header and the stored bytes.
  std::string_view file() const { return file_; }
  const unsigned char* storedBytes() const { return bytes_; }
  std::size_t storedSize() const { return *size_; }
  // Where the ready image that `get` maps is.
  std::string imagePath() const;
  // How many times this value has been loaded (1 once used, never more).
  int decodeCount() const { return decodes_.load(std::memory_order_acquire); }

 private:
  const unsigned char* bytes_;
  const std::size_t* size_;
  std::string_view file_;
  std::string_view image_;
  mutable std::once_flag once_;
  mutable Grammar* grammar_ = nullptr;
  mutable std::atomic<bool> loaded_{false};
  mutable std::atomic<int> decodes_{0};
};

// The folder of the ready images the build wrote.
const std::string& ready_image_dir();

namespace de {
extern const LazyGrammar CLASSIFY;
extern const LazyGrammar VERBALIZE;
}  // namespace de
namespace en {
extern const LazyGrammar CLASSIFY;
extern const LazyGrammar VERBALIZE;
extern const LazyGrammar POST;
}  // namespace en
namespace es {
extern const LazyGrammar CLASSIFY;
extern const LazyGrammar VERBALIZE;
}  // namespace es
namespace fr {
extern const LazyGrammar CLASSIFY;
extern const LazyGrammar VERBALIZE;
}  // namespace fr
namespace hi {
extern const LazyGrammar CLASSIFY;
extern const LazyGrammar VERBALIZE;
extern const LazyGrammar POST;
}  // namespace hi
namespace ja {
extern const LazyGrammar CLASSIFY;
extern const LazyGrammar VERBALIZE;
}  // namespace ja
namespace zh {
extern const LazyGrammar CLASSIFY;
extern const LazyGrammar VERBALIZE;
}  // namespace zh

// All sixteen, in the order of the table above (for tests and benchmarks).
const LazyGrammar* const* all_grammars(std::size_t* count);

}  // namespace voxlet::itn::fst
