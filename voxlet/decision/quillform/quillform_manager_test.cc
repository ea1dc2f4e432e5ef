// The scorer over models scripted in code: the contract check, how inputs
// reach the model, how outputs are read, and loading errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/decision/quillform/quillform_manager.h"
#include "voxlet/decision/quillform/testing/quillform_test_support.h"
#include "voxlet/download/errors.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/testing/ml_fixtures.h"

namespace voxlet {
namespace quillform_manager_test {

using namespace voxlet::testing;
using ml::MLMultiArrayDataType;
using ::testing::ElementsAre;

// A description that passes validation, used as the starting point for the cases that break it.
// The outputs rely on arrayFeature() defaulting to float32.
ml::MLModelDescription quillformDescription() {
  ml::MLModelDescription d;
  for (auto f : {arrayFeature("context_ids", {1, 224}, MLMultiArrayDataType::int32),
                 arrayFeature("option_ids", {1, 32, 96}, MLMultiArrayDataType::int32),
                 arrayFeature("option_mask", {1, 32}, MLMultiArrayDataType::int32)})
    d.inputDescriptionsByName[f.name] = f;
  for (auto f : {arrayFeature("logits", {1, 32}), arrayFeature("probabilities", {1, 32})})
    d.outputDescriptionsByName[f.name] = f;
  return d;
}

using Outputs = std::map<std::string, ml::MLFeatureValue>;

// A model whose outputs come from a function that tests can replace. model() wraps a script that
// records the inputs of each prediction in calls and then passes the option mask to answer. The
// script keeps a pointer to this object, so the object must outlive the model and stay where it
// is. Since answer is looked up at each prediction, replacing it also affects a model already
// built.
struct ScriptedQuillform {
  // Default: logits rise with the option index; the model's probabilities
  // are uniform over the real options.
  std::function<Outputs(const std::vector<float>& mask)> answer = [](const std::vector<float>& mask) {
    std::vector<float> logits(32, 0.0f), probabilities(32, 0.0f);
    // The mask is 1 for a real option and 0 for padding, so its sum is the option count. With four
    // options each real slot gets 1 / 4 = 0.25 and each padded slot gets 0. The logits go on
    // rising through the padding, up to 31.
    float real = 0;
    for (float m : mask) real += m;
    for (int i = 0; i < 32; ++i) {
      logits[i] = static_cast<float>(i);
      probabilities[i] = mask[i] / real;
    }
    return Outputs{{"logits", floatArray({1, 32}, logits)}, {"probabilities", floatArray({1, 32}, probabilities)}};
  };
  std::vector<std::map<std::string, std::vector<float>>> calls;

  ml::MLModelPtr model(ml::MLModelDescription description = quillformDescription()) {
    auto script = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
      std::map<std::string, std::vector<float>> call;
      // All inputs are stored as floats, so tests compare ids and mask values as whole-number
      // floats.
      for (const auto& name : in.featureNames()) call[name] = in.featureValue(name)->multiArrayValue()->toFloats();
      calls.push_back(call);
      return answer(call["option_mask"]);
    };
    // Optional, so that a script may also leave one out.
    for (auto& [name, d] : description.outputDescriptionsByName) d.isOptional = true;
    return std::make_shared<ml::MLModel>(description, ml::MLModelConfiguration{},
                                         std::make_unique<ml::ScriptedBackend>(script));
  }
};


TEST(QuillformManager, ValidatesTheModelsTensors) {
  const auto base = quillformDescription();
  // Edits a fresh copy of the valid description, so each case differs from the contract in one
  // place. The script is never run, as these tests stop at the constructor.
  auto model = [&](std::function<void(ml::MLModelDescription&)> edit) {
    auto d = base;
    edit(d);
    // Validation reads the declared description, so the outputs stay declared.
    return std::make_shared<ml::MLModel>(d, ml::MLModelConfiguration{},
                                         std::make_unique<ml::ScriptedBackend>(
                                             [](const ml::MLFeatureProvider&, ml::MLState*) { return Outputs{}; }));
  };
  // text is the exact message expected. An extra output is fine, but an extra input is not, and a
  // tensor with the right element count still fails on another shape or type.
  const struct {
    const char* name;
    std::function<void(ml::MLModelDescription&)> edit;
    const char* text;  // empty: valid
  } cases[] = {
      {"the contract", [](auto&) {}, ""},
      {"an extra output", [](auto& d) { d.outputDescriptionsByName["extra"] = arrayFeature("extra", {1}); }, ""},
      {"a fourth input",
       [](auto& d) { d.inputDescriptionsByName["x"] = arrayFeature("x", {1}, MLMultiArrayDataType::int32); },
       "Unexpected input names"},
      {"a missing input", [](auto& d) { d.inputDescriptionsByName.erase("option_mask"); }, "Unexpected input names"},
      {"wider options",
       [](auto& d) { d.inputDescriptionsByName["option_ids"] = arrayFeature("option_ids", {1, 32, 128},
                                                                             MLMultiArrayDataType::int32); },
       "Unexpected shape or type for option_ids"},
      {"float mask", [](auto& d) { d.inputDescriptionsByName["option_mask"] = arrayFeature("option_mask", {1, 32}); },
       "Unexpected shape or type for option_mask"},
      {"half logits",
       [](auto& d) { d.outputDescriptionsByName["logits"] = arrayFeature("logits", {1, 32}, MLMultiArrayDataType::float16); },
       "Unexpected shape or type for logits"},
      {"no probabilities", [](auto& d) { d.outputDescriptionsByName.erase("probabilities"); },
       "Unexpected shape or type for probabilities"},
      {"flat probabilities",
       [](auto& d) { d.outputDescriptionsByName["probabilities"] = arrayFeature("probabilities", {32}); },
       "Unexpected shape or type for probabilities"},
  };
  for (const auto& c : cases) {
    if (std::string(c.text).empty()) {
      EXPECT_NO_THROW(QuillformManager(model(c.edit))) << c.name;
    } else {
      EXPECT_EQ(quillformErrorOf([&] { QuillformManager(model(c.edit)); }), QuillformError::invalidModel(c.text)) << c.name;
    }
  }
}

TEST(QuillformManager, ScoresWithOnePrediction) {
  ScriptedQuillform scripted;
  QuillformManager manager(scripted.model());
  // With 200 bytes it is longer than the 96 an option slot holds, so this option must be reported
  // as truncated.
  const std::string longOption(200, 'z');
  const auto r = manager.score("abc", {"a", "b", "c", longOption});
  ASSERT_EQ(scripted.calls.size(), 1u);
  // An id is the byte value plus one: "a" is 97 and gives 98. Flat index 96 is the start of the
  // second option's slot, where "b", 98, gives 99.
  EXPECT_EQ(scripted.calls[0]["context_ids"][0], 98);
  EXPECT_EQ(scripted.calls[0]["option_ids"][96], 99);
  EXPECT_THAT(std::vector<float>(scripted.calls[0]["option_mask"].begin(), scripted.calls[0]["option_mask"].begin() + 5),
              ElementsAre(1, 1, 1, 1, 0));
  // Slots 4 to 31 have higher logits but are padding, so the best real option, index 3, wins.
  EXPECT_EQ(r.selectedIndex, 3);
  EXPECT_EQ(r.selectedOption, longOption);  // whole, though the model saw 96 bytes
  EXPECT_THAT(r.truncatedOptionIndices, ElementsAre(3));
  EXPECT_FALSE(r.contextWasTruncated);
  // Results are cut to the four real options.
  EXPECT_THAT(r.logits, ElementsAre(0, 1, 2, 3));
  // These are the model's own uniform values, passed on as they were. The probabilities checked
  // next are worked out from the logits instead.
  EXPECT_THAT(r.rawProbabilities, ElementsAre(0.25f, 0.25f, 0.25f, 0.25f));
  // Softmax over the logits 0 to 3: e^3 is about 20.086 and the four powers add up to about
  // 31.193, which gives 0.6439.
  EXPECT_NEAR(r.probabilities[3], 0.6439f, 1e-3);

  EXPECT_EQ(quillformErrorOf([&] { manager.score("abc", {"a"}); }), QuillformError::invalidOptionCount(1));
  EXPECT_EQ(scripted.calls.size(), 1u);  // refused before the model
  download::CancellationToken cancelled;
  cancelled.cancel();
  // A token cancelled beforehand stops the call before the model runs, so the count of predictions
  // below stays at one.
  EXPECT_THROW(manager.score("abc", {"a", "b"}, cancelled), download::CancellationError);
  EXPECT_EQ(scripted.calls.size(), 1u);
}

TEST(QuillformManager, OutputsMustBeFloat32OneByThirtyTwo) {
  // Each edit spoils one thing in an otherwise good answer. Two options are scored, so slots 0 and
  // 1 are real and the 0.2 in slot 2 lands on padding. An output that is left out gives the same
  // message as one of the wrong type.
  const struct {
    const char* name;
    std::function<void(Outputs&)> edit;
    const char* text;
  } cases[] = {
      {"flat probabilities", [](auto& o) { o["probabilities"] = floatArray({32}, {0.5f, 0.5f}); },
       "probabilities must be float32 [1, 32]"},
      {"half logits", [](auto& o) { o["logits"] = floatArray({1, 32}, {}, MLMultiArrayDataType::float16); },
       "logits must be float32 [1, 32]"},
      {"no logits", [](auto& o) { o.erase("logits"); }, "logits must be float32 [1, 32]"},
      {"mass in a padded slot",
       [](auto& o) { o["probabilities"] = floatArray({1, 32}, {0.4f, 0.4f, 0.2f}); },
       "Padded options received probability mass"},
  };
  for (const auto& c : cases) {
    ScriptedQuillform scripted;
    // Copied before answer is replaced, since the new function calls the old one; going through
    // scripted.answer there would call itself without end.
    auto plain = scripted.answer;
    scripted.answer = [plain, edit = c.edit](const std::vector<float>& mask) {
      auto o = plain(mask);
      edit(o);
      return o;
    };
    // The description still declares the right tensors, so the constructor accepts the model and
    // the error can only come from score().
    QuillformManager manager(scripted.model());
    EXPECT_EQ(quillformErrorOf([&] { manager.score("abc", {"a", "b"}); }), QuillformError::invalidOutput(c.text)) << c.name;
    // Still usable afterwards.
    scripted.answer = plain;
    // The same manager must work after the failed call, which also shows that its lock was
    // released. With the default rising logits, the second of two options wins.
    EXPECT_EQ(manager.score("abc", {"a", "b"}).selectedIndex, 1) << c.name;
  }
}

// Errors that loadFrom() raises from the text of the URL alone, so none of these files has to
// exist.
TEST(QuillformManager, LoadingFromFilesNeedsALocalModel) {
  // The extension here is a valid one, which shows that the scheme is checked first.
  EXPECT_EQ(quillformErrorOf([] { QuillformManager::loadFrom("https://example.com/m.mlpackage"); }),
            QuillformError::invalidModel("A local file URL is required"));
  for (const char* url : {"/tmp/m.MLPACKAGE", "file:///tmp/m.mlmodel", "/tmp/m"})
    EXPECT_EQ(quillformErrorOf([&] { QuillformManager::loadFrom(url); }),
              QuillformError::invalidModel("Expected a .mlpackage or .mlmodelc URL"))
        << url;
}

}  // namespace quillform_manager_test
}  // namespace voxlet
