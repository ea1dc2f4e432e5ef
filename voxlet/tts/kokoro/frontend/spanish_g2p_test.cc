/*
 * Checks the Spanish phonemizer from whole sentences down to single steps, comparing exact phoneme
 * strings. Most sentence cases use an empty lexicon, so the results come from the rules alone. The
 * word cases call phonemizeWord directly and so show phones before allophones, which have their
 * own test.
 */
#include "voxlet/tts/kokoro/frontend/spanish_g2p.h"

#include <gtest/gtest.h>

#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"

namespace voxlet::tts::kokoro {
namespace {

using SpanishG2P::Stress;

TEST(SpanishG2PTest, SentencesWithSandhiStressAndPunctuation) {
  // Among the cases, "para" alone is fully stressed because the end of the text is a pause, while
  // "para ti" keeps the secondary mark. "un (gato)" keeps its n since the bracket separates the
  // words, but "un gato" changes it to ŋ.
  const std::pair<const char*, const char*> cases[] = {
      {"¿Qué tal? Un beso, un gato y el PP.", "¿kˈe tˈal? ˈum bˈeso, ˈuŋ ɡˈato i el pˌepˈe."},
      {"Hola, ¿cómo estás?", "ˈola, ¿kˈomo estˈas?"},
      {"la casa de la ciudad", "la kˈasa ðe la θjuðˈad"},
      {"ciudad antigua", "θjuðˈað antˈiɣwa"},
      {"usted es", "ustˈeð ˈes"},
      {"en pie", "em pjˈe"},
      {"pan grande", "pˈaŋ ɡɾˈande"},
      {"con amor", "kon amˈoɾ"},
      {"un (gato)", "ˈun (ɡˈato)"},
      {"para", "pˈaɾa"},
      {"de.", "dˈe."},
      {"para ti", "pˌaɾa tˈi"},
      {"de la", "de lˈa"},
      {"y", "i"},
      {"tú y yo", "tˈu i ʝˈo"},
      {"B", "bˈe"},
      {"Y", "i"},
      {"A", "ˈa"},
      {"EEUU", "eˈeʊu"},
      {"BCDFGH", "bkdfɡ"},
      {"TV y DVD", "tˌeˈuβe i ðˌeˌuβeðˈe"},
      {"3 gatos", "ɡˈatos"},
      {"«hola»", "“ˈola”"},
      {"l'amour", "l amˈoʊɾ"},
      {"", ""},
      {"123", ""},
      {"  ", ""},
      {"...", "..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SpanishG2P::phonemize(in, RuzuzaVavLexicon::empty()), out) << in;
}

TEST(SpanishG2PTest, LexiconPronunciationsChangeOnlyInTheirFirstPhone) {
  RuzuzaVavLexicon lexicon;
  // The entry starts with b and follows the a of "la", so β is expected. "lobo" has no entry and
  // goes by rule, so its inner b softens as well.
  lexicon.lower["boca"] = "bˈoka";
  EXPECT_EQ(SpanishG2P::phonemize("la boca del lobo", lexicon), "la βˈoka ðel lˈoβo");
}

TEST(SpanishG2PTest, WordsBySpellingSyllablesAndStress) {
  // Stops are still hard here: "ciudad" has a plain d in both places, whereas the sentence test
  // expects ð for the first.
  const std::pair<const char*, const char*> cases[] = {
      {"casa", "kˈasa"},        {"casas", "kˈasas"},         {"papel", "papˈel"},
      {"ciudad", "θjudˈad"},    {"canción", "kanθjˈon"},     {"perro", "pˈero"},
      {"pero", "pˈeɾo"},        {"honra", "ˈonra"},          {"rosa", "rˈosa"},
      {"guerra", "ɡˈera"},      {"pingüino", "pinɡwˈino"},   {"quien", "kjˈen"},
      {"hoy", "ˈoɪ"},           {"muy", "mˈuj"},             {"rey", "rˈA"},
      {"ley", "lˈA"},           {"ahora", "aˈoɾa"},          {"cliente", "kliˈɛnte"},
      {"camping", "kampˈiŋ"},   {"universidad", "ˌunibˌeɾsidˈad"}, {"rápidamente", "rˈapidamˈente"},
      {"mente", "mˈɛnte"},      {"siente", "sjˈɛnte"},       {"bien", "bjˈen"},
      {"sh", "s"},              {"obtener", "ˌobtenˈeɾ"},    {"façade", "fakˈade"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SpanishG2P::phonemizeWord(in, Stress::primary), out) << in;
  // The same word under the other two classes: the mark changes to secondary or disappears, and
  // the phones stay the same.
  EXPECT_EQ(SpanishG2P::phonemizeWord("para", Stress::secondary), "pˌaɾa");
  EXPECT_EQ(SpanishG2P::phonemizeWord("para", Stress::none), "paɾa");
}

TEST(SpanishG2PTest, Allophones) {
  EXPECT_EQ(SpanishG2P::applyAllophones("θjudˈad", 0, false), "θjuðˈad");
  EXPECT_EQ(SpanishG2P::applyAllophones("ˌunibˌeɾsidˈad", 0, false), "ˌuniβˌeɾsiðˈad");
  // The same input with and without firstPhoneOnly: the a before it softens the first b both
  // times, but the inner b changes only in the full pass.
  EXPECT_EQ(SpanishG2P::applyAllophones("bˈoba", U'a', false), "βˈoβa");
  EXPECT_EQ(SpanishG2P::applyAllophones("bˈoba", U'a', true), "βˈoba");
  // The n turns into ŋ before ɡ, and being a nasal it keeps that ɡ hard.
  EXPECT_EQ(SpanishG2P::applyAllophones("pinɡwˈino", 0, false), "piŋɡwˈino");
  EXPECT_EQ(SpanishG2P::applyAllophones("ˌobtenˈeɾ", 0, false), "ˌobtenˈeɾ");
  EXPECT_EQ(SpanishG2P::applyAllophones("ˈapto", 0, false), "ˈapːto");
  EXPECT_EQ(SpanishG2P::foldForeign("çàö"), "cao");
  // None of these characters breaks down into Spanish letters, so nothing is left.
  EXPECT_EQ(SpanishG2P::foldForeign("æß中"), "");
}

// Runs a longer text with a lexicon loaded from the assets. Only the opening is compared exactly;
// for the rest it is enough that no digit reaches the output.
TEST(SpanishG2PTest, ParagraphWithTheEspeakLexicon) {
  auto lexicon = RuzuzaVavLexicon::load(testing::lexiconAssets() / "es_lexicon_cache.json");
  std::string out = SpanishG2P::phonemize(testing::readText(testing::testdata("es_text.txt")), lexicon);
  EXPECT_TRUE(out.starts_with("ˈola a tˈoðos i βjˌembenˈiðos")) << out;
  EXPECT_EQ(out.find_first_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace voxlet::tts::kokoro
