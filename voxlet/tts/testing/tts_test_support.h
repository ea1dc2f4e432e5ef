// Shared set-up of the synthesis tests: a loopback model hub (from the
// engines' test support), the synthesis cache root pointed into the test's
// folder, no CI variable, and scripted model folders written to disk.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/tts/shared/tts_cache_directory.h"

namespace voxlet::tts::testing {

// Writes a compiled model folder that runs a registered script.
inline void writeScriptedModel(const std::filesystem::path& folder, const std::string& scriptName,
                               ml::ScriptFunction script) {
  ml::ScriptedBackend::registerScript(scriptName, std::move(script));
  ml::ScriptedBackend::writeModelFolder(folder, {}, scriptName);
}

// What a shell command prints on its standard output.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The what() of the E that `f` throws, or "" when it throws none.
template <class E, class F>
std::string failureText(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

class TtsHubTest : public voxlet::testing::EngineHubTest {
 protected:
  void SetUp() override {
    EngineHubTest::SetUp();
    if (const char* ci = std::getenv("CI")) savedCI_ = ci;
    ::unsetenv("CI");
    TtsCacheDirectory::overrideRootForTesting(cacheRoot());
  }
  void TearDown() override {
    TtsCacheDirectory::overrideRootForTesting(std::nullopt);
    if (savedCI_) ::setenv("CI", savedCI_->c_str(), 1);
    EngineHubTest::TearDown();
  }
  // The synthesis cache root of this test ("~/.cache/voxlet").
  std::filesystem::path cacheRoot() const { return root / "voxlet-cache"; }
  // Where the grapheme-to-phoneme models and the lexicon are read from.
  std::filesystem::path kokoroFolder() const { return cacheRoot() / "Models" / "kokoro"; }

 private:
  std::optional<std::string> savedCI_;
};

}  // namespace voxlet::tts::testing
