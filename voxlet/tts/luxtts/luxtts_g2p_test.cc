/*
 * Checks the table loader on small files made for the purpose, then on the real bundled resources.
 * The fixture packs a short lexicon and a JSON document into a temporary folder before each of its
 * tests, and the tests load the pair and compare the resulting tables. The failure test overwrites
 * one file at a time and looks at which error comes out. The last test uses no fixture and needs
 * the resource bundle to be in place.
 */
#include "voxlet/tts/luxtts/luxtts_g2p.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include <nlohmann/json.hpp>
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"

namespace voxlet::tts {
namespace {

// Packs text the way the loader expects it, with the same window setting of -15. deflateBound()
// gives room for the worst case, so one call with Z_FINISH completes the stream, and the unused
// tail is cut off afterwards.
std::string deflateRaw(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

void write(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Holds odd values on purpose: a form that is a number, flags that are not an array, a key with
// two spaces, and "us" in both allcaps and abbrev. The loader must put up with all of them.
const char* kAux = R"({
  "phrases": {"as well": {"final": "æz wˈɛl", "flags": ["$atend"]},
              "a  lot": {"mid": "ɐ lˈɑːt", "r": "x", "vowel": 3, "flags": "nope"},
              "in front of": {"mid": "ɪn fɹˈʌnt əv"}},
  "homographs": {"read": {"verb": "ɹˈiːd", "past": "ɹˈɛd"}},
  "flag_sets": {"verbf": ["to"], "pause": ["and"], "brk": ["so"], "allcaps": ["nasa", "us"], "abbrev": ["us"]},
  "letters": {"a": "ˈeɪ", "b": "bˈiː"},
  "extra": true
})";

class LuxTtsG2pData : public ::testing::Test {
 protected:
  // A folder of its own: ctest runs each test as a process beside the others.
  voxlet::testing::TempFolder folder;
  // Members are initialised in the order they are declared, so folder has to stay above dir, and
  // dir above the two file paths.
  std::filesystem::path dir = folder.path();
  std::filesystem::path lexicon = dir / "lexicon.tsv.zz";
  std::filesystem::path aux = dir / "aux.json";
  void SetUp() override {
    write(lexicon, deflateRaw("empty\t\n"
                              "notab\n"
                              "\n"
                              "four\tm\tf\tu\n"
                              "eight\tm\tf\tu\tv\tp\ts\tr\textra\n"
                              "dup\tfirst\n"
                              "dup\tsecond\n"
                              "hello\thəlˈoʊ\n"
                              "Hello\tHəlˈoʊ\n"
                              "don't\tdˈoʊnt\n"));
    write(aux, kAux);
  }
};

TEST_F(LuxTtsG2pData, LexiconLinesBecomeRows) {
  const auto g = LuxTtsG2p::load(lexicon, aux);
  // Ten lines give seven entries: "notab" and the blank line are skipped, and the two "dup" lines
  // share one key.
  EXPECT_EQ(g.entries.size(), 7u);
  EXPECT_EQ(g.entries.at("empty"), LuxTtsG2p::Row{});
  EXPECT_FALSE(g.entries.contains("notab"));
  EXPECT_EQ(g.entries.at("four"), (LuxTtsG2p::Row{"m", "f", "u", {}, {}, {}, {}}));
  // The line has nine fields, and the ninth, "extra", lies past the last column the loader reads.
  EXPECT_EQ(g.entries.at("eight"), (LuxTtsG2p::Row{"m", "f", "u", "v", "p", "s", "r"}));
  EXPECT_EQ(g.entries.at("dup").mid, "second");
  // Case: the exact spelling first, then the lowercase one; ’ reads as '.
  EXPECT_EQ(g.lookup("Hello")->mid, "Həlˈoʊ");
  // There is no "HELLO" row, so the lowercase row answers, not the one for "Hello".
  EXPECT_EQ(g.lookup("HELLO")->mid, "həlˈoʊ");
  EXPECT_EQ(g.lookup("Don’t")->mid, "dˈoʊnt");
  EXPECT_EQ(g.lookup("absent"), nullptr);
}

TEST_F(LuxTtsG2pData, AuxiliaryTables) {
  const auto g = LuxTtsG2p::load(lexicon, aux);
  EXPECT_EQ(g.maxPhraseLength, 3);
  const auto& well = g.phrases.at("as well");
  EXPECT_TRUE(well.atEndOnly);
  EXPECT_EQ(well.final, "æz wˈɛl");
  EXPECT_EQ(well.mid, std::nullopt);
  const auto& lot = g.phrases.at("a  lot");
  EXPECT_EQ(lot.rvar, "x");
  EXPECT_EQ(lot.vowel, std::nullopt);  // not a string
  // Its flags value is a plain string, which the loader ignores without failing.
  EXPECT_FALSE(lot.atEndOnly);
  EXPECT_EQ(lot.flagWords, (std::vector<std::string>{"a", "lot"}));
  EXPECT_EQ(g.homographs.at("read").at("past"), "ɹˈɛd");
  EXPECT_TRUE(g.verbf.contains("to"));
  EXPECT_TRUE(g.nounf.empty());
  // The "pause" and "brk" sets end up merged into one.
  EXPECT_EQ(g.pauseWords, (std::unordered_set<std::string>{"and", "so"}));
  EXPECT_EQ(g.allcapsWords, (std::unordered_set<std::string>{"nasa"}));
  EXPECT_EQ(g.letters.at("b"), "bˈiː");
}

TEST_F(LuxTtsG2pData, MalformedDataFailsWithItsMessage) {
  // Turns the outcome into a string to compare: the message of a LuxTtsError, or "loaded" when
  // nothing was thrown. Other exceptions pass through, which is why the parse and file errors
  // below use EXPECT_THROW.
  auto failure = [&] {
    try {
      LuxTtsG2p::load(lexicon, aux);
    } catch (const LuxTtsError& e) {
      EXPECT_EQ(e.kind(), LuxTtsError::Kind::tokenizerFailed);
      return std::string(e.what());
    }
    return std::string("loaded");
  };
  // The first three break the expected shape: a top level that is not an object, a missing
  // section, and a phrase that is not an object. The last shows that empty sections are fine.
  const std::pair<const char*, const char*> auxCases[] = {
      {"[]", "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {R"({"phrases": {}, "homographs": {}, "flag_sets": {}})", "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {R"({"phrases": {"x": 1}, "homographs": {}, "flag_sets": {}, "letters": {}})",
       "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})", "loaded"},
  };
  for (const auto& [doc, expected] : auxCases) {
    write(aux, doc);
    EXPECT_EQ(failure(), expected) << doc;
  }
  write(aux, "{not json");
  EXPECT_THROW(LuxTtsG2p::load(lexicon, aux), nlohmann::json::parse_error);
  // With a good JSON file back in place, the failures below can come only from the lexicon.
  write(aux, kAux);

  write(lexicon, "plain text, not deflate \xff\xfe");
  EXPECT_EQ(failure().rfind("LuxTTS tokenizer failure: cannot decompress lexicon: ", 0), 0u);
  // Three bytes start a valid stream but never reach its end mark, so the input runs out early.
  write(lexicon, deflateRaw("word\tm\n").substr(0, 3));
  EXPECT_EQ(failure().rfind("LuxTTS tokenizer failure: cannot decompress lexicon: ", 0), 0u);
  // The byte c3 opens a two-byte UTF-8 sequence, and 28 cannot continue one.
  write(lexicon, deflateRaw("bad\t\xc3\x28\n"));
  EXPECT_EQ(failure(), "LuxTTS tokenizer failure: lexicon is not UTF-8");
  std::filesystem::remove(lexicon);
  EXPECT_THROW(LuxTtsG2p::load(lexicon, aux), std::system_error);
}

TEST(LuxTtsG2pBundle, TheBuiltResourcesLoadFromThePackageBundle) {
  const auto g = LuxTtsG2p::load();
  EXPECT_GT(g.entries.size(), 100000u);
  EXPECT_EQ(g.letters.size(), 26u);
  EXPECT_EQ(g.lookup("hello")->mid, "həlˈoʊ");
  // Words the dictionary lacks come from espeak-ng.
  ASSERT_NE(g.lookup("misess"), nullptr);
  EXPECT_NE(g.lookup("misess")->mid.find("ˈ"), std::string::npos);
}

}  // namespace
}  // namespace voxlet::tts
