/*
 * Holds the language tables and turns each failure of the engine into one typed error. A factory
 * pairs a Kind, which callers can branch on, with a finished English message that what() returns,
 * and hands the error back by value, so the throw stays at the call site. The constructor is
 * private, which keeps kind and wording together in these factories. The unsupported-language
 * message and the language check read the same table, so they cannot disagree.
 */
#include "voxlet/tts/supertonic3/supertonic3_constants.h"

#include <algorithm>

#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {

const std::vector<std::string>& Supertonic3Constants::availableLanguages() {
  // Built on the first call and shared from then on; C++ makes this initialisation thread-safe,
  // and the returned reference stays valid until static destruction.
  static const std::vector<std::string> codes = {"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et",
                                                 "fi", "fr", "hi", "hr", "hu", "id", "it", "lt", "lv", "nl", "pl",
                                                 "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
  return codes;
}

const std::set<std::string>& Supertonic3Constants::cjkLanguages() {
  // Membership selects the shorter chunk limit in speakableChunks: "ko" and "ja" are cut at 57,
  // other codes at 70. A code added here should also stand in availableLanguages.
  static const std::set<std::string> codes = {"ko", "ja"};
  return codes;
}

// Compares whole strings exactly, so "en" is found while "EN" and the empty string are not.
bool Supertonic3Constants::isAvailableLanguage(const std::string& code) {
  const auto& all = availableLanguages();
  return std::find(all.begin(), all.end(), code) != all.end();
}

Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string& file) {
  return {Kind::modelFileNotFound, "Supertonic3 model file not found: " + file};
}
Supertonic3Error Supertonic3Error::corruptedModel(const std::string& file, const std::string& underlying) {
  return {Kind::corruptedModel, "Supertonic3 model appears corrupted: " + file + " (" + underlying + ")"};
}
Supertonic3Error Supertonic3Error::downloadFailed(const std::string& detail) {
  return {Kind::downloadFailed, "Supertonic3 download failed: " + detail};
}
Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string& code) {
  std::string list;
  // The separator depends on whether list is still empty, which gives "en, ko, ja" with no comma
  // at either end.
  for (const auto& c : Supertonic3Constants::availableLanguages()) list += (list.empty() ? "" : ", ") + c;
  return {Kind::unsupportedLanguage, "Supertonic3 unsupported language '" + code + "'. Available: " + list};
}
Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(const std::string& path, const std::string& underlying) {
  return {Kind::voiceStyleLoadFailed, "Supertonic3 voice style load failed at " + path + ": " + underlying};
}
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(const std::string& component,
                                                           const std::vector<int64_t>& expected,
                                                           const std::vector<int64_t>& got) {
  return {Kind::voiceStyleShapeMismatch, "Supertonic3 voice style " + component + " shape mismatch: expected " +
                                             listText(expected) + ", got " + listText(got)};
}
Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string& detail) {
  return {Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + detail};
}
Supertonic3Error Supertonic3Error::configLoadFailed(const std::string& detail) {
  return {Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + detail};
}
// The manager passes the count of the normalized, wrapped text, not of what the user typed: 150
// letters in English count as 160, with 9 for the language tags and 1 for the added full stop.
Supertonic3Error Supertonic3Error::textTooLong(int64_t charCount, int64_t maxLength) {
  return {Kind::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                 " chars; max chunk length is " + std::to_string(maxLength) + "."};
}
Supertonic3Error Supertonic3Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
  return {Kind::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying};
}
Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                      const std::string& got) {
  return {Kind::invalidTensorShape,
          "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}
// Also what a caller sees after cleanup, since that returns the manager to its uninitialised
// state.
Supertonic3Error Supertonic3Error::notInitialized() {
  return {Kind::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}
Supertonic3Error Supertonic3Error::emptyText() {
  return {Kind::emptyText, "Supertonic3 received empty text after normalization."};
}
Supertonic3Error Supertonic3Error::invalidArgument(const std::string& detail) {
  return {Kind::invalidArgument, "Supertonic3 invalid argument: " + detail};
}

}  // namespace voxlet::tts
