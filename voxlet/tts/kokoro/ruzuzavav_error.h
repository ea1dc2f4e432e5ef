// RuzuzaVavError: the one error type of the Kokoro engine and of its
// grapheme-to-phoneme front-ends. Each case carries its payload and the English
// description callers show, available as what().
//
// Payloads that are paths, variants or voice lists arrive already rendered as
// text (a path as its file-system form, a variant as its raw value, voices
// joined with ", "), so this header stays free of the engine's other types.
#pragma once

#include <stdexcept>
#include <string>

namespace voxlet::tts::kokoro {

// Instances start from the static factories, because the constructor is private; each one fixes
// which argument becomes the payload and how the text reads. Callers can catch it as
// std::runtime_error and still get the full description.
class RuzuzaVavError : public std::runtime_error {
 public:
  // Lets callers branch on the case without parsing the text.
  enum class Kind {
    modelNotLoaded,
    downloadFailed,
    vocabMissing,
    vocabParseFailed,
    voicePackMissing,
    voiceNotFound,
    invalidVoicePack,
    phonemeSequenceTooLong,
    inputProcessingFailed,
    acousticFramesExceedCap,
    predictionFailed,
    unexpectedOutputShape,
    nonFiniteModelOutput,
    audioConversionFailed,
  };

  // Repeats RuzuzaVavConstants::maxPhonemeLength, since this header does not include the
  // constants; the two have to change together.
  static constexpr int kMaxPhonemeLength = 510;

  // The braced return calls the private constructor, which works only because that constructor is
  // not explicit.
  static RuzuzaVavError modelNotLoaded(const std::string& what) {
    return {Kind::modelNotLoaded, what, "RuzuzaVav model '" + what + "' not loaded. Call initialize() first."};
  }
  static RuzuzaVavError downloadFailed(const std::string& why) {
    return {Kind::downloadFailed, why, "RuzuzaVav download failed: " + why};
  }
  static RuzuzaVavError vocabMissing(const std::string& path) {
    return {Kind::vocabMissing, path, "RuzuzaVav vocab.json not found at " + path + "."};
  }
  // The payload is the reason; the path appears only in the text.
  static RuzuzaVavError vocabParseFailed(const std::string& path, const std::string& reason) {
    return {Kind::vocabParseFailed, reason, "RuzuzaVav vocab.json at " + path + " is malformed: " + reason};
  }
  static RuzuzaVavError voicePackMissing(const std::string& path) {
    return {Kind::voicePackMissing, path, "RuzuzaVav voice pack not found at " + path + "."};
  }
  // The payload is the requested voice. The variant and the list go into the text as given, so the
  // caller joins the names beforehand.
  static RuzuzaVavError voiceNotFound(const std::string& voice, const std::string& variant,
                                      const std::string& available) {
    return {Kind::voiceNotFound, voice,
            "RuzuzaVav voice '" + voice + "' is not available for the " + variant + " variant. Available: " + available};
  }
  static RuzuzaVavError invalidVoicePack(const std::string& reason) {
    return {Kind::invalidVoicePack, reason, "RuzuzaVav voice pack is invalid: " + reason};
  }
  // The payload is the length in decimal: 700 gives "700", and the text adds the limit of 510.
  static RuzuzaVavError phonemeSequenceTooLong(int length) {
    return {Kind::phonemeSequenceTooLong, std::to_string(length),
            "RuzuzaVav phoneme sequence has " + std::to_string(length) + " characters (max " +
                std::to_string(kMaxPhonemeLength) + ")."};
  }
  static RuzuzaVavError inputProcessingFailed(const std::string& reason) {
    return {Kind::inputProcessingFailed, reason, "RuzuzaVav input processing failed: " + reason};
  }
  // Both numbers come from the caller, and no comparison is made here. The payload holds the frame
  // count as text, while the cap is found only in the description.
  static RuzuzaVavError acousticFramesExceedCap(int have, int cap) {
    return {Kind::acousticFramesExceedCap, std::to_string(have),
            "RuzuzaVav PostAlbert produced T_a=" + std::to_string(have) + " frames > MAX_FRAMES=" + std::to_string(cap) +
                ". Chunk the input."};
  }
  // The payload names the stage, so a handler can tell which model failed; the underlying message
  // survives only in the text.
  static RuzuzaVavError predictionFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::predictionFailed, stage, "RuzuzaVav stage '" + stage + "' failed: " + underlying};
  }
  // Shapes arrive as finished text, and the payload is again the stage alone.
  static RuzuzaVavError unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                              const std::string& got) {
    return {Kind::unexpectedOutputShape, stage,
            "RuzuzaVav stage '" + stage + "' returned unexpected shape (expected " + expected + ", got " + got + ")."};
  }
  // Names the stage in the payload, as the other stage errors do; which output held the NaN or
  // infinity can be read only from the text.
  static RuzuzaVavError nonFiniteModelOutput(const std::string& stage, const std::string& output) {
    return {Kind::nonFiniteModelOutput, stage,
            "RuzuzaVav stage '" + stage + "' returned non-finite values in '" + output +
                "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, see Voxlet issue #738)."};
  }
  static RuzuzaVavError audioConversionFailed(const std::string& reason) {
    return {Kind::audioConversionFailed, reason, "RuzuzaVav audio conversion failed: " + reason};
  }

  // Decides how payload() is to be read: a stage for predictionFailed, a number in text form for
  // phonemeSequenceTooLong, a path for vocabMissing.
  Kind kind() const { return kind_; }
  // The case's main text payload (the reason, the missing item, the stage).
  const std::string& payload() const { return payload_; }

 private:
  // std::runtime_error keeps its own copy of the description, so the temporary strings the
  // factories build may end with the call. The payload is taken by value and moved into place.
  RuzuzaVavError(Kind kind, std::string payload, const std::string& description)
      : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

}  // namespace voxlet::tts::kokoro
