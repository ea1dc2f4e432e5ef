// The edits that act on single marks,
// speakers and lines: take marks at the recording clock or before a word,
// renaming a speaker (and its strip when speakers follow microphones), and
// giving one transcript line to another speaker. Every edit is saved at once.
//
// Owned by the application model; main thread only. Out-of-range word and
// line indices are ignored without a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/app/flows/model_hooks.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/core/session/session_data.h"

namespace corvel::app {

class EditFlow final {
 public:
  explicit EditFlow(ModelHooks hooks) : hooks_(std::move(hooks)) {}

  // Before the selection, or 1 s before the recording clock while recording.
  void markTake(core::TakeMark::Kind kind);
  // At the start of word `beforeWord`.
  void markTake(core::TakeMark::Kind kind, std::int64_t beforeWord);
  bool canMarkTake() const;
  void rename(const base::Uuid& speaker, const std::string& name);
  void changeSpeaker(std::int64_t lineAt, const base::Uuid& speaker);

 private:
  ModelHooks hooks_;
};

}  // namespace corvel::app
