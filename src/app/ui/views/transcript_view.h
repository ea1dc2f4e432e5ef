// The transcript pane: the current session's transcript as the transcript
// renderer lays it out (one paragraph per run of one speaker, each opened by
// a coloured speaker tag, with time markers, take tags and the volatile text
// at the end), with note highlights, dimmed retakes, struck-through cuts,
// search matches and the playing word drawn on top; it follows the live end
// while the user does, opens a finished session at its playhead (not at its
// end), and scrolls to words on request.
//
// Positions: the renderer counts in UTF-16 units and so does the text
// document (a paragraph break is one unit, as the renderer's newline), so a
// rendered range is a document range as it stands.
//
// Updates: the whole text is rendered again only when the session object,
// its edit version, the speakers' names or colours, or the notes' anchors
// change. New final words and volatile text go through the renderer's
// incremental update, and of its replacement tail only the part that really
// differs from what the document holds is edited, so a word spoken into a
// long paragraph costs that word's layout, not the paragraph's.
//
// Interaction (recording machine): selecting words sets the model's word
// selection, a click on a word seeks playback, a click on a speaker tag
// renames the speaker, and the context menu cuts, keeps, marks takes, sets
// note highlights and moves or merges speakers. A viewer can only click and
// drag to seek.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QTextEdit>

#include "src/app/ui/views/views_model.h"
#include "src/base/observable.h"
#include "src/core/export/transcript_renderer.h"
#include "src/core/session/session.h"

class QMenu;

namespace corvel::ui {

class TranscriptView final : public QTextEdit {
 public:
  // The summary of the session at the last applied update.
  struct State {
    const void* sessionID = nullptr;
    std::size_t wordCount = 0;
    std::string volatileText;
    std::int64_t editVersion = 0;
    std::vector<std::string> speakerSignature;
    std::vector<std::optional<std::int64_t>> noteAnchors;
    friend bool operator==(const State&, const State&) = default;
  };

  // Character-format properties of our own that carry the drawing done over
  // the text: the capsule behind a tag, the slate of take tags, the strike of cuts.
  static constexpr int tagFill = 0x100100;   // "CorvelTag"
  static constexpr int tagSlate = 0x100101;  // "CorvelTagSlate"
  static constexpr int cutStrike = 0x100102;

  TranscriptView(ViewsModel& model, bool reduceMotion, QWidget* parent = nullptr);
  ~TranscriptView() override;

  // Brings the text and the overlays up to date with the model now (the
  // view does it by itself on the next turn of the event loop after a change).
  void refresh();

  // The host's follow-live flag: setting it true jumps to the live end;
  // the view reports its own changes through onFollowLiveChanged.
  void setFollowingLive(bool value);
  bool followLive() const { return followLive_; }
  std::function<void(bool)> onFollowLiveChanged;

  const core::RenderedTranscript& rendered() const { return rendered_; }
  // The text range of a run of words; none when it reaches past the rendered words.
  std::optional<core::TextRange> range(base::IndexRange words) const;
  // The character under a point of the viewport; none beyond the final text.
  std::optional<std::int64_t> characterIndex(QPoint viewportPoint) const;
  // Where a text position is drawn, in viewport coordinates (for tests and the pop-in).
  QRect rectFor(core::TextRange range) const;
  // The context menu for a point of the viewport (none on a viewer); owned by the caller.
  QMenu* menuAt(QPoint viewportPoint);
  // How many times the text was rendered whole, and edited in part.
  int fullRenders() const { return fullRenders_; }
  int partialEdits() const { return partialEdits_; }
  const std::set<std::int64_t>& poppingLines() const { return poppingLines_; }
  // Replaces the rename dialog (tests): given the speaker, returns the typed name or none for Cancel.
  std::function<std::optional<std::string>(const std::optional<core::Speaker>&)> renamePrompt;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct TagStyle {
    QColor fill;
    QColor text;
    std::optional<QColor> slate;
    double leadingGap = 7;
    bool hidden = false;
  };

  void scheduleRefresh();
  // What the renderer and the styling read of the session, kept in step with
  // it: only the words that changed since the last update are copied.
  const core::SessionData& sessionData(const core::Session& session);
  void bindSession();
  State currentState() const;
  void updateTo(const State& next);
  void style(std::int64_t from, const core::SessionData& data);
  void styleTag(core::TextRange range, const TagStyle& tag);
  TagStyle speakerTagStyle(const base::Uuid& speakerID, bool hidden) const;
  void applyOverlays(const std::vector<base::IndexRange>& search, int current, std::optional<std::int64_t> playWord,
                     bool playing);
  std::optional<std::int64_t> playingWord() const;
  void jumpToLive();
  void reveal(std::int64_t word);
  void boundsChanged();
  void setFollow(bool value);
  void scrollToRange(core::TextRange range);
  void scrollToEnd();
  // The top of the text, or the playhead's word in view when it has one.
  void scrollToPlayhead();
  void paintTags(QPainter& painter, bool strikes);

  // Interaction.
  void selectionChangedByUser();
  void clicked(QPoint viewportPoint);
  void seekToWordAt(std::int64_t character);
  void promptRename(const base::Uuid& speaker);
  std::optional<std::int64_t> labelAt(std::int64_t character) const;

  // Pop-in of new speaker tags.
  void popIn(const std::vector<core::RenderedTranscript::Label>& labels);
  void landPop(std::int64_t lineIndex);

  ViewsModel& model_;
  bool reduceMotion_;
  core::RenderedTranscript rendered_;
  std::optional<State> state_;
  // The session the text shows.
  std::weak_ptr<core::Session> shownSession_;
  core::SessionData data_;
  std::optional<core::Session::WordsMark> dataMark_;
  bool followLive_ = true;
  bool followBinding_ = true;
  bool applyingUpdate_ = false;
  std::set<std::int64_t> poppingLines_;
  std::vector<std::int64_t> overlaySignature_;
  std::optional<std::int64_t> lastPlayWord_;
  std::optional<base::Uuid> lastScrollToken_;
  std::optional<core::TextRange> findIndicator_;
  bool refreshPending_ = false;
  int fullRenders_ = 0;
  int partialEdits_ = 0;
  std::vector<base::Subscription> subs_;
  std::vector<base::Subscription> sessionSubs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvel::ui
