/*
 * Converts text and a speaker reference into the token ids the language model takes, and generated
 * ids back into speech codes. buildIds() checks the emotion first, then cleans and encodes both
 * texts, looks up the marker tokens through special() and checks the length last, once the parts
 * are joined. extractCodes() goes the other way by subtracting the id of the first speech token.
 * Both directions rest on speech tokens having consecutive ids, so one lookup serves for every
 * code. No state is kept between calls.
 */
#include "voxlet/tts/neutts/neutts_prompt.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"
#include "voxlet/tts/neutts/neutts_constants.h"

namespace voxlet::tts::NeuTtsPrompt {
namespace {

using nlohmann::json;

template <size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
  std::string out;
  for (const auto name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty: an empty string is found at every position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Changes a to z only and ignores the locale. It builds tag names: "happy" becomes "HAPPY" for
// "<|HAPPY|>".
std::string upper(std::string_view ascii) {
  std::string out(ascii);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void append(std::vector<int64_t>& to, const std::vector<int64_t>& ids) { to.insert(to.end(), ids.begin(), ids.end()); }

}  // namespace

SpeakerReference SpeakerReference::fromJsonText(std::string_view text) {
  // parse() throws on malformed text, and at() throws on a missing key or a root that is not an
  // object, so a reference that is returned has both parts.
  const json root = json::parse(text.begin(), text.end());
  SpeakerReference reference;
  const auto& codes = root.at("codes");
  if (!codes.is_array()) throw json::type_error::create(302, "codes is not an array", &root);
  reference.codes.reserve(codes.size());
  for (const auto& code : codes) {
    // get<int64_t>() would silently turn 1.5 into 1 and wrap a large unsigned value, so both are
    // refused beforehand. The parser stores 65535 as unsigned too, hence the comparison with
    // INT64_MAX rather than a ban on unsigned values.
    if (!code.is_number_integer() ||
        (code.is_number_unsigned() && code.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
      throw json::type_error::create(302, "codes holds a value that is not a 64-bit integer", &root);
    reference.codes.push_back(code.get<int64_t>());
  }
  const auto& words = root.at("text");
  if (!words.is_string()) throw json::type_error::create(302, "text is not a string", &root);
  reference.text = words.get<std::string>();
  return reference;
}

SpeakerReference SpeakerReference::read(const std::filesystem::path& file) { return fromJsonText(readTextFile(file)); }

std::string SpeakerReference::toJsonText() const {
  // nlohmann's object orders keys alphabetically, which puts "codes" first.
  return json{{"codes", codes}, {"text", text}}.dump();
}

PromptError PromptError::unknownSpeaker(const std::string& name) {
  return PromptError(Kind::unknownSpeaker,
                     "Unknown speaker '" + name + "'. Available: " + joined(NeuTtsConstants::speakers));
}

PromptError PromptError::unknownEmotion(const std::string& name) {
  return PromptError(Kind::unknownEmotion,
                     "Unknown emotion '" + name + "'. Available: " + joined(NeuTtsConstants::emotions));
}

PromptError PromptError::missingSpecialToken(const std::string& token) {
  return PromptError(Kind::missingSpecialToken, "Special token " + token + " missing from tokenizer vocabulary");
}

PromptError PromptError::promptTooLong(int count, int limit) {
  return PromptError(Kind::promptTooLong, "Prompt is " + std::to_string(count) + " tokens; prefill window is " +
                                              std::to_string(limit) + ". Use shorter text.");
}

int64_t special(const NeuTtsBpeTokenizer& tokenizer, std::string_view token) {
  const std::string name(token);
  // The condition tests whether an id was found, not its value, so id 0 is a valid result.
  if (const auto id = tokenizer.specialTokenId(name)) return *id;
  throw PromptError::missingSpecialToken(name);
}

std::string cleanText(std::string_view text) {
  std::string out(text);
  // NFKC leaves these four characters as they are, so they need a replacement of their own.
  replaceAll(out, "\u2018", "'");
  replaceAll(out, "\u2019", "'");
  replaceAll(out, "\u201C", "\"");
  replaceAll(out, "\u201D", "\"");
  return vocabulary_text::nfkc(out);
}

std::vector<int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                              const SpeakerReference& reference, const std::string& emotion) {
  const auto& emotions = NeuTtsConstants::emotions;
  // Comes before any encoding or token lookup, so a wrong name is reported ahead of a missing
  // token or a prompt that is too long.
  if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end()) throw PromptError::unknownEmotion(emotion);
  const std::string referenceText = cleanText(reference.text);
  const std::string spoken = cleanText(text);

  std::vector<int64_t> textIds;
  if (emotion == NeuTtsConstants::defaultEmotion) {
    // Encoded as one string, so tokens can form across the join. With the test tokenizer "hello
    // world" gives 259, 264, while "world" by itself gives 119, 261, 263.
    textIds = tokenizer.encode(referenceText + " " + spoken);
  } else {
    // The tag's id is placed by hand between two separate encodings, and no space is added on
    // either side.
    const int64_t tag = special(tokenizer, "<|" + upper(emotion) + "|>");
    textIds = tokenizer.encode(referenceText);
    textIds.push_back(tag);
    append(textIds, tokenizer.encode(spoken));
  }

  const int64_t speechBase = special(tokenizer, speechZero);
  std::vector<int64_t> codeIds;
  codeIds.reserve(reference.codes.size());
  for (const int64_t code : reference.codes) {
    int64_t id = 0;
    // Codes are not held to the codebook here: with a base of 310, code -1 becomes 309. Only a sum
    // outside 64 bits is refused, since signed overflow would be undefined.
    if (__builtin_add_overflow(speechBase, code, &id))
      throw std::overflow_error("Speaker reference code " + std::to_string(code) + " is out of range");
    codeIds.push_back(id);
  }
  const int64_t start = special(tokenizer, textPromptStart);
  const int64_t end = special(tokenizer, textPromptEnd);
  const int64_t generationStart = special(tokenizer, speechGenerationStart);

  std::vector<int64_t> prompt;
  // The extra three places are for the markers: start, end and generation start.
  prompt.reserve(textIds.size() + codeIds.size() + 3);
  prompt.push_back(start);
  append(prompt, textIds);
  prompt.push_back(end);
  prompt.push_back(generationStart);
  append(prompt, codeIds);
  // Exactly prefillLength ids still fit. The count is capped at INT32_MAX before the cast because
  // the error takes an int.
  if (prompt.size() > static_cast<size_t>(NeuTtsConstants::prefillLength))
    throw PromptError::promptTooLong(static_cast<int>(std::min<size_t>(prompt.size(), INT32_MAX)),
                                     NeuTtsConstants::prefillLength);
  return prompt;
}

std::vector<int> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<int64_t>& ids) {
  const int64_t base = special(tokenizer, speechZero);
  std::vector<int> codes;
  codes.reserve(ids.size());
  for (const int64_t id : ids) {
    int64_t d = 0;
    // An id near INT64_MIN overflows when the base is subtracted. It cannot be a code, so it is
    // dropped like other foreign ids.
    if (__builtin_sub_overflow(id, base, &d)) continue;
    // With a base of 310, id 319 is code 9, while 309 gives -1 and is dropped.
    if (d >= 0 && d < NeuTtsConstants::codebookSize) codes.push_back(static_cast<int>(d));
  }
  return codes;
}

}  // namespace voxlet::tts::NeuTtsPrompt
