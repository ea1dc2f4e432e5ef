// The tagged-text driver shared by the seven grammar normalizers.
//
// The CLASSIFY grammar turns a sentence into tagged text such as
//   tokens { name: "hello" } tokens { cardinal { integer: "23" } }
// which `TagParser` reads into fields; each top-level token is written back in
// one or more field orders (`permute`), spoken by the VERBALIZE grammar, and
// the spoken tokens are joined, tidied, passed through the POST grammar where
// the language has one, and given the punctuation spacing of the input.
//
// Pure functions over read-only grammars: no state between calls, nothing
// thrown but std::bad_alloc, callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/grammar.h"

namespace voxlet::itn::fst::driver {

struct Field;

// A field's value: quoted text, a nested group of fields, or the
// "preserve_order" marker (which carries nothing).
struct Val {
  enum class Kind { Text, Group, PreserveOrder };
  Kind kind = Kind::Text;
  std::string text;           // Kind::Text
  std::vector<Field> group;   // Kind::Group

  static Val Text(std::string t);
  static Val Group(std::vector<Field> g);
  static Val PreserveOrder();
  bool operator==(const Val& o) const;
};

struct Field {
  std::string key;
  Val val;
  bool operator==(const Field& o) const { return key == o.key && val == o.val; }
};

using FieldList = std::vector<Field>;

// Reads tagged text. Malformed text never fails: a character that cannot
// start a key ends the field list being read.
class TagParser {
 public:
  explicit TagParser(std::string_view tagged);
  // Reads one field list from the current position, leaving the position
  // after what it read (before a closing "}" or at the end).
  FieldList fields();
  std::size_t position() const { return pos_; }

 private:
  void skipWhiteSpace();
  bool atEnd() const { return pos_ >= chars_.size(); }
  std::u32string chars_;
  std::size_t pos_ = 0;
};

// How many orders of one field list, and how many serializations of one
// token, are tried at most. Written orders come first, so the orders the
// grammars expect are always among those tried; a token with many fields can
// no longer ask for n! of them.
inline constexpr std::size_t kMaxOrders = 120;
inline constexpr std::size_t kMaxSerializations = 720;

// The orders of a field list: the written order first, then each field in
// turn as the head followed by the orders of the rest; at most kMaxOrders.
std::vector<FieldList> perms(const FieldList& fields);

// Every serialization of a field list (each group in the orders of `perms`,
// only the written order for a group holding "preserve_order"), in a fixed
// order with the written one first; at most kMaxSerializations.
std::vector<std::string> permute(const FieldList& fields);

// Restores the input's spacing around ASCII punctuation in the normalized text.
std::string post_process_punct(std::string_view input, std::string_view normalized);

// The whole pipeline. The input comes back unchanged when CLASSIFY does not
// accept it. A token that no serialization verbalizes keeps its written text
// (its values, joined with spaces) instead of vanishing. The language code
// gives a range the classification left apart its word ("bis", "から"); with
// `read_back`, what each token says is also read back in that language
// (value_readback.h), and a token that says another value than it was
// written with is read again in pieces or, at worst, by the reader's own
// spell-out.
std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                      std::string_view text, std::string_view separator, std::string_view lang = {},
                      bool read_back = true);

// The written text of one token: its text values in order, joined by spaces.
std::string written_text(const FieldList& fields);

}  // namespace voxlet::itn::fst::driver
