/*
 * Checks that compiling a package yields a loadable copy beside an untouched original, and that
 * broken packages fail with the expected error kind. The fixture writes packages under its own
 * temporary folder and records compiled results in made_, because those land elsewhere and need
 * their own cleanup.
 */
#include "voxlet/ml/model_compiler.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voxlet/ml/ml_model.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet::ml {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ModelCompilerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Removes the parent, since compileModel puts its result inside a temporary folder of its own.
    for (const auto& p : made_) fs::remove_all(p.parent_path());
  }

  fs::path writePackage(const std::string& text) {
    fs::path package = root_ / "Echo.mlpackage";
    fs::create_directories(package);
    std::ofstream(package / "metadata.json") << text;
    return package;
  }

  // Declared before root_, whose initializer reads it.
  voxlet::testing::TempFolder folder_;
  const fs::path root_ = folder_.path();
  std::vector<fs::path> made_;
};

TEST_F(ModelCompilerTest, CompiledCopyLoadsAndThePackageStays) {
  json doc = {{"backend", "kernel"},
              {"kernel", "echo"},
              {"inputs", {{{"name", "x"}, {"dataType", "float32"}, {"shape", {2}}}}},
              {"outputs", {{{"name", "y"}, {"dataType", "float32"}, {"shape", {2}}}}}};
  fs::path package = writePackage(doc.dump());
  // The document does not mention this file, so finding it in the copy shows that the whole folder
  // is copied.
  std::ofstream(package / "weights.bin") << "w";

  fs::path compiled = compileModel(package);
  made_.push_back(compiled);
  EXPECT_EQ(compiled.filename(), "Echo.mlmodelc");
  EXPECT_NE(compiled.parent_path(), package.parent_path());
  EXPECT_TRUE(fs::exists(compiled / "weights.bin"));
  EXPECT_TRUE(fs::exists(package / "metadata.json"));

  auto x = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
  x->setNumber(1, 3);
  auto out = MLModel::load(compiled)->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::multiArray(x)}}));
  // Index 0 was not set and reads 0; index 1 was set to 3, and the echo kernel hands both back.
  EXPECT_EQ(out->featureValue("y")->multiArrayValue()->toFloats(), (std::vector<float>{0, 3}));

  // A compiled folder goes in as the package here; its stem is still Echo, so the new copy has the
  // same folder name under a different parent.
  fs::path again = compileModel(compiled);
  made_.push_back(again);
  EXPECT_NE(again, compiled);
  EXPECT_TRUE(fs::exists(again / "metadata.json"));
}

TEST_F(ModelCompilerTest, BadPackagesFailWithTheModelError) {
  struct Case {
    const char* what;
    std::optional<std::string> document;  // none: no document at all
    MLModelError::Kind kind;
  };
  // The last case names a registered backend on purpose: with an unknown one, compileModel would
  // stop before it reached the malformed inputs.
  const Case cases[] = {
      {"no document", std::nullopt, MLModelError::Kind::io},
      {"not JSON", "{\"backend\":", MLModelError::Kind::io},
      {"no backend", "{\"inputs\": []}", MLModelError::Kind::io},
      {"unknown backend", "{\"backend\": \"neural-engine\"}", MLModelError::Kind::generic},
      {"malformed description", "{\"backend\": \"kernel\", \"inputs\": {}}", MLModelError::Kind::io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the folder, so no document is left over from the case before.
    fs::remove_all(root_ / "Echo.mlpackage");
    fs::path package = root_ / "Echo.mlpackage";
    if (c.document) writePackage(*c.document);
    else fs::create_directories(package);
    try {
      // Recorded so that TearDown also removes a copy that should not have been made.
      made_.push_back(compileModel(package));
      ADD_FAILURE() << "compiled";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
  EXPECT_THROW(compileModel(root_ / "Missing.mlpackage"), MLModelError);
}

}  // namespace
}  // namespace voxlet::ml
