// The stored form of grammars: decoding, refusal of corrupt data with a
// clear error, the shipped grammars and their one-time loading; the ready
// form the library loads, held to the stored form it is made from.
#include "voxlet/itn/fst/grammar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "voxlet/itn/fst/engine.h"
#include "voxlet/itn/fst/grammars.h"
#include "voxlet/testing/memory_ceiling.h"

namespace voxlet::itn::fst {
namespace {

// "ab" -> "xy" through two states; state 2 final with weight 0, and a state
// 3 whose final weight is infinite (not final).
std::string small_binary() {
  GrammarBuilder b;
  int s0 = b.addState(), s1 = b.addState(), s2 = b.addState(), s3 = b.addState();
  b.setStart(s0);
  b.addArc(s0, 'a', 'x', 0.0f, s1);
  b.addArc(s1, 'b', 'y', 0.0f, s2);
  b.addArc(s1, 'c', 'z', 0.0f, s3);
  b.setFinal(s2, 0.0f);
  return b.binary();
}

Grammar decode(const std::string& binary) {
  std::string gz = gzip_member(binary, "test.fst");
  return decode_gz(reinterpret_cast<const unsigned char*>(gz.data()), gz.size());
}

// Offsets of the header fields in the binary form.
constexpr std::size_t kMagic = 0, kType = 4, kArcType = 14, kVersion = 26, kFlags = 30, kStart = 42, kNumStates = 50,
                      kStates = 66;

template <typename T>
void put(std::string& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

TEST(GrammarStore, DecodesTheStoredForm) {
  Grammar g = decode(small_binary());
  EXPECT_EQ(g.numStates(), 4);
  EXPECT_EQ(g.numArcs(), 3);
  EXPECT_EQ(g.start(), 0);
  EXPECT_EQ(engine::apply(g, "ab"), "xy");
  // State 3 is reached but its infinite final weight makes it not final.
  EXPECT_EQ(engine::apply(g, "ac"), std::nullopt);
}

TEST(GrammarStore, RefusesCorruptDataWithTheStepInTheMessage) {
  struct Corruption {
    const char* what;
    std::function<void(std::string&)> apply;
    const char* message;
  };
  const std::string gz_step = "bundled grammar is valid gzip: ";
  const std::string bin_step = "bundled grammar is valid OpenFST binary: ";
  const std::vector<Corruption> cases = {
      {"magic", [](std::string& b) { put<int32_t>(b, kMagic, 12345); }, "wrong magic number"},
      {"type", [](std::string& b) { b[kType + 4 + 5] = 'x'; }, "transducer type is not \"vector\""},
      {"arc type", [](std::string& b) { b[kArcType + 4] = 'S'; }, "arc type is not \"standard\""},
      {"version", [](std::string& b) { put<int32_t>(b, kVersion, 1); }, "version below 2"},
      {"flags", [](std::string& b) { put<int32_t>(b, kFlags, 8); }, "unknown header flags"},
      {"start", [](std::string& b) { put<int64_t>(b, kStart, 9); }, "start state out of range"},
      {"state count", [](std::string& b) { put<int64_t>(b, kNumStates, int64_t(1) << 40); }, "data ends early in states"},
      {"truncated", [](std::string& b) { b.resize(b.size() - 5); }, "data ends early in state"},
      {"arc count", [](std::string& b) { put<int64_t>(b, kStates + 4, 1000); }, "data ends early in arcs"},
      {"arc target", [](std::string& b) { put<int32_t>(b, kStates + 12 + 12, 77); }, "arc to a state that does not exist"},
      {"symbol table", [](std::string& b) { put<int32_t>(b, kFlags, 1); }, "wrong symbol table magic number"},
  };
  for (const auto& c : cases) {
    std::string b = small_binary();
    c.apply(b);
    try {
      decode(b);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const GrammarError& e) {
      EXPECT_EQ(std::string(e.what()), bin_step + c.message) << c.what;
    }
  }
  const std::string gz = gzip_member(small_binary(), "test.fst");
  const std::vector<std::pair<std::string, std::string>> gz_cases = {
      {"not gzip at all", "incorrect header check"},
      {gz.substr(0, gz.size() / 2), "data ends early"},
      {gz.substr(0, 12) + std::string(gz.size() - 12, '\x55'), ""}};
  for (const auto& [bytes, why] : gz_cases) {
    try {
      decode_gz(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      ADD_FAILURE() << "accepted";
    } catch (const GrammarError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(gz_step, 0), 0u) << e.what();
      if (!why.empty()) {
        EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
      }
    }
  }
}

TEST(GrammarStore, ReadsPastSymbolTables) {
  // An input symbol table after the header: magic, name, available key,
  // size, then (symbol, key) pairs.
  std::string b = small_binary();
  put<int32_t>(b, kFlags, 1);
  std::string table;
  auto i32 = [&](int32_t v) { table.append(reinterpret_cast<const char*>(&v), 4); };
  auto i64 = [&](int64_t v) { table.append(reinterpret_cast<const char*>(&v), 8); };
  i32(2125658996);
  i32(4);
  table += "syms";
  i64(2);
  i64(1);
  i32(3);
  table += "eps";
  i64(0);
  b.insert(kStates, table);
  EXPECT_EQ(engine::apply(decode(b), "ab"), "xy");
}

// Members whose trailer claims four gigabytes and whose header claims
// millions of states, read past the first stretch the decompressor fills:
// before data that compresses to nothing, and before a megabyte of noise. Each is refused as the
// short data it is, with no more address space than a few hundred
// megabytes beyond what the process has (a child process under that limit,
// which the sanitizers' shadow memory cannot run in).
TEST(GrammarStore, ClaimsTheDataCannotHoldAreRefusedWithoutSettingMemoryAside) {
  std::string zeros = small_binary();
  put<int64_t>(zeros, kNumStates, int64_t(200) << 20);
  zeros.append(std::size_t(1) << 20, '\0');
  // The trailer's decoded size, corrupt: four gigabytes.
  const auto claiming_four_gigabytes = [](std::string gz) {
    for (std::size_t i = gz.size() - 4; i < gz.size(); ++i) gz[i] = '\xff';
    return gz;
  };
  const std::string claims_four_gigabytes = claiming_four_gigabytes(gzip_member(zeros, "claims.fst"));
  std::string noise = small_binary();
  put<int64_t>(noise, kNumStates, int64_t(60) << 20);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < (std::size_t(1) << 20); ++i) noise.push_back(static_cast<char>(rng()));
  const std::string claims_many_states = claiming_four_gigabytes(gzip_member(noise, "states.fst"));
  for (const std::string* gz : std::vector<const std::string*>{&claims_four_gigabytes, &claims_many_states}) {
    const int status = voxlet::testing::within_memory(std::size_t(384) << 20, [gz] {
      try {
        decode_gz(reinterpret_cast<const unsigned char*>(gz->data()), gz->size());
        return 1;
      } catch (const GrammarError&) {
        return 0;
      }
    });
    EXPECT_EQ(status, 0) << (gz == &claims_many_states ? "states" : "trailer") << " claim; 1: accepted, "
                         << voxlet::testing::kOverMemoryCeiling << ": memory set aside for the claim";
  }
}

TEST(GrammarStoreDeathTest, LoadingCorruptLibraryDataEndsTheProcess) {
  std::string b = small_binary();
  put<int32_t>(b, kMagic, 1);
  const std::string gz = gzip_member(b, "bad.fst");
  EXPECT_DEATH(load_gz(reinterpret_cast<const unsigned char*>(gz.data()), gz.size()),
               "bundled grammar is valid OpenFST binary: wrong magic number");
  const std::string junk = "junk";
  EXPECT_DEATH(load_gz(reinterpret_cast<const unsigned char*>(junk.data()), junk.size()), "bundled grammar is valid gzip");
}

// The gzip header's file name field (FNAME, flag bit 3).
std::string gzip_name(const unsigned char* p, std::size_t n) {
  if (n < 10 || p[0] != 0x1f || p[1] != 0x8b || !(p[3] & 0x08)) return "";
  std::size_t i = 10;
  if (p[3] & 0x04) i += 2 + (p[10] | (p[11] << 8));
  std::string name;
  while (i < n && p[i] != 0) name.push_back(static_cast<char>(p[i++]));
  return name;
}

TEST(GrammarStore, ShippedGrammarsAreSixteenNamedGzipMembers) {
  std::size_t n = 0;
  const LazyGrammar* const* all = all_grammars(&n);
  ASSERT_EQ(n, 16u);
  const std::set<std::string> expected = {
      "de_classify.fst", "de_verbalize.fst", "en_classify.fst", "en_verbalize.fst", "en_postprocess.fst",
      "es_classify.fst", "es_verbalize.fst", "fr_classify.fst", "fr_verbalize.fst", "hi_classify.fst",
      "hi_verbalize.fst", "hi_postprocess.fst", "ja_classify.fst", "ja_verbalize.fst", "zh_classify.fst",
      "zh_verbalize.fst"};
  std::set<std::string> names;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(gzip_name(all[i]->storedBytes(), all[i]->storedSize()), all[i]->file());
    names.insert(std::string(all[i]->file()));
    Grammar g = decode_gz(all[i]->storedBytes(), all[i]->storedSize());
    EXPECT_GT(g.numStates(), 0) << all[i]->file();
    EXPECT_GE(g.start(), 0) << all[i]->file();
  }
  EXPECT_EQ(names, expected);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image file of every shipped grammar is exactly what the library's
// stored form decodes to (an image left from other grammar sources than the
// library's is caught here), and maps back to the same arrays.
TEST(GrammarReadyForm, ShippedReadyFormsAreTheStoredFormsDecoded) {
  std::size_t n = 0;
  const LazyGrammar* const* all = all_grammars(&n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string from_stored = ready_form(decode_gz(all[i]->storedBytes(), all[i]->storedSize()));
    const std::string shipped = read_file(all[i]->imagePath());
    EXPECT_TRUE(from_stored == shipped) << all[i]->imagePath();
    const Grammar mapped = map_ready(all[i]->imagePath());
    EXPECT_TRUE(ready_form(mapped) == shipped) << all[i]->imagePath();
  }
}

// The small grammar's image, changed by `change` and given the sum of what
// it now holds: an image that is whole but says something else.
std::string ready_changed(const std::function<void(std::string&)>& change) {
  std::string raw = ready_form(decode(small_binary()));
  raw.resize(raw.size() - 8);
  change(raw);
  const uint64_t sum = ready_sum(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  raw.append(reinterpret_cast<const char*>(&sum), sizeof sum);
  return raw;
}

std::string ready_error(const std::string& bytes) {
  try {
    decode_ready(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return "";
  } catch (const GrammarError& e) {
    return e.what();
  }
}

TEST(GrammarReadyForm, ReadsAsTheStoredFormDoes) {
  const std::string ready = ready_form(decode(small_binary()));
  const Grammar g = decode_ready(reinterpret_cast<const unsigned char*>(ready.data()), ready.size());
  EXPECT_EQ(g.numStates(), 4);
  EXPECT_EQ(engine::apply(g, "ab"), std::optional<std::string>("xy"));
  EXPECT_EQ(engine::apply(g, "ac"), std::nullopt);
}

TEST(GrammarReadyForm, CorruptReadyFormsAreRefusedWithTheirFault) {
  const std::string ready = ready_form(decode(small_binary()));
  const std::string step = "bundled grammar is not a valid ready form: ";
  // A byte changed, the image cut short or grown: its sum or its size
  // tells, before any array is used.
  for (std::size_t at : {std::size_t{0}, std::size_t{20}, ready.size() / 2, ready.size() - 9, ready.size() - 1}) {
    std::string bad = ready;
    bad[at] = static_cast<char>(bad[at] ^ 0x20);
    EXPECT_EQ(ready_error(bad).rfind(step, 0), 0u) << "byte " << at;
  }
  EXPECT_EQ(ready_error(ready.substr(0, ready.size() / 2)), step + "data ends early");
  EXPECT_EQ(ready_error(ready.substr(0, ready.size() - 5)), step + "data ends early");
  EXPECT_EQ(ready_error(ready + "x"), step + "counts do not match the data");
  EXPECT_EQ(ready_error("junk"), step + "data ends early");
  {
    std::string flipped = ready;
    flipped[ready.size() / 2] = static_cast<char>(flipped[ready.size() / 2] ^ 0x01);
    EXPECT_EQ(ready_error(flipped), step + "checksum does not match: the data is corrupt");
  }
  // Whole images that hold other counts or indexes than their arrays allow:
  // a count above what the image holds reads as an image cut short.
  EXPECT_EQ(ready_error(ready_changed([](std::string& raw) { raw[0] = 'X'; })), step + "wrong magic number");
  EXPECT_EQ(ready_error(ready_changed([](std::string& raw) { raw[16] = static_cast<char>(raw[16] - 1); })),
            step + "counts do not match the data");
  EXPECT_EQ(ready_error(ready_changed([](std::string& raw) { raw[16] = static_cast<char>(raw[16] + 1); })),
            step + "data ends early");
  EXPECT_EQ(ready_error(ready_changed([](std::string& raw) { raw[16 + 7] = 0x7f; })), step + "counts out of range");
  // The first arc's next state (after the header of 48 bytes and the four
  // states' two words of 8 bytes), pointed past the last state.
  EXPECT_EQ(ready_error(ready_changed([](std::string& raw) { raw[48 + 4 * 16 + 12] = 9; })),
            step + "arc out of range");
}

TEST(GrammarStoreDeathTest, LoadingACorruptReadyFormEndsTheProcess) {
  const std::string junk = "junk";
  EXPECT_DEATH(load_ready(reinterpret_cast<const unsigned char*>(junk.data()), junk.size()),
               "bundled grammar is not a valid ready form: data ends early");
}

// A grammar value whose image is damaged and whose stored form is corrupt
// too ends the process naming the grammar and what is wrong with it, never
// saying that it is valid.
TEST(GrammarStoreDeathTest, ACorruptGrammarValueNamesItsFile) {
  std::string stored = gzip_member(small_binary(), "xx_classify.fst");
  stored[stored.size() / 2] = static_cast<char>(stored[stored.size() / 2] ^ 0x20);
  const std::size_t stored_size = stored.size();
  const std::string missing = ::testing::TempDir() + "/no_such_image.ready";
  const LazyGrammar value(reinterpret_cast<const unsigned char*>(stored.data()), &stored_size, "xx_classify.fst",
                          missing);
  EXPECT_DEATH(value.get(), "voxlet_itn: fatal: grammar xx_classify.fst: bundled grammar is valid gzip: ");
}

TEST(GrammarStore, FirstUseDecodesOnceAndKeepsTheGrammar) {
  const Grammar& first = hi::CLASSIFY.get();
  const Grammar& again = hi::CLASSIFY.get();
  EXPECT_EQ(&first, &again);
  EXPECT_TRUE(hi::CLASSIFY.loaded());
  EXPECT_EQ(hi::CLASSIFY.decodeCount(), 1);
}

}  // namespace
}  // namespace voxlet::itn::fst
