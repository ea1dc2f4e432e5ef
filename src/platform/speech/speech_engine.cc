/*
 * Holds the process-wide engine behind a mutex, creating the pocketsphinx one on first demand, and
 * turns POSIX or BCP 47 style locale names into one "language-REGION" form, which the environment
 * lookup also returns.
 */
#include "src/platform/speech/speech_engine.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "src/platform/speech/pocketsphinx_engine.h"

namespace corvel::platform {
namespace {

struct Current {
  std::mutex mutex;
  std::shared_ptr<SpeechEngine> engine;
};

// A local static is built on first use, and the language makes that safe between threads.
Current& current_() {
  static Current c;
  return c;
}

}  // namespace

std::string SpeechResult::plainText() const {
  std::string out;
  for (const SpeechTextRun& run : text) out += run.text;
  return out;
}

std::shared_ptr<SpeechEngine> SpeechEngine::current() {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  // Checked and created under one lock, so simultaneous first callers share one engine. After
  // setCurrent(nullptr) the next call creates a new one.
  if (!c.engine) c.engine = std::make_shared<PocketsphinxEngine>();
  return c.engine;
}

void SpeechEngine::setCurrent(std::shared_ptr<SpeechEngine> engine) {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  c.engine = std::move(engine);
}

std::string normalizedLocale(std::string_view locale) {
  // Drop the encoding and modifier of a POSIX name ("en_US.UTF-8@euro").
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::string language, region;
  bool inRegion = false;
  // Only the first two parts are kept: "zh-Hant-TW" gives "zh-HANT".
  for (char c : locale) {
    if (c == '_' || c == '-') {
      if (inRegion) break;  // scripts and variants are not told apart here
      inRegion = true;
      continue;
    }
    // std::toupper and std::tolower are undefined for negative char values.
    const auto u = static_cast<unsigned char>(c);
    if (inRegion) {
      region += static_cast<char>(std::toupper(u));
    } else {
      language += static_cast<char>(std::tolower(u));
    }
  }
  return region.empty() ? language : language + "-" + region;
}

std::string currentLocaleIdentifier() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    const std::string_view v(value);
    // Ends the search instead of trying the next variable: LC_ALL=C with LANG=en_GB gives "en-US".
    // Empty variables are passed over.
    if (v == "C" || v == "POSIX" || v.starts_with("C.")) break;
    return normalizedLocale(v);
  }
  return "en-US";
}

}  // namespace corvel::platform
