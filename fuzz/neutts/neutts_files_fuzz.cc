// Any bytes as a NeuTts "tokenizer.json" and as a speaker reference: a
// tokenizer that encodes to ids of its own vocabulary, a reference, or a clear
// error, never a crash.
#include <cstdint>
#include <exception>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "voxlet/tts/neutts/neutts_bpe_tokenizer.h"
#include "voxlet/tts/neutts/neutts_prompt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxlet::tts;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto tokenizer = NeuTtsBpeTokenizer::fromJsonText(bytes);
    std::unordered_set<int64_t> known;
    for (const auto& [symbol, id] : tokenizer->vocab()) known.insert(id);
    // A file's own pattern may backtrack badly; short texts keep each run bounded.
    for (const std::string& text : {std::string("hello world, it's 42\n"), bytes.substr(0, 48)})
      for (const int64_t id : tokenizer->encode(text))
        if (!known.count(id)) __builtin_trap();
    const NeuTtsPrompt::SpeakerReference reference{{0, 1}, bytes.substr(0, 32)};
    try {
      (void)NeuTtsPrompt::buildIds(*tokenizer, "hello", reference, "happy");
    } catch (const NeuTtsPrompt::PromptError&) {
    }
  } catch (const NeuTtsBpeTokenizer::TokenizerError&) {
  } catch (const NeuTtsBpeTokenizer::PatternError&) {
  } catch (const nlohmann::json::exception&) {
  }
  try {
    const auto reference = NeuTtsPrompt::SpeakerReference::fromJsonText(bytes);
    if (NeuTtsPrompt::SpeakerReference::fromJsonText(reference.toJsonText()) != reference) __builtin_trap();
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
