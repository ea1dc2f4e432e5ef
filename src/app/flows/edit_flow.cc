/*
 * Applies single edits to whichever session the hooks hand out at the time of the call, then saves
 * through the hooks; a take mark or line change that finds nothing to act on returns before the
 * save.
 */
#include "src/app/flows/edit_flow.h"

#include "src/base/unicode.h"

namespace corvel::app {

void EditFlow::markTake(core::TakeMark::Kind kind) {
  if (const auto selection = hooks_.selectedWords()) {
    markTake(kind, selection->lower);
    return;
  }
  if (hooks_.phase() != FlowPhase::recording) return;
  double at = hooks_.clock() - 1.0;
  // The comparison is negated so that NaN, which fails every ordered comparison, also becomes 0. A
  // clock of 0.4 gives -0.6 and is raised to 0 as well.
  if (!(at >= 0)) at = 0;
  hooks_.session()->addTake(kind, at);
  hooks_.save();
}

void EditFlow::markTake(core::TakeMark::Kind kind, std::int64_t beforeWord) {
  const auto session = hooks_.session();
  const auto& words = session->words().get();
  if (beforeWord < 0 || beforeWord >= static_cast<std::int64_t>(words.size())) return;
  session->addTake(kind, words[static_cast<std::size_t>(beforeWord)].start);
  hooks_.save();
}

bool EditFlow::canMarkTake() const {
  if (hooks_.isViewer()) return false;
  if (hooks_.selectedWords()) return true;
  return hooks_.phase() == FlowPhase::recording;
}

void EditFlow::rename(const base::Uuid& speaker, const std::string& name) {
  const auto session = hooks_.session();
  session->rename(speaker, name);
  if (session->usesMics().get()) {
    if (const auto strip = session->stripForSpeaker(speaker)) {
      auto strips = hooks_.strips();
      // The index comes from the session but the strips from the model, so both ends are checked;
      // when they don't match, only the speaker is renamed.
      if (*strip >= 0 && *strip < static_cast<int>(strips.size())) {
        strips[static_cast<std::size_t>(*strip)].label = base::unicode::trimmed(name);
        hooks_.setStrips(std::move(strips));
        hooks_.saveStrips();
      }
    }
  }
  hooks_.save();
}

void EditFlow::changeSpeaker(std::int64_t lineAt, const base::Uuid& speaker) {
  const auto session = hooks_.session();
  const auto lines = session->lines();
  if (lineAt < 0 || lineAt >= static_cast<std::int64_t>(lines.size())) return;
  session->changeSpeaker(lines[static_cast<std::size_t>(lineAt)], speaker);
  hooks_.save();
}

}  // namespace corvel::app
