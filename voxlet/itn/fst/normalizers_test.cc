// The seven normalizers behind nemo_tn_fst: language codes, NULL results,
// text no grammar accepts, joining without spaces, the POST grammars, and
// the grammars loaded once while many threads use them at the same time.
#include "voxlet/itn/fst/normalizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "voxlet/itn/fst/grammars.h"
#include "voxlet/itn/nemo_normalization.h"

namespace voxlet::itn::fst {
namespace {

// Drives the normalizers two ways: through the C entry point nemo_tn_fst, wrapped by tn(), and
// through the C++ functions directly. tn() copies the returned C string, then frees it with
// nemo_free_string, so the copy must come first. A null result becomes nullopt, which keeps a
// refusal distinct from an empty text. The last test bypasses tn() and calls the grammars and
// normalize_language from several threads.
std::optional<std::string> tn(const char* text, const char* lang) {
  char* r = nemo_tn_fst(text, lang);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  nemo_free_string(r);
  return out;
}

TEST(GrammarNormalizers, LanguageCodesAndNullResults) {
  for (const char* code : {"en", "zh", "ja", "fr", "es", "de", "hi"}) EXPECT_TRUE(tn("1", code)) << code;
  // A code has to match whole: other case, a region suffix, a longer word and a mere prefix all
  // give null.
  for (const char* code : {"EN", "en-US", "", "eng", "e", "it"}) EXPECT_EQ(tn("1", code), std::nullopt) << code;
  EXPECT_EQ(tn(nullptr, "en"), std::nullopt);
  EXPECT_EQ(tn("1", nullptr), std::nullopt);
  // The byte 0xFF occurs nowhere in valid UTF-8; as text or as code it gives null, not a partial
  // reading.
  EXPECT_EQ(tn("\xFF 1", "en"), std::nullopt);
  EXPECT_EQ(tn("1", "e\xFF"), std::nullopt);
  EXPECT_EQ(normalize_language("1", "xx"), std::nullopt);
}

TEST(GrammarNormalizers, TextNoGrammarAcceptsComesBackUnchanged) {
  for (const char* code : {"en", "zh", "ja", "fr", "es", "de", "hi"}) {
    EXPECT_EQ(tn("", code), "") << code;
    EXPECT_EQ(tn(" \t ", code), " \t ") << code;
  }
}

TEST(GrammarNormalizers, UnspacedLanguagesJoinTokensDirectly) {
  EXPECT_EQ(ja::normalize("3個と5個"), "三個と五個");
  EXPECT_EQ(zh::normalize("3个和5个"), "三个和五个");
  // Spaces the text had stay.
  EXPECT_EQ(zh::normalize("共 3 个"), "共 三 个");
}

TEST(GrammarNormalizers, EnglishAndHindiPassTheirPostGrammar) {
  // The article depends on the spoken word, not the digit: "a" turns into "an" because 8 is read
  // "eight".
  EXPECT_EQ(en::normalize("a 8 year old"), "an eight year old");
  EXPECT_EQ(en::normalize("A 18 hole course"), "An eighteen hole course");
  EXPECT_EQ(hi::normalize("मैंने 5 सेब खाए ।"), "मैंने पाँच सेब खाए।");
  // No POST grammar in French: nothing rewrites the article.
  EXPECT_EQ(fr::normalize("a 8"), "a huit");
}

TEST(GrammarNormalizers, ManyThreadsLoadAndUseEveryGrammarAtOnce) {
  std::size_t n = 0;
  const LazyGrammar* const* all = all_grammars(&n);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Sized before the threads start: each thread writes only its own row, so no lock is needed.
  std::vector<std::vector<const Grammar*>> seen(kThreads, std::vector<const Grammar*>(n));
  std::vector<std::vector<std::string>> results(kThreads);
  const std::vector<std::pair<std::string, std::string>> sentences = {
      {"en", "I paid $5 on May 3, 2024."}, {"de", "Am 3. Mai zahlte ich 5 €."}, {"es", "Pagué 5 € el 3 de mayo."},
      {"fr", "J'ai payé 5 € le 3 mai."},  {"hi", "मैंने 3 मई को ₹5 दिए।"},      {"ja", "5月3日に5ドル払った。"},
      {"zh", "5月3日花了5美元。"}};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      // Each thread takes the grammars in its own order.
      for (std::size_t k = 0; k < n; ++k) {
        // Thread 1 starts at index 5, thread 2 at 10, wrapping at n, so every thread still visits
        // each grammar once.
        std::size_t i = (k + static_cast<std::size_t>(t) * 5) % n;
        seen[t][i] = &all[i]->get();
      }
      for (const auto& [code, text] : sentences) results[t].push_back(normalize_language(text, code).value_or(""));
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto& th : threads) th.join();
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(all[i]->decodeCount(), 1) << all[i]->file();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], seen[0][i]) << all[i]->file();
  }
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(results[t], results[0]);
  // Equal results alone would also hold for eight empty strings, so one reading is pinned.
  EXPECT_EQ(results[0][0], "I paid five dollars on may third twenty twenty four.");
}

}  // namespace
}  // namespace voxlet::itn::fst
