// The one live, observable session: while recording, while a past session is
// open, and on a viewer that follows the recording Mac.
//
// A Session is made from a SessionData and gives one back with snapshot();
// everything saved, exported or sent whole passes through that value. On top
// of it the session keeps live-only state that is never saved: the volatile
// text, the current speaker, the edit counter and the maps that live speaker
// attribution uses.
//
// Observation: every property below is a base::Observable. Assigning a value
// equal to the current one is silent; any other assignment and every change
// in place (appending a word, changing one element) notifies observers of
// that property, synchronously. editVersion grows by exactly one per counted
// edit (restore, replace, rewriting apply, speaker edits, highlight, cut and
// take edits, note contexts) and never otherwise; appending words and
// re-attributing recent words are not counted.
//
// Threading: main thread only, like every view that reads it; no operation
// takes a lock, blocks, or fails. Word ranges are clamped to the transcript
// and ids that name nothing change nothing (unless stated).
//
// Times that are not finite never enter the session: intake, notes, takes and
// the settable time fields refuse or replace them (see each operation), so a
// save can never be blocked by one bad number.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/date.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/core/session/diarized_span.h"
#include "src/core/link/live_update.h"
#include "src/core/session/session_data.h"
#include "src/core/session/transcript_queries.h"

namespace corvel::core {

class Session final {
 public:
  // The reach of late speaker spans back from the newest word, seconds.
  static constexpr double rehomingWindow = 10;

  // One final word from the recognizer.
  struct FinalWord {
    std::string text;
    double start = 0;
    double end = 0;
    friend bool operator==(const FinalWord&, const FinalWord&) = default;
  };

  // An empty session created now.
  Session();
  // A session holding `data`, with no live-only state and editVersion 0.
  explicit Session(const SessionData& data);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ---- Whole-session operations -------------------------------------------

  // The saved form now; an independent copy.
  SessionData snapshot() const;
  // Puts back the transcript part (words, speakers, highlights, notes, cuts,
  // takes, citations) of an earlier snapshot; the rest stays. Counted.
  void restore(const SessionData& data);
  // Replaces the whole content, clears the volatile text and sets the current
  // speaker from the last word; the strip and slot maps stay. Counted.
  void replace(const SessionData& data);
  // Applies one live update from the recording Mac (viewer side). Counted only
  // when it rewrites or removes words the session already had.
  void apply(const LiveUpdate& update);

  // ---- Following the word list ----------------------------------------------

  // A mark of the word list's state: which session, and how many changes of
  // its words it had seen. Lets a reader that keeps its own copy of the words
  // (the live differ, every half second on a transcript of tens of thousands
  // of words) find what changed without comparing the whole list.
  struct WordsMark {
    std::uint64_t session = 0;
    std::uint64_t changes = 0;
    friend bool operator==(const WordsMark&, const WordsMark&) = default;
  };
  WordsMark wordsMark() const { return WordsMark{serial_, wordChanges_}; }
  // The lowest word index that may have changed since `mark` was taken (words
  // before it are untouched): none when the words did not change since, 0
  // when the mark is of another session or older than the changes kept.
  std::optional<std::size_t> wordsChangedSince(const WordsMark& mark) const;

  // ---- Following the note list ----------------------------------------------

  // A mark of the note list's state, like WordsMark: lets a reader that
  // follows the notes (the live differ, with thousands of viewers' notes)
  // find which changed without comparing or copying the list.
  struct NotesMark {
    std::uint64_t session = 0;
    std::uint64_t changes = 0;
    friend bool operator==(const NotesMark&, const NotesMark&) = default;
  };
  NotesMark notesMark() const { return NotesMark{serial_, noteChanges_}; }
  // The notes changed since a mark: the ids added, edited or removed, each
  // once, in the order first changed, and those of them that were removed
  // on the way (one of those that is there now was added again, at the end).
  struct NotesChanged {
    std::vector<base::Uuid> ids;
    std::set<base::Uuid> removed;
  };
  // None when the list may have changed as a whole (put back or replaced),
  // or the mark is of another session or older than the changes kept.
  std::optional<NotesChanged> notesChangedSince(const NotesMark& mark) const;

  // ---- Properties ---------------------------------------------------------

  const base::Observable<std::vector<Word>>& words() const { return words_; }
  const base::Observable<std::vector<Speaker>>& speakers() const { return speakers_; }
  const base::Observable<std::string>& volatileText() const { return volatileText_; }
  const base::Observable<std::optional<base::Uuid>>& currentSpeakerID() const { return currentSpeakerID_; }
  const base::Observable<std::vector<Highlight>>& highlights() const { return highlights_; }
  const base::Observable<std::vector<Note>>& notes() const { return notes_; }
  const base::Observable<std::vector<CutMark>>& cuts() const { return cuts_; }
  const base::Observable<std::vector<TakeMark>>& takes() const { return takes_; }
  const base::Observable<std::vector<Citation>>& citations() const { return citations_; }
  const base::Observable<bool>& usesMics() const { return usesMics_; }
  const base::Observable<std::optional<double>>& videoOffset() const { return videoOffset_; }
  const base::Observable<std::optional<TimecodeClock>>& timecode() const { return timecode_; }
  const base::Observable<std::optional<std::vector<VideoTile>>>& videoTiles() const { return videoTiles_; }
  const base::Observable<std::optional<VideoSync>>& videoSync() const { return videoSync_; }
  const base::Observable<std::optional<std::vector<MediaGap>>>& mediaGaps() const { return mediaGaps_; }
  const base::Observable<std::int64_t>& editVersion() const { return editVersion_; }
  const base::Observable<std::string>& title() const { return title_; }
  const base::Observable<base::Date>& createdAt() const { return createdAt_; }
  const base::Observable<bool>& isCompleted() const { return isCompleted_; }
  const base::Observable<std::optional<RecordingEnd>>& recordingEnd() const { return recordingEnd_; }
  const base::Observable<double>& duration() const { return duration_; }

  // The owner's setters. A value holding a number that is not finite is
  // refused: the property keeps its value.
  void setUsesMics(bool value) { usesMics_.set(value); }
  void setVideoOffset(std::optional<double> value);
  void setTimecode(std::optional<TimecodeClock> value);
  void setVideoTiles(std::optional<std::vector<VideoTile>> value);
  void setVideoSync(std::optional<VideoSync> value);
  void setMediaGaps(std::optional<std::vector<MediaGap>> value);
  // Marks the words whose speech point lies in one of `gaps` of `file` as
  // heard over audio that was not saved, and clears the mark elsewhere.
  void markWordsOverGaps(const std::vector<MediaGap>& gaps, const std::string& file);
  void setTitle(std::string value) { title_.set(std::move(value)); }
  void setCreatedAt(base::Date value);
  void setIsCompleted(bool value) { isCompleted_.set(value); }
  void setRecordingEnd(std::optional<RecordingEnd> value) { recordingEnd_.set(value); }
  void setDuration(double value);

  // ---- Intake and speaker attribution --------------------------------------

  void setVolatile(std::string text);
  // Clears the volatile text, then appends one word per item with the speaker
  // of the newest recent span holding its probe time, else the current (or
  // first, or a new) speaker. A start that is not finite takes the newest
  // word's start (0 without words); an end that is not finite takes the start.
  void appendFinal(const std::vector<FinalWord>& items);
  // Makes `speaker` current, remembers the span and gives it the words of the
  // last rehomingWindow seconds whose probe time it holds. A span with a
  // bound that is not finite is refused whole.
  void assignSpeaker(const base::Uuid& speaker, double from, double to);
  // The speaker bound to a live diarizer slot, bound on first use.
  base::Uuid speakerForDiarizerSlot(int slot);
  // The speaker of a microphone strip, made (named after the trimmed label)
  // and bound when missing.
  base::Uuid speakerForStrip(int strip, std::string_view label, std::optional<int> colorIndex);
  std::optional<base::Uuid> existingSpeakerForStrip(int strip) const;
  std::optional<int> stripForSpeaker(const base::Uuid& speaker) const;
  base::Uuid addSpeaker(std::optional<std::string> name, std::optional<int> colorIndex);
  base::Uuid newSpeaker() { return addSpeaker(std::nullopt, std::nullopt); }
  std::string speakerName(const base::Uuid& speaker) const;
  // Speakers with at least one word now, or with a name, in list order.
  std::vector<Speaker> activeSpeakers() const;
  std::vector<Line> lines() const { return core::lines(words_.get()); }

  // ---- Speaker edits --------------------------------------------------------

  // Trimmed name, or no name when absent or blank. Counted when the speaker exists.
  void rename(const base::Uuid& speaker, std::optional<std::string> name);
  // Counted when the speaker exists.
  void setColor(const base::Uuid& speaker, std::optional<int> colorIndex);
  // Gives the line's words (inside the transcript) to `speaker`. Always counted.
  void changeSpeaker(const Line& line, const base::Uuid& speaker);
  // Folds `gone` into `stays`: words, maps, spans and the current speaker move
  // over and `gone` leaves the speaker list. Counted unless the two are equal.
  void merge(const base::Uuid& gone, const base::Uuid& stays);

  // ---- Highlights, cuts, takes, notes, citations --------------------------

  void highlight(WordRange range, HighlightColor color);
  void clearHighlight(WordRange range);
  std::optional<HighlightColor> highlightColor(std::int64_t atWord) const;
  void markCut(WordRange range);
  void clearCut(WordRange range);
  bool isCut(std::int64_t index) const;
  // A time below 0, or not finite, is stored as 0.
  TakeMark addTake(TakeMark::Kind kind, double at);
  void removeTake(const base::Uuid& id);
  // An anchor time that is not finite is taken as the session's duration.
  Note addNote(std::string text, double anchorTime, std::optional<std::string> author,
               std::optional<base::Uuid> authorID, const base::Uuid& id);
  void editNote(const base::Uuid& id, std::string text);
  void setNoteContext(const base::Uuid& id, std::optional<WordRange> range);
  void deleteNote(const base::Uuid& id);
  void addCitation(Citation citation);
  void updateCitation(const Citation& citation);
  void deleteCitation(const base::Uuid& id);

  // ---- Speaker cleanup -----------------------------------------------------

  // Re-attributes every word by the offline diarization's spans and returns
  // the session as it was before, for undo through restore().
  SessionData applyCleanup(const std::vector<DiarizedSpan>& spans);

 private:
  struct Span {
    base::Uuid speaker;
    double start = 0;
    double end = 0;
  };

  void assignFields(const SessionData& data);
  // The words and what is marked on them: speakers, highlights, notes, cuts
  // and takes.
  void assignTranscript(const SessionData& data);
  void bumpEditVersion();
  // Records a change of the word list from index `from` on (see wordsMark).
  void wordsChanged(std::size_t from);
  // Records a change of one note (none: of the whole list; see notesMark).
  void notesChanged(std::optional<base::Uuid> id, bool removed = false);
  void rebuildSpeakersWithWords();
  base::Uuid currentOrNewSpeaker();
  void markSpoke(const base::Uuid& speaker);
  // lo...hi clamped to the words, or none when empty.
  std::optional<WordRange> clamp(WordRange range) const;
  template <class Mark>
  static std::vector<Mark> withoutRange(const std::vector<Mark>& marks, std::int64_t lo, std::int64_t hi);

  base::Observable<std::vector<Word>> words_;
  base::Observable<std::vector<Speaker>> speakers_;
  base::Observable<std::string> volatileText_;
  base::Observable<std::optional<base::Uuid>> currentSpeakerID_;
  base::Observable<std::vector<Highlight>> highlights_;
  base::Observable<std::vector<Note>> notes_;
  base::Observable<std::vector<CutMark>> cuts_;
  base::Observable<std::vector<TakeMark>> takes_;
  base::Observable<std::vector<Citation>> citations_;
  base::Observable<bool> usesMics_{false};
  base::Observable<std::optional<double>> videoOffset_;
  base::Observable<std::optional<TimecodeClock>> timecode_;
  base::Observable<std::optional<std::vector<VideoTile>>> videoTiles_;
  base::Observable<std::optional<VideoSync>> videoSync_;
  base::Observable<std::optional<std::vector<MediaGap>>> mediaGaps_;
  base::Observable<std::int64_t> editVersion_{0};
  base::Observable<std::string> title_;
  base::Observable<base::Date> createdAt_;
  base::Observable<bool> isCompleted_{false};
  base::Observable<std::optional<RecordingEnd>> recordingEnd_;
  base::Observable<double> duration_{0};

  // The latest changes of the word list, by change number modulo its size.
  struct WordsChange {
    std::uint64_t number = 0;
    std::size_t from = 0;
  };
  static constexpr std::size_t kWordsChangesKept = 64;
  const std::uint64_t serial_;
  std::uint64_t wordChanges_ = 0;
  std::array<WordsChange, kWordsChangesKept> recentWordsChanges_{};
  // The latest changes of the note list, likewise.
  struct NoteChange {
    std::uint64_t number = 0;
    std::optional<base::Uuid> id;  // none: the whole list
    bool removed = false;
  };
  static constexpr std::size_t kNoteChangesKept = 512;
  std::uint64_t noteChanges_ = 0;
  std::array<NoteChange, kNoteChangesKept> recentNoteChanges_{};

  // Live speaker attribution; never saved and never seen outside.
  std::map<int, base::Uuid> slotSpeakers_;
  std::map<int, base::Uuid> stripSpeakers_;
  std::set<base::Uuid> speakersWithWords_;
  std::vector<Span> recentSpans_;
};

}  // namespace corvel::core
