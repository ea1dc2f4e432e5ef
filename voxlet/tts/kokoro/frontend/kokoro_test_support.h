// Shared set-up of the Kokoro front-end tests: the asset folders the build
// makes from real data (tools/kokoro/), a private scratch folder, and a way to
// run the reference tools (mecab, python3-jieba) the tests compare against.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "build_paths.h"

namespace voxlet::tts::kokoro::testing {

#ifndef KOKORO_JA_DIR
#define KOKORO_JA_DIR ""
#endif
#ifndef KOKORO_ZH_DIR
#define KOKORO_ZH_DIR ""
#endif
#ifndef KOKORO_LEXICON_DIR
#define KOKORO_LEXICON_DIR ""
#endif
#ifndef KOKORO_TESTDATA_DIR
#define KOKORO_TESTDATA_DIR ""
#endif

// An asset folder of the build; the test fails (naming the folder) when the
// build could not make it.
inline std::filesystem::path assetFolder(const char* dir, const char* stampOrFile) {
  std::filesystem::path folder(dir);
  if (folder.empty() || !std::filesystem::exists(folder / stampOrFile)) {
    ADD_FAILURE() << "missing front-end asset " << (folder / stampOrFile)
                  << " (made by the build from tools/kokoro; see scripts/fetch-kokoro-data)";
  }
  return folder;
}
inline std::filesystem::path japaneseAssets() { return assetFolder(KOKORO_JA_DIR, "sys.dic"); }
inline std::filesystem::path mandarinAssets() { return assetFolder(KOKORO_ZH_DIR, "pinyin_single.bin"); }
inline std::filesystem::path lexiconAssets() { return assetFolder(KOKORO_LEXICON_DIR, "stamp"); }
inline std::filesystem::path testdata(const std::string& name) { return std::filesystem::path(KOKORO_TESTDATA_DIR) / name; }

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch folder of its own, removed afterwards.
class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("kokoro-frontend-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

// Runs a shell command with `input` on its standard input and returns what it
// printed; an empty string when it could not run.
inline std::string runWithInput(const std::string& command, const std::string& input,
                                const std::filesystem::path& scratch) {
  auto in = scratch / "oracle-input.txt";
  writeBytes(in, input);
  std::string full = command + " < '" + in.string() + "'";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

}  // namespace voxlet::tts::kokoro::testing
