// Long texts: read sentence by sentence within a bounded memory, whatever
// opens a sentence, a text with no sentence end read in parts instead of
// refused, a search too long for its nodes refused with a clear error, and
// the scratch a thread keeps after one long text no larger than a long
// sentence needs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "voxlet/itn/fst/engine.h"
#include "voxlet/itn/fst/grammar.h"
#include "voxlet/itn/fst/normalizers.h"
#include "voxlet/itn/nemo_normalization.h"

namespace voxlet::itn::fst {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const char* const kGermanSentences[] = {
    "Am 3. Mai 2024 zahlte Frau Weber 23,50 € für 5 kg Äpfel und fuhr mit 60 km/h nach Hause.",
    "Der Zug fährt um 14:30 Uhr von Gleis 1 ab, die Fahrt kostet inkl. Reservierung 49 €.",
    "Im 19. Jh. lebten hier rund 2.500 Menschen auf 12 km².",
};

std::string german_text(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (!text.empty()) text += ' ';
    text += kGermanSentences[i % 3];
  }
  return text;
}

// What the text of german_text() reads as, its sentences read one by one.
std::string read_separately(const std::string& text) {
  const std::string said[] = {de::normalize(kGermanSentences[0]), de::normalize(kGermanSentences[1]),
                              de::normalize(kGermanSentences[2])};
  std::string expected;
  for (std::size_t i = 0, n = 0; n < text.size(); ++i) {
    if (!expected.empty()) expected += ' ';
    expected += said[i % 3];
    n += std::string_view(kGermanSentences[i % 3]).size() + 1;
  }
  return expected;
}

TEST(LongTexts, SeveralMegabytesAreReadSentenceBySentenceInBoundedMemory) {
  if (kSanitized) {
    GTEST_SKIP() << "needs an uninstrumented build: the address-space limit cannot hold a sanitizer's shadow memory";
  }
  const std::string text = german_text(3u << 20);
  const std::string expected = read_separately(text);
  // In a child whose address space is limited to what a process reading
  // sentences needs: a search over the whole text runs out of it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{3} << 30;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    char* r = nemo_tn_fst(text.c_str(), "de");
    const bool same = r != nullptr && expected == r;
    nemo_free_string(r);
    _exit(same ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "read differently from its sentences" : "");
}

TEST(LongTexts, SentencesAndLinesOfALongTextReadAsTheyDoAlone) {
  const std::string text = german_text(40 * 1024);
  ASSERT_GT(text.size(), kMaxSentenceBytes);
  EXPECT_EQ(de::normalize(text), read_separately(text));
  // Line breaks cut a text too; the lines are joined with a space, as the
  // grammars join what they read.
  EXPECT_EQ(de::normalize("Er kam 1990\nSie kam 2001"), de::normalize("Er kam 1990") + " " + de::normalize("Sie kam 2001"));
  EXPECT_EQ(hi::normalize("मैं 5 सेब लाया। वह 3 केले लाई।"), hi::normalize("मैं 5 सेब लाया।") + " " + hi::normalize("वह 3 केले लाई।"));
  EXPECT_EQ(ja::normalize("3個です。5個です。"), "三個です。五個です。");
}

// A piece with no sentence end to cut it at is read all the same, in parts
// cut where they split no token: no text is refused for its length.
TEST(LongTexts, ATextWithNoSentenceEndIsReadInParts) {
  std::string text;
  while (text.size() <= 2 * kMaxSentenceBytes) text += "und 5 Äpfel ";
  const std::string said = es::normalize(text);
  EXPECT_EQ(said.find('5'), std::string::npos) << said.substr(0, 200);
  EXPECT_NE(said.find("cinco"), std::string::npos);
  // Nor in languages written without spaces, nor through the C interface.
  std::string unspaced;
  while (unspaced.size() <= 2 * kMaxSentenceBytes) unspaced += "りんごを3個、";
  EXPECT_EQ(ja::normalize(unspaced).find('3'), std::string::npos);
  // Every number of the text is read, whatever language reads it: a part
  // handed back as written would keep its digits.
  for (const char* lang : {"de", "en", "es", "fr", "hi"}) {
    char* r = nemo_tn_fst(text.c_str(), lang);
    ASSERT_NE(r, nullptr) << lang;
    const std::string read(r);
    nemo_free_string(r);
    EXPECT_EQ(read.find('5'), std::string::npos) << lang << ": " << read.substr(read.find('5') == std::string::npos ? 0 : read.find('5'), 80);
    EXPECT_GT(read.size(), text.size()) << lang;
  }
  char* r = nemo_tn_fst(unspaced.c_str(), "zh");
  ASSERT_NE(r, nullptr);
  const std::string said_zh(r);
  nemo_free_string(r);
  EXPECT_EQ(said_zh.find('3'), std::string::npos);
  EXPECT_NE(said_zh.find("三個"), std::string::npos);
}

// Texts over the sentence size whose sentences open with what the cut once
// missed (a digit, a bracket, "。" and a space) are cut there, in every
// language, and read as their sentences read alone.
TEST(LongTexts, SentencesOpeningWithAnythingAreCutInEveryLanguage) {
  struct Lang {
    const char* code;
    std::vector<std::string> sentences;
    const char* joiner;
  };
  const std::vector<Lang> langs = {
      {"de", {"Es kamen 21 Gäste.", "5 davon blieben bis 23:15 Uhr.", "(3 gingen früher.)"}, " "},
      {"en", {"We paid $23.50 for it.", "5 people came at 3:30 pm.", "(2 left early.)"}, " "},
      {"es", {"Pagamos 23,50 € por ello.", "5 personas vinieron a las 15:30.", "¿Quedan 2?"}, " "},
      {"fr", {"Nous avons payé 23,50 €.", "5 personnes sont venues à 15h30.", "« 2 sont parties. »"}, " "},
      {"hi", {"हमने ₹250 दिए।", "5 लोग 3:30 बजे आए।", "२ लोग चले गए।"}, " "},
      {"ja", {"3個です。", "5人が来ました。", "2人が帰りました。"}, " "},
      {"zh", {"我有3个。", "5个人来了。", "2个人走了。"}, " "},
  };
  for (const Lang& l : langs) {
    std::string said[3];
    for (int i = 0; i < 3; ++i) {
      char* r = nemo_tn_fst(l.sentences[static_cast<std::size_t>(i)].c_str(), l.code);
      ASSERT_NE(r, nullptr) << l.code;
      said[i] = r;
      nemo_free_string(r);
    }
    std::string text, expected;
    for (std::size_t i = 0; text.size() <= kMaxSentenceBytes + 1024; ++i) {
      if (!text.empty()) {
        text += l.joiner;
        expected += " ";
      }
      text += l.sentences[i % 3];
      expected += said[i % 3];
    }
    char* r = nemo_tn_fst(text.c_str(), l.code);
    ASSERT_NE(r, nullptr) << l.code << ": a text of " << text.size() << " bytes came back NULL";
    EXPECT_EQ(std::string(r), expected) << l.code;
    EXPECT_EQ(std::string(r).find_first_of("0123456789"), std::string::npos) << l.code << ": a number is left unread";
    nemo_free_string(r);
  }
}

TEST(LongTexts, AThreadKeepsNoMoreScratchThanALongSentenceNeeds) {
  de::normalize(kGermanSentences[0]);
  const std::size_t after_short = engine::kept_scratch_bytes();
  // One long sentence of 4 KiB: its search makes about four million nodes.
  std::string sentence = "Es kamen";
  while (sentence.size() < 4 * 1024) sentence += " 5 Frauen, 21 Männer und 3 Kinder am 3. Mai";
  sentence += ".";
  ASSERT_LT(sentence.size(), kMaxSentenceBytes);
  de::normalize(sentence);
  EXPECT_LE(engine::kept_scratch_bytes(), after_short + (std::size_t{8} << 20));
}

TEST(LongTexts, ASearchBeyondItsNodesThrowsAndLeavesTheThreadReady) {
  GrammarBuilder b;
  const int s = b.addState();
  b.setStart(s);
  b.setFinal(s);
  for (unsigned char c = 'a'; c <= 'z'; ++c) b.addArc(s, c, c, 0.0f, s);
  const Grammar g = b.build();
  const std::string text(100, 'a');
  EXPECT_THROW(engine::apply(g, text, 50), TextTooLong);
  EXPECT_EQ(engine::apply(g, text, 200), text);
  EXPECT_EQ(engine::apply(g, "abc"), "abc");
}

}  // namespace
}  // namespace voxlet::itn::fst
