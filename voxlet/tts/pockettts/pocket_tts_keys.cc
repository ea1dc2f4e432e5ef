/*
 * Works out which model output carries which piece of state, so that the caller can feed each
 * step's results into the next one. For the layer keys, outputs are sorted into groups by exact
 * shape and then ordered by the numbers in their names, or the names are simply generated from a
 * fixed pattern. For the Mimi decoder, each state input is paired with an output of the same name,
 * or else with the next unused output of its shape. A model that does not fit raises a
 * DiscoveryError here, before any state could be wired to the wrong layer.
 */
#include "voxlet/tts/pockettts/pocket_tts_keys.h"

#include <algorithm>
#include <limits>
#include <map>

#include "voxlet/tts/shared/safetensors_file.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

constexpr int64_t kNoKey = std::numeric_limits<int64_t>::max();

// Stable sort by (key, name), a missing key counting as the largest integer.
template <class KeyOf>
void sortByKey(std::vector<std::string>& names, KeyOf keyOf) {
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    // Numeric keys put "var_9" before "var_12", which plain text order would reverse. Equal keys
    // fall back to the name, so the result does not depend on the order in which the names
    // arrived.
    const int64_t ka = keyOf(a).value_or(kNoKey), kb = keyOf(b).value_or(kNoKey);
    return ka != kb ? ka < kb : a < b;
  });
}

// Turns the number after the prefix into a layer index, with odd numbers naming successive layers:
// new_cache_1 gives 0, new_cache_3 gives 1 and new_cache_5 gives 2. Anything after the next
// underscore is ignored. A name without the prefix or without a readable number has no index and
// sorts last.
std::optional<int64_t> cacheLayerIndex(const std::string& name) {
  constexpr std::string_view prefix = "new_cache_";
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string part = name.substr(prefix.size());
  part = part.substr(0, part.find('_'));
  const auto n = parseInteger(part);
  if (!n) return std::nullopt;
  return (*n - 1) / 2;
}

const std::vector<int64_t>* arrayShape(const ml::MLFeatureDescription& d) {
  return d.multiArrayConstraint ? &d.multiArrayConstraint->shape : nullptr;
}

std::string boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

std::optional<int64_t> PocketTtsLayerKeys::trailingNumber(const std::string& name) {
  // Walk back over number characters (whole scalars), then demand ASCII digits.
  const auto u = toUnicode(name);
  // For "var_12" the walk stops at index 4 and leaves the run "12".
  int32_t start = u.length();
  while (start > 0) {
    const UChar32 c = u.char32At(u.moveIndex32(start, -1));
    if (!isNumberScalar(c)) break;
    start = u.moveIndex32(start, -1);
  }
  if (start == u.length()) return std::nullopt;
  const std::string run = toUtf8(u.tempSubString(start));
  // The largest int64_t has 19 digits, so a longer run is refused before parsing, even one padded
  // with zeros. A number character outside ASCII rejects the whole run instead of being cut off.
  if (run.size() > 19 || !std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return parseInteger(run);
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const ml::MLModel& model, ModelKind kind, int expectedLayers,
                                                const std::string& modelName) {
  static const std::vector<int64_t> cacheShape{2, 1, 512, 16, 64}, positionShape{1}, transformerShape{1, 1, 1024},
      eosShape{1, 1, 1};
  std::vector<std::string> caches, positions;
  std::optional<std::string> transformer, eos;
  for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) {
    // Outputs that are not arrays have no shape to match and are passed over, as are arrays of any
    // other shape.
    const auto* shape = arrayShape(description);
    if (!shape) continue;
    if (*shape == cacheShape) caches.push_back(name);
    else if (*shape == positionShape) positions.push_back(name);
    else if (*shape == transformerShape) transformer = name;
    else if (*shape == eosShape) eos = name;
  }
  // Both lists must end up in layer order, because entry i of one belongs with entry i of the
  // other. They are sorted by different keys since the two kinds of output carry their numbers in
  // different places.
  sortByKey(caches, cacheLayerIndex);
  sortByKey(positions, trailingNumber);
  const std::string on = "PocketTTS layer-key discovery on " + modelName + ": ";
  if (static_cast<int>(caches.size()) != expectedLayers)
    throw DiscoveryError(on + "expected " + std::to_string(expectedLayers) + " cache outputs, found " +
                         std::to_string(caches.size()));
  if (static_cast<int>(positions.size()) != expectedLayers)
    throw DiscoveryError(on + std::to_string(expectedLayers) + " cache outputs but " +
                         std::to_string(positions.size()) + " position outputs");
  PocketTtsLayerKeys keys{std::move(caches), std::nullopt, std::move(positions), std::nullopt, std::nullopt};
  // A cond model needs neither of these outputs, so they stay unset for it even if a matching
  // shape was found.
  if (kind == ModelKind::flowlm) {
    if (!transformer || !eos)
      throw DiscoveryError("PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                           boolText(transformer.has_value()) + ", eos=" + boolText(eos.has_value()) + ")");
    keys.transformerOut = transformer;
    keys.eosLogit = eos;
  }
  return keys;
}

// Builds the names without looking at a model: 6 layers give new_k_cache0 to new_k_cache5, with
// matching value caches and positions. A model that names its outputs differently is not noticed
// here.
PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(int layers, ModelKind kind) {
  PocketTtsLayerKeys keys;
  // The list must exist before the loop writes through it, and its presence marks the split
  // layout.
  keys.vCacheKeys.emplace();
  for (int i = 0; i < layers; ++i) {
    keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
    keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
    keys.positionKeys.push_back("new_position" + std::to_string(i));
  }
  if (kind == ModelKind::flowlm) {
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "is_eos";
  }
  return keys;
}

// The order matters beyond listing: when several inputs share a shape, the earlier one takes the
// lower-numbered output. Reordering entries would therefore change the pairing without any error.
const std::vector<std::string>& PocketTtsMimiKeys::canonicalStateOrder() {
  static const std::vector<std::string> order{
      "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
      "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
      "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
      "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
      "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};
  return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const ml::MLModel& model) {
  const auto& description = model.modelDescription();
  PocketTtsMimiKeys keys;
  static const std::vector<int64_t> audioShape{1, 1, 1920};
  for (const auto& [name, d] : description.outputDescriptionsByName) {
    if (const auto* shape = arrayShape(d); shape && *shape == audioShape) {
      keys.audioOutput = name;
      break;
    }
  }
  if (keys.audioOutput.empty()) throw DiscoveryError("PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
  std::map<std::string, std::vector<int64_t>> shapes;
  // The latent input is left out because it is not state to be carried over. The ordered map
  // leaves stateShapes sorted by name, not in canonical order.
  for (const auto& [name, d] : description.inputDescriptionsByName)
    if (const auto* shape = arrayShape(d); shape && name != "latent") shapes[name] = *shape;
  keys.stateShapes.assign(shapes.begin(), shapes.end());

  std::map<std::vector<int64_t>, std::vector<std::string>> candidates;
  for (const auto& [name, d] : description.outputDescriptionsByName) {
    // An output named like an input is reserved for that input and must not be given to another
    // one of the same shape.
    if (name == keys.audioOutput || shapes.contains(name)) continue;
    if (const auto* shape = arrayShape(d)) candidates[*shape].push_back(name);
  }
  for (auto& [_, names] : candidates) sortByKey(names, PocketTtsLayerKeys::trailingNumber);
  for (const auto& input : canonicalStateOrder()) {
    const auto it = shapes.find(input);
    // A decoder may lack some of the canonical states; those are skipped.
    if (it == shapes.end()) continue;
    if (description.outputDescriptionsByName.contains(input) && input != keys.audioOutput) {
      keys.stateMapping.emplace_back(input, input);
      continue;
    }
    // If attn0_offset and attn1_offset share a shape and the free outputs are var_9 and var_12,
    // the first takes var_9 and the second var_12. A shape with no outputs yields an empty list
    // here and so reaches the throw.
    auto& list = candidates[it->second];
    if (list.empty())
      throw DiscoveryError("PocketTTS Mimi decoder: no output of shape " + safetensorsShapeText(it->second) +
                           " for state input '" + input + "'");
    keys.stateMapping.emplace_back(input, list.front());
    // Removing the output keeps it from updating two states.
    list.erase(list.begin());
  }
  return keys;
}

}  // namespace voxlet::tts
