/*
 * Records calls as text and imitates enough of their effects for widgets to react. Most operations
 * first append to the call list and then change an observable or the session, so a test can check
 * both the request and its result. The search methods share the query, results and index, and end
 * in showMatch(), which turns the current match into a scroll request. Two free functions supply
 * the material: fillSession() adds timed words and testPicture() draws a frame.
 */
#include "src/app/ui/views/testing/scripted_views_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "src/core/session/transcript_queries.h"

namespace corvel::ui::testing {
namespace {

// %g drops trailing zeros, so 12.5 is logged as "12.5" and 3.0 as "3", but it keeps only six
// significant digits: 1234.567 becomes "1234.57".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

ScriptedViewsModel::ScriptedViewsModel(Role role) : role_(role) {}

// The whole entry must match, arguments included; count() compares only the beginning, so
// count("seek(") finds seeks to whatever time.
bool ScriptedViewsModel::called(const std::string& name) const {
  return std::find(calls.begin(), calls.end(), name) != calls.end();
}

std::size_t ScriptedViewsModel::count(const std::string& prefix) const {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

void ScriptedViewsModel::seek(double seconds) {
  calls.push_back("seek(" + number(seconds) + ")");
  // With neither answer set the call is logged but the playhead stays where it is.
  if (streamsPastAnswer || hasPlayerAnswer) {
    // The lower limit of 0 keeps the clamp's bounds in order, which std::clamp requires.
    const double duration = std::max(sessionRef().duration().get(), 0.0);
    playheadValue.set(std::clamp(seconds, 0.0, duration));
  }
}

void ScriptedViewsModel::setPlaybackRate(double rate) {
  calls.push_back("setPlaybackRate(" + number(rate) + ")");
  playbackRateValue.set(rate);
}

void ScriptedViewsModel::jump(const core::Citation& citation, bool highlight) {
  calls.push_back("jump(citation:" + citation.excerpt + (highlight ? ",highlight)" : ")"));
}

void ScriptedViewsModel::markTake(core::TakeMark::Kind kind, std::int64_t beforeWord) {
  calls.push_back(std::string("markTake(") + (kind == core::TakeMark::Kind::stop ? "stop" : "new") + "," +
                  std::to_string(beforeWord) + ")");
}

void ScriptedViewsModel::changeSpeaker(std::int64_t lineAt, const base::Uuid& to) {
  // The log holds the speaker's name, not the id, and is written even when the line index is out
  // of range and nothing changes.
  calls.push_back("changeSpeaker(" + std::to_string(lineAt) + "," + sessionRef().speakerName(to) + ")");
  const auto lines = sessionRef().lines();
  if (lineAt >= 0 && lineAt < static_cast<std::int64_t>(lines.size())) {
    sessionRef().changeSpeaker(lines[static_cast<std::size_t>(lineAt)], to);
  }
}

void ScriptedViewsModel::rename(const base::Uuid& speaker, const std::string& name) {
  // Logged before the session is changed, so the first part is the old name.
  calls.push_back("rename(" + sessionRef().speakerName(speaker) + "," + name + ")");
  sessionRef().rename(speaker, name);
}

void ScriptedViewsModel::setSearchQuery(const std::string& query) {
  // Repeating the current query leaves no log entry and keeps the current match.
  if (query == searchQueryValue.get()) return;
  calls.push_back("setSearchQuery(" + query + ")");
  searchQueryValue.set(query);
  searchResultsValue.set(query.empty() ? std::vector<base::IndexRange>{}
                                       : core::searchMatches(query, sessionRef().words().get()));
  // showMatch() reads the index, so it must point at the first result by then. With no results,
  // showMatch() leaves the earlier scroll request in place.
  searchIndexValue.set(0);
  showMatch();
}

void ScriptedViewsModel::nextMatch() {
  calls.push_back("nextMatch");
  const int n = static_cast<int>(searchResultsValue.get().size());
  if (n == 0) return;
  searchIndexValue.set((searchIndexValue.get() + 1) % n);
  showMatch();
}

void ScriptedViewsModel::previousMatch() {
  calls.push_back("previousMatch");
  const int n = static_cast<int>(searchResultsValue.get().size());
  if (n == 0) return;
  // Adding n keeps the remainder from going negative: from index 0 of 4, (0 - 1 + 4) % 4 gives 3.
  searchIndexValue.set((searchIndexValue.get() - 1 + n) % n);
  showMatch();
}

void ScriptedViewsModel::showMatch() {
  const auto& results = searchResultsValue.get();
  const int i = searchIndexValue.get();
  if (i < 0 || i >= static_cast<int>(results.size())) return;
  // A fresh id makes each request distinct even when the word is the same, as when a single match
  // wraps onto itself.
  scrollRequestValue.set(ScrollRequest{results[static_cast<std::size_t>(i)].lower, base::Uuid::random()});
}

void ScriptedViewsModel::setPanelCrop(double crop, int strip) {
  // The log keeps the crop as given, while the stored values are clamped to 0 to 1.
  calls.push_back("setPanelCrop(" + number(crop) + "," + std::to_string(strip) + ")");
  auto strips = stripsValue.get();
  if (strip >= 0 && strip < static_cast<int>(strips.size())) {
    strips[static_cast<std::size_t>(strip)].panelCrop = std::clamp(crop, 0.0, 1.0);
    stripsValue.set(strips);
  }
  // The panel's answer carries its own crop, so it has to follow when it shows this strip.
  if (panelVideoAnswer && panelVideoAnswer->strip == strip) panelVideoAnswer->crop = std::clamp(crop, 0.0, 1.0);
}

std::string ScriptedViewsModel::stripName(int strip) const {
  const auto& strips = stripsValue.get();
  std::string label = strip >= 0 && strip < static_cast<int>(strips.size()) ? strips[static_cast<std::size_t>(strip)].label : "";
  // Outer blanks are trimmed, so " Maya " gives "Maya". A blank label or an index outside the list
  // falls back to a number counted from 1: strip 2 gives "Mic 3".
  const auto first = label.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "Mic " + std::to_string(strip + 1);
  label = label.substr(first, label.find_last_not_of(" \t\n") - first + 1);
  return label;
}

std::string ScriptedViewsModel::lineUpElapsed(base::Date at) const {
  // Fractions are cut off and times before the start count as 0, so 65.9 s gives "1:05".
  const int seconds = std::max(0, static_cast<int>(at.sinceReferenceDate - lineUpStart.sinceReferenceDate));
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  return text;
}

void fillSession(core::Session& session, int words, int perLine, int speakers, const std::vector<std::string>* given) {
  static const std::vector<std::string> mixed{"So", "the", "🎙️", "podcast", "naïve", "東京",     "begins", "here,",
                                              "and", "we",  "talk", "about", "مرحبا", "ideas.", "Really", "👍🏽"};
  const std::vector<std::string>& texts = given != nullptr && !given->empty() ? *given : mixed;
  std::vector<base::Uuid> ids;
  for (int s = 0; s < speakers; ++s) ids.push_back(session.newSpeaker());
  // Taken after the speakers are made, so that replacing the session with this data keeps them.
  core::SessionData data = session.snapshot();
  // New words follow those already there after a gap of 0.2 s, so repeated calls extend the
  // session.
  const double start = data.words.empty() ? 0 : data.words.back().end + 0.2;
  for (int i = 0; i < words; ++i) {
    core::Word w;
    w.text = texts[static_cast<std::size_t>(i) % texts.size()];
    w.start = start + i * 0.4;
    w.end = w.start + 0.3;
    // Needs at least one speaker and a perLine above 0. With 23 per line and three speakers, word
    // 23 goes to the second and word 69 to the first again.
    w.speakerID = ids[static_cast<std::size_t>((i / perLine) % speakers)];
    data.words.push_back(w);
  }
  data.duration = data.words.empty() ? 0 : data.words.back().end;
  session.replace(data);
}

platform::VideoFrame testPicture(int width, int height, std::uint32_t seed) {
  std::uint8_t* pixels = nullptr;
  platform::VideoFrame frame = platform::VideoFrame::allocate(width, height, &pixels);
  static const std::uint32_t colours[4] = {0xD2553F, 0x3F8FD2, 0x4FB06A, 0xE0B341};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Integer division splits each axis in two: in 1920 by 1080, pixel (1000, 600) gives 1 * 2 +
      // 1, quarter 3. The seed then rotates the colours.
      const int quarter = (y * 2 / height) * 2 + (x * 2 / width);
      std::uint32_t c = colours[(quarter + seed) % 4];
      // A soft ramp and a ring per quarter, so scaling shows.
      const int qx = x % (width / 2), qy = y % (height / 2);
      const double dx = qx - width / 4.0, dy = qy - height / 4.0;
      const double r = std::sqrt(dx * dx + dy * dy) / (height / 4.0);
      // A full-colour disc reaches to 0.55 of a quarter's half height, a dark ring to 0.62, and
      // beyond it the shade rises from 0.8 towards 1 down the quarter.
      const double shade = r < 0.55 ? 1.0 : (r < 0.62 ? 0.25 : 0.8 + 0.2 * qy / (height / 2.0));
      std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y) * frame.stride + x * 4;
      p[0] = static_cast<std::uint8_t>((c & 0xFF) * shade);
      p[1] = static_cast<std::uint8_t>(((c >> 8) & 0xFF) * shade);
      p[2] = static_cast<std::uint8_t>(((c >> 16) & 0xFF) * shade);
      p[3] = 255;
    }
  }
  return frame;
}

}  // namespace corvel::ui::testing
