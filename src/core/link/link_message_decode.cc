#include "src/core/link/link_message.h"

#include <cmath>
#include <optional>
#include <string>

#include <simdjson.h>

#include "src/core/link/framing.h"

namespace corvel::core {

namespace {

// Link frames are read with simdjson, the fastest tokenizer at hand: a whole
// snapshot can be 64 MiB. Everything but the words of a snapshot or an update
// becomes the usual JSON tree and is read by the records' own readers; the
// words, which are nearly all of a long session, go straight into Word values
// by the same rules as Word's own reader (every key required, finite times,
// a UUID in either case, unknown keys ignored, the last of duplicate keys).

[[noreturn]] void failAt(const std::string& path, const std::string& reason) {
  throw LinkDecodeError(path + ": " + reason);
}

Json toTree(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      Json o = Json::object();
      for (auto field : simdjson::dom::object(e)) o[std::string(field.key)] = toTree(field.value);
      return o;
    }
    case simdjson::dom::element_type::ARRAY: {
      Json a = Json::array();
      for (auto item : simdjson::dom::array(e)) a.push_back(toTree(item));
      return a;
    }
    case simdjson::dom::element_type::STRING:
      return std::string(std::string_view(e));
    case simdjson::dom::element_type::INT64:
      return std::int64_t(e);
    case simdjson::dom::element_type::UINT64:
      return std::uint64_t(e);
    case simdjson::dom::element_type::DOUBLE:
      return double(e);
    case simdjson::dom::element_type::BOOL:
      return bool(e);
    case simdjson::dom::element_type::NULL_VALUE:
      return nullptr;
  }
  return nullptr;
}

std::vector<Word> readWords(simdjson::dom::element e, const std::string& path) {
  simdjson::dom::array list;
  if (e.get_array().get(list)) failAt(path, "expected an array");
  std::vector<Word> words;
  words.reserve(list.size());
  std::size_t index = 0;
  for (simdjson::dom::element item : list) {
    // The path is only spelled out when something is wrong.
    struct At {
      const std::string& path;
      std::size_t index;
      std::string operator+(const char* key) const { return path + "[" + std::to_string(index) + "]" + key; }
    } at{path, index++};
    simdjson::dom::object o;
    if (item.get_object().get(o)) failAt(at + "", "expected an object");
    std::optional<simdjson::dom::element> text, start, end, speaker;
    for (auto field : o) {
      if (field.key == "text") text = field.value;
      else if (field.key == "start") start = field.value;
      else if (field.key == "end") end = field.value;
      else if (field.key == "speakerID") speaker = field.value;
    }
    auto number = [&](const std::optional<simdjson::dom::element>& v, const char* key) {
      if (!v || v->is_null()) failAt(at + key, "missing value");
      double d;
      if (v->get_double().get(d) || !std::isfinite(d)) failAt(at + key, "expected a finite number");
      return d;
    };
    Word w;
    std::string_view textView;
    if (!text || text->is_null()) failAt(at + ".text", "missing value");
    if (text->get_string().get(textView)) failAt(at + ".text", "expected a string");
    w.text = std::string(textView);
    w.start = number(start, ".start");
    w.end = number(end, ".end");
    std::string_view idText;
    if (!speaker || speaker->is_null()) failAt(at + ".speakerID", "missing value");
    if (speaker->get_string().get(idText)) failAt(at + ".speakerID", "expected a string");
    auto id = base::Uuid::parse(idText);
    if (!id) failAt(at + ".speakerID", "invalid UUID");
    w.speakerID = *id;
    words.push_back(std::move(w));
  }
  return words;
}

// The object's members as a tree, except "words" (the last one when repeated),
// which is read straight into `words` unless it is null.
Json treeLiftingWords(simdjson::dom::object o, std::optional<std::vector<Word>>& words, const std::string& path) {
  Json tree = Json::object();
  std::optional<simdjson::dom::element> lastWords;
  for (auto field : o) {
    if (field.key == "words") {
      lastWords = field.value;
      continue;
    }
    tree[std::string(field.key)] = toTree(field.value);
  }
  if (lastWords && !lastWords->is_null()) {
    words = readWords(*lastWords, path);
    tree["words"] = Json::array();
  }
  return tree;
}

// A file chunk read where it lies, its megabyte of base64 decoded once;
// none when any field is not plainly what the chunk reader takes, so that
// reader (and its error) decides.
std::optional<Chunk> fastChunk(simdjson::dom::object top) {
  std::optional<std::string_view> folder, name, bytes;
  std::optional<std::int64_t> offset, total;
  for (auto field : top) {
    const auto type = field.value.type();
    if (field.key == "folder" || field.key == "name" || field.key == "bytes") {
      if (type != simdjson::dom::element_type::STRING) return std::nullopt;
      const std::string_view text(field.value);
      (field.key == "folder" ? folder : field.key == "name" ? name : bytes) = text;
    } else if (field.key == "offset" || field.key == "total") {
      if (type != simdjson::dom::element_type::INT64) return std::nullopt;
      (field.key == "offset" ? offset : total) = std::int64_t(field.value);
    }
  }
  if (!folder || !name || !bytes || !offset || !total) return std::nullopt;
  auto decoded = linkjson::base64Decode(*bytes);
  if (!decoded) return std::nullopt;
  return Chunk{std::string(*folder), std::string(*name), *offset, *total, std::move(*decoded)};
}

}  // namespace

LinkMessage LinkMessage::decode(ByteView json, bool padded) {
  static_assert(simdjson::SIMDJSON_PADDING <= LengthPrefixedReader::slack);
  thread_local simdjson::dom::parser parser;
  // The parser keeps its room (about twice the largest text this thread has
  // read) for the next message: a viewer that got one large snapshot will get
  // others, and building that room again costs more than the parse itself.
  simdjson::dom::element root;
  if (auto error = parser.parse(json.data(), json.size(), !padded).get(root)) {
    throw LinkDecodeError(std::string(kMalformed) + simdjson::error_message(error));
  }
  simdjson::dom::object top;
  std::string_view type;
  if (root.get_object().get(top) || top["type"].get_string().get(type)) return fromJson(toTree(root));
  const auto kind = linkMessageKindFromString(type);
  if (kind == Kind::chunk) {
    if (auto chunk = fastChunk(top)) return LinkMessage{std::move(*chunk)};
    return fromJson(toTree(root));
  }
  std::optional<std::vector<Word>> words;
  Json tree;
  if (kind == Kind::update) {
    tree = treeLiftingWords(top, words, "words");
  } else if (kind == Kind::full || kind == Kind::pastSession) {
    tree = Json::object();
    std::optional<simdjson::dom::element> lastData;
    for (auto field : top) {
      if (field.key == "data") {
        lastData = field.value;
      } else {
        tree[std::string(field.key)] = toTree(field.value);
      }
    }
    if (lastData) {
      simdjson::dom::object data;
      tree["data"] = lastData->get_object().get(data) ? toTree(*lastData) : treeLiftingWords(data, words, "data.words");
    }
  } else {
    return fromJson(toTree(root));
  }
  LinkMessage message = fromJson(tree);
  if (words) {
    if (auto* u = std::get_if<Update>(&message.value)) u->update.words = std::move(*words);
    if (auto* f = std::get_if<LiveFull>(&message.value)) f->full.data.words = std::move(*words);
    if (auto* p = std::get_if<PastSession>(&message.value)) p->full.data.words = std::move(*words);
  }
  return message;
}

}  // namespace corvel::core
