/*
 * Runs a camera line-up as a loop of timed measurements and turns the last result into saved
 * camera delays and a report. Starting takes a run number and begins the capture; then a timer, a
 * main-thread check, a measurement on the queue and a main-thread handler follow one another until
 * the result is complete or the run is ended. The run's state changes on the main thread, and
 * callbacks of an older run are recognised by their number and dropped. A complete result and a
 * stop with a partial one both pass through finishLineUp, which ends the run before it saves.
 */
#include "src/app/flows/line_up_flow.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>

#include "src/base/main_thread.h"
#include "src/capture/link/sync_beacon.h"

namespace corvel::app {
namespace fs = std::filesystem;

namespace {

fs::path defaultEvidenceRoot() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // An empty XDG_CACHE_HOME counts as unset, and without HOME the evidence goes under /tmp/.cache.
  fs::path root = cache && *cache ? fs::path(cache) : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache";
  return root / "Corvel" / "Line Up";
}

std::string computerName() {
  // Zeroed and filled to one byte less than its size, so a name cut short still ends in a null.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
  return "Corvel";
}

}  // namespace

LineUpFlow::LineUpFlow(ModelHooks hooks, LineUpHooks lineUpHooks, std::optional<fs::path> evidenceRoot)
    : hooks_(std::move(hooks)),
      lineUpHooks_(std::move(lineUpHooks)),
      evidenceRoot_(evidenceRoot.value_or(defaultEvidenceRoot())) {
  liveLineUp_.set(hooks_.settings().getBool(liveLineUpKey).value_or(true));
  // One missing hook replaces both, since starting and sending must reach the same beacon; the two
  // lambdas share its ownership.
  if (!lineUpHooks_.startBeacon || !lineUpHooks_.sendEvent) {
    auto beacon = capture::SyncBeacon::make(computerName(), true);
    lineUpHooks_.startBeacon = [beacon] { beacon->start(); };
    lineUpHooks_.sendEvent = [beacon](const pop::SyncEvent& event) { beacon->send(event); };
  }
}

// Expires the weak pointers in posted callbacks before the members are destroyed, so a callback
// that runs later returns without touching the flow.
LineUpFlow::~LineUpFlow() { life_.reset(); }

void LineUpFlow::setLiveLineUp(bool value) {
  liveLineUp_.set(value);
  hooks_.settings().set(liveLineUpKey, value);
}

std::vector<int> LineUpFlow::regionStrips() const {
  std::vector<int> strips;
  const auto all = hooks_.strips();
  for (int i = 0; i < static_cast<int>(all.size()); ++i) {
    // The index in the full strip list, not the position among cameras, identifies a camera
    // through the whole run.
    if (all[static_cast<std::size_t>(i)].videoRegion) strips.push_back(i);
  }
  return strips;
}

bool LineUpFlow::canLineUp() const {
  const auto phase = hooks_.phase();
  return phase != FlowPhase::recording && phase != FlowPhase::interrupted && lineUpHooks_.monitorExists() &&
         lineUpHooks_.videoActive() && !regionStrips().empty() && !isLiningUp_.get();
}

void LineUpFlow::send(const pop::SyncEvent& event) { lineUpHooks_.sendEvent(event); }

void LineUpFlow::lineUpCameras() {
  if (!canLineUp()) return;
  const auto strips = regionStrips();
  const auto all = hooks_.strips();
  std::vector<core::VideoRegion> regions;
  std::vector<std::string> names;
  for (const int strip : strips) {
    regions.push_back(*all[static_cast<std::size_t>(strip)].videoRegion);
    names.push_back(hooks_.stripName(strip));
  }
  lineUpCapture_.begin(strips, regions);
  isLiningUp_.set(true);
  lineUpSynced_.set({});
  // A beacon that fails to start doesn't stop the line-up, which still measures and reports.
  if (!syncBeaconStarted_) {
    try {
      lineUpHooks_.startBeacon();
      syncBeaconStarted_ = true;
    } catch (const std::exception&) {
      // Tried again at the next line-up.
    }
  }
  announcedHeard_ = false;
  announcedEnd_ = false;
  send(pop::SyncEvent::listening(names));
  const auto run = ++lineUpRun_;
  lineUpStartedAt_.set(base::Date::now());
  lineUpTask_ = run;
  // The arrangement is taken here and carried through the run, so finishLineUp can tell whether
  // the camera set-up changed meanwhile.
  scheduleMeasure(run, lineUpHooks_.currentArrangement());
}

bool LineUpFlow::isCurrent(std::uint64_t run) const {
  return lineUpTask_ == run && isLiningUp_.get() && lineUpRun_ == run;
}

void LineUpFlow::scheduleMeasure(std::uint64_t run, std::string arrangement) {
  queue_.after(std::chrono::duration<double>(measureInterval),
               [this, life = std::weak_ptr<bool>(life_), run, arrangement = std::move(arrangement)] {
                 // The timer fires on the queue, but the run is checked on the main thread, where
                 // its state changes.
                 base::MainThread::post([this, life, run, arrangement] {
                   if (life.lock()) measure(run, arrangement);
                 });
               });
}

void LineUpFlow::measure(std::uint64_t run, std::string arrangement) {
  if (!isCurrent(run)) return;
  queue_.async([this, life = std::weak_ptr<bool>(life_), run, arrangement = std::move(arrangement)] {
    auto result = lineUpCapture_.measure();
    base::MainThread::post([this, life, run, arrangement, result = std::move(result)] {
      if (life.lock()) handle(run, arrangement, result);
    });
  });
}

void LineUpFlow::handle(std::uint64_t run, const std::string& arrangement,
                        const std::optional<capture::LineUpMeasure::Result>& result) {
  if (!isCurrent(run)) return;
  if (!result) {
    scheduleMeasure(run, arrangement);
    return;
  }
  if (!announcedHeard_) {
    announcedHeard_ = true;
    send(pop::SyncEvent::heard());
  }
  std::set<int> synced;
  for (const auto& camera : result->cameras) {
    if (!camera.delay) continue;
    // lineUpSynced_ still holds the previous round here: after {0}, a round with {0, 2} announces
    // camera 2 alone.
    if (!lineUpSynced_->contains(camera.strip)) send(pop::SyncEvent::camera(hooks_.stripName(camera.strip)));
    synced.insert(camera.strip);
  }
  lineUpSynced_.set(synced);
  lineUpLatest_ = std::make_pair(*result, arrangement);
  if (capture::LineUpMeasure::isComplete(*result)) {
    // Set before finishLineUp, whose endLineUp would otherwise announce a stop as well.
    announcedEnd_ = true;
    send(pop::SyncEvent::done());
    finishLineUp(*result, arrangement);
    return;
  }
  scheduleMeasure(run, arrangement);
}

void LineUpFlow::endLineUp() {
  if (isLiningUp_.get() && !announcedEnd_) {
    announcedEnd_ = true;
    send(pop::SyncEvent::stopped());
  }
  lineUpLatest_.reset();
  // A measurement already under way carries the old number, so its result is dropped even if a new
  // line-up has begun.
  ++lineUpRun_;
  lineUpTask_.reset();
  lineUpCapture_.end();
  isLiningUp_.set(false);
  lineUpStartedAt_.set(std::nullopt);
}

void LineUpFlow::stopLineUp() {
  if (!isLiningUp_.get()) return;
  // A copy, because endLineUp inside finishLineUp empties lineUpLatest_ while the result is still
  // in use.
  const auto latest = lineUpLatest_;
  lineUpTask_.reset();
  if (latest) {
    saveLineUpEvidence();
    finishLineUp(latest->first, latest->second);
    return;
  }
  // Read before endLineUp ends the capture it comes from.
  const bool lostAudio = lineUpCapture_.lostAudio();
  saveLineUpEvidence();
  endLineUp();
  lineUpReport_.set(lostAudio ? "The mic audio skipped, so the line-up stopped listening before it heard the whole "
                                "cook. Try again."
                              : "Didn't hear the cook — turn the phone up or hold it nearer a mic.");
}

void LineUpFlow::finishLineUp(const capture::LineUpMeasure::Result& result, const std::string& arrangement) {
  endLineUp();
  // Delays measured for another camera set-up don't apply to this one, so they are dropped without
  // a report.
  if (lineUpHooks_.currentArrangement() != arrangement) return;
  std::vector<std::string> lines = {"Cook UPSI " + result.cook.upsi.text() + "."};
  std::map<int, std::optional<double>> measured;
  bool anyDelay = false;
  const auto strips = hooks_.strips();
  for (const auto& camera : result.cameras) {
    measured[camera.strip] = camera.delay;
    // The strips may have changed since the start, so an index outside them gets an empty label.
    const std::string label = camera.strip >= 0 && camera.strip < static_cast<int>(strips.size())
                                  ? strips[static_cast<std::size_t>(camera.strip)].label
                                  : "";
    if (camera.delay) {
      anyDelay = true;
      lines.push_back("✅ " + label + ": picture " + std::to_string(wholeMilliseconds(*camera.delay)) + " ms late (" +
                      std::to_string(camera.matched) + " flashes).");
    } else {
      lines.push_back("❌ " + label + ": no flashes found — kept its earlier delay.");
    }
  }
  // Returns before the merge, so a run without any delay leaves the saved line-up as it was.
  if (!anyDelay) {
    lineUpReport_.set(joinLines(lines) + "\nNo camera saw the flashes, so nothing changed.");
    return;
  }
  const auto now = base::Date::now();
  core::LineUp base = lineUp_.get().value_or(core::LineUp{{}, 0, now, arrangement});
  auto merged = base.merged(measured, result.cook.upsi.value, now);
  merged.save(hooks_.settings());
  lineUp_.set(merged);
  lineUpHooks_.updateHeadphoneDelay();
  setLiveLineUp(true);
  lineUpReport_.set(joinLines(lines));
}

void LineUpFlow::refreshLineUp() {
  auto& settings = hooks_.settings();
  lineUp_.set(core::LineUp::load(settings, lineUpHooks_.currentArrangement()));
  // When nothing loads for the present set-up, the stored line-up is erased only if a camera is
  // selected; with none selected it stays stored.
  if (!lineUp_.get() && lineUpHooks_.selectedVideoDeviceID()) core::LineUp::clear(settings);
  lineUpHooks_.updateHeadphoneDelay();
}

std::string LineUpFlow::evidenceName(base::Date at) {
  const auto seconds = static_cast<std::time_t>(std::floor(at.unixSeconds()));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H%M%S", &utc);
  return text;
}

void LineUpFlow::saveLineUpEvidence() {
  try {
    lineUpCapture_.saveEvidence(evidenceRoot_ / evidenceName(base::Date::now()));
  } catch (const std::exception&) {
    // Evidence is for a person to look at later; the line-up goes on without it.
  }
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(evidenceRoot_, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  // The names are UTC times from year to second, so descending text order puts the newest first
  // and the entries after the first five are removed.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.filename() > b.filename(); });
  for (std::size_t i = evidenceKept; i < entries.size(); ++i) fs::remove_all(entries[i], error);
}

std::string LineUpFlow::lineUpElapsed(base::Date at) const {
  const auto since = lineUpStartedAt_.get().value_or(at);
  const auto seconds = static_cast<long long>(at.sinceReferenceDate - since.sinceReferenceDate);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

std::string LineUpFlow::lineUpStatus() const {
  const auto& lineUp = lineUp_.get();
  if (!lineUp) return "Not lined up";
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
  icu::UnicodeString text;
  std::string out;
  // ICU counts in milliseconds since 1970; without a formatter the text stays empty.
  if (format) format->format(lineUp->measuredAt.unixSeconds() * 1000.0, text);
  text.toUTF8String(out);
  return "Lined up " + out;
}

core::LiveSync LineUpFlow::liveSync() const {
  // With live line-up off the saved delays are withheld, which leaves the stored trim alone.
  return core::LiveSync::make(liveLineUp_.get() ? lineUp_.get() : std::nullopt, regionStrips(),
                              lineUpHooks_.storedVideoTrim());
}

}  // namespace corvel::app
