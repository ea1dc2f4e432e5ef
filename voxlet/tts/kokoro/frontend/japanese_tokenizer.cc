/*
 * Builds a lattice over the text's bytes and returns its cheapest path as words. The text is
 * decoded to scalars once; then, from left to right, each reachable offset collects dictionary and
 * unknown-word candidates and links each to its cheapest predecessor. Nodes live in one vector and
 * refer to each other by index, while a list per byte offset holds the nodes that end there.
 * Following the links back from the best final node gives the words in reverse.
 */
#include "voxlet/tts/kokoro/frontend/japanese_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace voxlet::tts::kokoro {

namespace {

// A decoded character with its byte position, since the lattice is addressed in bytes while
// categories are looked up by scalar value.
struct Scalar {
  size_t offset;
  int length;
  UChar32 value;
};

struct Candidate {
  int byteLength;
  int leftID;
  int rightID;
  int cost;
  int64_t featureOffset;
  bool isUnknown;
};

// A word placed in the lattice. `cost` is the total of the cheapest path up to and including it,
// and `previous` is the index of the node before it on that path.
struct Node {
  size_t start;
  size_t end;
  int64_t cost;
  int rightID;
  int64_t featureOffset;
  bool isUnknown;
  int charType;
  int64_t previous;
};


}  // namespace

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
  const auto& dict = *dictionary_;
  std::vector<Word> words;
  if (text.empty()) return words;

  std::vector<Scalar> scalars;
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, n, c);
    // Malformed bytes become U+FFFD but keep their own offset and length, so the scalars still
    // cover the whole text.
    if (c < 0) c = 0xFFFD;
    scalars.push_back({static_cast<size_t>(start), i - start, c});
  }

  // Node 0 is the start of the sentence: right context 0, no cost, and -1 for no predecessor.
  std::vector<Node> nodes{{0, 0, 0, 0, -1, false, 0, -1}};
  std::vector<std::vector<int64_t>> endLists(text.size() + 1);
  endLists[0].push_back(0);
  std::vector<Candidate> candidates;
  std::vector<JapaneseMecabDictionary::Entry> entries;
  std::vector<int> lengths;

  auto belongs = [&](size_t index, uint32_t bit) {
    uint32_t value = static_cast<uint32_t>(scalars[index].value);
    return (dict.charInfo(value >= 0xFFFF ? 0 : value).categoryMask & bit) != 0;
  };

  for (size_t u = 0; u < scalars.size(); ++u) {
    const Scalar& s = scalars[u];
    const auto& predecessors = endLists[s.offset];
    // No path ends at this offset, so a word starting here could never be joined to the start.
    if (predecessors.empty()) continue;
    if (u_hasBinaryProperty(s.value, UCHAR_WHITE_SPACE)) {
      // Paths ending before the white space are listed again after it, so its neighbours connect
      // as if adjacent. In "東京 タワー" the nodes ending at byte 6 also appear at byte 7.
      auto& next = endLists[s.offset + s.length];
      next.insert(next.end(), predecessors.begin(), predecessors.end());
      continue;
    }
    candidates.clear();
    entries.clear();
    dict.system().appendEntries(text, s.offset, entries);
    for (const auto& e : entries)
      candidates.push_back({e.byteLength, e.leftID, e.rightID, e.cost, e.featureOffset, false});

    const auto info = dict.charInfo(static_cast<uint32_t>(s.value));
    // Unknown words compete when the dictionary has nothing here or when the category asks for
    // them regardless.
    if (entries.empty() || info.invoke) {
      uint32_t bit = info.defaultCategory < 32 ? ((1u << info.defaultCategory) & 0x3FFFF) : 0;
      lengths.clear();
      // A grouped run and a fixed-length prefix can have the same length; keeping one avoids
      // duplicate nodes.
      auto add = [&](int length) {
        if (std::find(lengths.begin(), lengths.end(), length) == lengths.end()) lengths.push_back(length);
      };
      if (info.group) {
        int total = 0;
        // Takes the whole run of characters that share the category: "12345" gives one length of
        // 5.
        for (size_t k = u; k < scalars.size() && belongs(k, bit); ++k) total += scalars[k].length;
        if (total >= 1) add(total);
      }
      if (info.length > 0) {
        int total = 0;
        // Adds one length per prefix: with a limit of 2, two 3-byte characters of the category
        // give 3 and 6.
        for (int i = 0; i < info.length; ++i) {
          size_t k = u + static_cast<size_t>(i);
          if (k >= scalars.size() || !belongs(k, bit)) break;
          total += scalars[k].length;
          add(total);
        }
      }
      // Falls back to the single character when neither rule gave a length.
      if (lengths.empty()) add(s.length);
      const auto& names = dict.categoryNames();
      const std::string& name =
          static_cast<size_t>(info.defaultCategory) < names.size() ? names[info.defaultCategory] : std::string("DEFAULT");
      const auto unknownEntries = dict.unknown().entries(std::string_view(name));
      for (int length : lengths)
        for (const auto& e : unknownEntries)
          candidates.push_back({length, e.leftID, e.rightID, e.cost, e.featureOffset, true});
    }

    for (const auto& c : candidates) {
      int64_t best = std::numeric_limits<int64_t>::max();
      int64_t bestIndex = -1;
      for (int64_t j : predecessors) {
        const Node& p = nodes[static_cast<size_t>(j)];
        // With predecessors at 100 and 150, joining costs 80 and 10 and a word cost of 50, the
        // totals are 230 and 210, so the second wins. On a tie the earlier predecessor stays.
        int64_t total = p.cost + c.cost + dict.connectionCost(p.rightID, c.leftID);
        if (total < best) {
          best = total;
          bestIndex = j;
        }
      }
      if (bestIndex < 0) continue;
      size_t end = s.offset + static_cast<size_t>(c.byteLength);
      if (end > text.size()) continue;
      nodes.push_back({s.offset, end, best, c.rightID, c.featureOffset, c.isUnknown, info.defaultCategory, bestIndex});
      endLists[end].push_back(static_cast<int64_t>(nodes.size() - 1));
    }
  }

  int64_t chosen = -1;
  int64_t best = std::numeric_limits<int64_t>::max();
  for (int64_t index : endLists[text.size()]) {
    // The start node reaches the end when the text is only white space, and it is not a word.
    if (index == 0) continue;
    const Node& n = nodes[static_cast<size_t>(index)];
    int64_t total = n.cost;
    // Adds the cost of closing the sentence, which has left context 0.
    if (n.rightID < dict.leftSize() && dict.rightSize() > 0) total += dict.connectionCost(n.rightID, 0);
    if (total < best) {
      best = total;
      chosen = index;
    }
  }
  if (chosen < 0) return words;
  std::vector<int64_t> path;
  for (int64_t k = chosen; k >= 1; k = nodes[static_cast<size_t>(k)].previous) path.push_back(k);
  std::reverse(path.begin(), path.end());
  for (int64_t k : path) {
    const Node& n = nodes[static_cast<size_t>(k)];
    Word w;
    w.surface = kokoro::text::decodeLenient(text.substr(n.start, n.end - n.start));
    w.charType = n.charType;
    w.isUnknown = n.isUnknown;
    // An unknown word's feature offset belongs to the unknown lexicon and must not be looked up in
    // the system one.
    if (!n.isUnknown) {
      auto f = dict.system().feature(n.featureOffset);
      w.pron = std::move(f.second);
      w.kana = std::move(f.third);
    }
    words.push_back(std::move(w));
  }
  return words;
}

}  // namespace voxlet::tts::kokoro
