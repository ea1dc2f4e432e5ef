/*
 * Shows a session's transcript in a read-only text edit and edits the document as little as it can
 * when the session changes. Model and session changes are gathered into one refresh(), where
 * updateTo() brings text and formats up to date and applyOverlays() then lays search hits, the
 * playing word and the find indicator over them. The document holds the text of rendered_ followed
 * by an optional volatile tail, and the ranges in rendered_ turn word indices into document
 * positions for styling, overlays and scrolling. While applyingUpdate_ is set, scroll bar changes
 * are not taken for the user's scrolling.
 */
#include "src/app/ui/views/transcript_view.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "src/app/ui/theme.h"
#include "src/app/ui/views/view_symbols.h"
#include "src/core/export/speaker_colors.h"
#include "src/core/session/session.h"
#include "src/core/session/transcript_queries.h"

namespace corvel::ui {
namespace {

QFont textFont() { return Theme::font(13); }
QFont italicFont() {
  QFont f = textFont();
  f.setItalic(true);
  return f;
}
QFont tagFont() { return Theme::font(9.5, QFont::Bold); }
QFont markerFont() { return Theme::font(11, QFont::DemiBold); }

// Baseline offsets are given in points; the document takes a share of the font's height.
double baselinePercent(const QFont& font, double points) {
  const double height = QFontMetricsF(font).height();
  // With a font height of 16, an offset of 1 point becomes 6.25 percent. A font without height
  // gets no offset rather than a division by zero.
  return height > 0 ? points / height * 100 : 0;
}

QTextCharFormat baseFormat() {
  QTextCharFormat f;
  f.setFont(textFont());
  f.setForeground(Theme::color(ThemeColor::ink));
  return f;
}

QTextCharFormat volatileFormat() {
  QTextCharFormat f;
  f.setFont(textFont());
  f.setForeground(Theme::color(ThemeColor::sage));
  return f;
}

QTextBlockFormat paragraphFormat() {
  QTextBlockFormat f;
  f.setBottomMargin(13);
  f.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
  return f;
}

QColor swatchColor(std::uint32_t rgb) { return Theme::rgb(rgb); }

// Selects the half-open range from..to. Positions count UTF-16 units, as the renderer's text does.
void selectRange(QTextCursor& cursor, std::int64_t from, std::int64_t to) {
  cursor.setPosition(static_cast<int>(from));
  cursor.setPosition(static_cast<int>(to), QTextCursor::KeepAnchor);
}

// characterCount() includes the final paragraph separator, so an empty document counts 1 and has
// length 0 here.
std::int64_t documentLength(const QTextDocument& doc) { return doc.characterCount() - 1; }

// The document's unit at a position as the renderer writes it (a paragraph
// break is its newline).
char16_t shownUnit(const QTextDocument& doc, std::int64_t at) {
  // Qt stores a paragraph break as U+2029. Without this mapping, the comparison in updateTo()
  // would stop at the first line break.
  const QChar c = doc.characterAt(static_cast<int>(at));
  return c == QChar::ParagraphSeparator ? u'\n' : c.unicode();
}

}  // namespace

TranscriptView::TranscriptView(ViewsModel& model, bool reduceMotion, QWidget* parent)
    : QTextEdit(parent), model_(model), reduceMotion_(reduceMotion) {
  setAccessibleName("Transcript");
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTextInteractionFlags(model_.role() == Role::viewer ? Qt::NoTextInteraction : Qt::TextSelectableByMouse);
  viewport()->setAutoFillBackground(false);
  viewport()->setMouseTracking(true);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  QTextDocument* doc = document();
  doc->setUndoRedoEnabled(false);
  doc->setDocumentMargin(0);
  QTextFrameFormat frame = doc->rootFrame()->frameFormat();
  // The side spacing sits in the root frame, since the document's own margin is zero. The bottom
  // margin leaves 24 more than the top.
  frame.setLeftMargin(32);
  frame.setRightMargin(32);
  frame.setTopMargin(12);
  frame.setBottomMargin(12 + 24);
  doc->rootFrame()->setFrameFormat(frame);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  setPalette(pal);
  changeEvent(nullptr);

  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { boundsChanged(); });
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { boundsChanged(); });
  connect(this, &QTextEdit::selectionChanged, this, [this] { selectionChangedByUser(); });

  const auto later = [this] { scheduleRefresh(); };
  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  subs_.push_back(model_.searchResults().subscribe(later));
  subs_.push_back(model_.searchIndex().subscribe(later));
  subs_.push_back(model_.phase().subscribe(later));
  subs_.push_back(model_.playhead().subscribe(later));
  subs_.push_back(model_.isPlaying().subscribe(later));
  subs_.push_back(model_.scrollRequest().subscribe(later));
  subs_.push_back(Theme::appearance().subscribe([this] {
    // Colours live in the text's formats: render anew in the new appearance.
    state_.reset();
    changeEvent(nullptr);
    scheduleRefresh();
  }));
  bindSession();
}

TranscriptView::~TranscriptView() { *alive_ = false; }

// Also called directly with a null event, from the constructor and on a change of appearance, to
// set the highlight colours without a Qt event.
void TranscriptView::changeEvent(QEvent* event) {
  if (event != nullptr) QTextEdit::changeEvent(event);
  if (event == nullptr || event->type() == QEvent::PaletteChange) {
    QPalette pal = palette();
    const QColor highlight = Theme::color(ThemeColor::gold, 0.3);
    // setPalette() itself raises a PaletteChange that comes back here. The comparison ends that
    // recursion, as the second pass finds the colour already set.
    if (pal.color(QPalette::Highlight) != highlight) {
      pal.setColor(QPalette::Highlight, highlight);
      pal.setColor(QPalette::HighlightedText, Theme::color(ThemeColor::ink));
      pal.setColor(QPalette::Base, Qt::transparent);
      setPalette(pal);
    }
  }
}

void TranscriptView::bindSession() {
  // The previous session's subscriptions go first, so the list holds only those of the session now
  // bound.
  sessionSubs_.clear();
  if (auto session = model_.session().get()) {
    const auto later = [this] { scheduleRefresh(); };
    sessionSubs_.push_back(session->words().subscribe(later));
    sessionSubs_.push_back(session->volatileText().subscribe(later));
    sessionSubs_.push_back(session->editVersion().subscribe(later));
    sessionSubs_.push_back(session->speakers().subscribe(later));
    sessionSubs_.push_back(session->notes().subscribe(later));
  }
  scheduleRefresh();
}

// Collects a burst of changes into one refresh on the next turn of the event loop. A direct
// refresh() in between clears the flag, and the timer then finds nothing to do. The timer has this
// view as its context, so it does not fire after the view is destroyed.
void TranscriptView::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (refreshPending_) refresh();
  });
}

// Brings the cached copy in data_ up to date and returns a reference to it. Words are copied from
// the first changed one on, which keeps a long recording from being copied whole for each new
// word. The other lists are copied in full.
const core::SessionData& TranscriptView::sessionData(const core::Session& session) {
  // Without a mark the whole list counts as changed from word 0. updateTo() drops the mark when
  // another session is shown.
  const auto changed = dataMark_ ? session.wordsChangedSince(*dataMark_) : std::optional<std::size_t>(0);
  if (changed) {
    const auto& words = session.words().get();
    // The start is held within both lists, so neither the resize nor the iterator runs past an
    // end. With 100 cached words, a change at 97 and 105 words now, 97 are kept and 8 appended.
    const std::size_t from = std::min({*changed, data_.words.size(), words.size()});
    data_.words.resize(from);
    data_.words.insert(data_.words.end(), words.begin() + static_cast<std::ptrdiff_t>(from), words.end());
  }
  dataMark_ = session.wordsMark();
  data_.speakers = session.speakers().get();
  data_.notes = session.notes().get();
  data_.cuts = session.cuts().get();
  data_.takes = session.takes().get();
  return data_;
}

// A small snapshot that updateTo() compares with the last one applied. A value that should cause a
// render on its own has to be part of it, because equal states return early.
TranscriptView::State TranscriptView::currentState() const {
  State s;
  const auto session = model_.session().get();
  if (!session) return s;
  s.sessionID = session.get();
  s.wordCount = session->words().get().size();
  s.volatileText = session->volatileText().get();
  s.editVersion = session->editVersion().get();
  for (const core::Speaker& speaker : session->speakers().get()) {
    // A speaker without a colour index is written as -1, so giving or removing a colour changes
    // the signature just as a new name does.
    s.speakerSignature.push_back(speaker.displayName() + "|" + std::to_string(speaker.colorIndex.value_or(-1)));
  }
  for (const core::Note& note : session->notes().get()) s.noteAnchors.push_back(note.anchorWord);
  return s;
}

void TranscriptView::refresh() {
  // Cleared before the work starts, so a change arriving during the refresh can schedule another
  // one.
  refreshPending_ = false;
  updateTo(currentState());
  const int index = model_.searchIndex().get();
  // The overlays follow the text update because they look up word ranges in rendered_, which must
  // match the document by then.
  applyOverlays(model_.searchResults().get(), index, playingWord(), model_.isPlaying().get());
  if (followBinding_ && !followLive_) jumpToLive();
  if (const auto& request = model_.scrollRequest().get(); request && request->token != lastScrollToken_) {
    // Noted before reveal() is called, because reveal() runs refresh() again. With the old token
    // still in place, the same request would be answered without end.
    lastScrollToken_ = request->token;
    reveal(request->word);
  }
}

// Finds the last word that has started by the playhead, so a word stays current through the pause
// after it. With starts at 0.0, 0.4 and 0.9 and the playhead at 0.5, the search stops at index 2
// and word 1 is returned. Before the first word there is none. The words must be sorted by start
// time.
std::optional<std::int64_t> TranscriptView::playingWord() const {
  if (!playbackAvailable(model_)) return std::nullopt;
  const auto session = model_.session().get();
  if (!session) return std::nullopt;
  const auto& words = session->words().get();
  const double playhead = model_.playhead().get();
  const auto later = std::upper_bound(words.begin(), words.end(), playhead,
                                      [](double t, const core::Word& w) { return t < w.start; });
  if (later == words.begin()) return std::nullopt;
  return static_cast<std::int64_t>(later - words.begin()) - 1;
}

// Turns the document from the last applied state into the next one. The old volatile tail is
// removed, the text is rendered anew or extended at its end, the new tail is added, and the scroll
// position is settled last.
void TranscriptView::updateTo(const State& next) {
  if (state_ && *state_ == next) return;
  const auto session = model_.session().get();
  // Held weakly, so a new session made where a dropped one lay is still another.
  const bool anotherSession = shownSession_.expired() || shownSession_.lock() != session;
  shownSession_ = session;
  // A mark of the words belongs to the session it was taken of.
  if (anotherSession) dataMark_.reset();
  QTextDocument* doc = document();
  static const core::SessionData none;
  const core::SessionData& data = session ? sessionData(*session) : none;
  // Edits, notes and speakers can change text or formats anywhere, so they need a full render, as
  // does a state_ reset on a change of appearance. Otherwise only the end of the text is touched.
  const bool full = !state_ || anotherSession || state_->sessionID != next.sessionID ||
                    state_->editVersion != next.editVersion ||
                    state_->noteAnchors != next.noteAnchors || state_->speakerSignature != next.speakerSignature;
  // The wish to follow and the line count are read before the edits, as both are needed afterwards
  // to tell what was there before.
  const bool wasFollowing = followLive_;
  const std::size_t linesBefore = rendered_.lines.size();
  // Editing moves the scroll bar's range and value. The flag keeps boundsChanged() from reading
  // that as the user leaving or reaching the end.
  applyingUpdate_ = true;
  QTextCursor cursor(doc);
  cursor.beginEditBlock();

  // The old volatile tail goes first.
  const std::int64_t renderedLength = rendered_.length();
  if (documentLength(*doc) > renderedLength) {
    // Everything past the rendered length is volatile text. It has to go before new words are
    // added, since they belong where it stood and the renderer's positions do not count it.
    selectRange(cursor, renderedLength, documentLength(*doc));
    cursor.removeSelectedText();
  }

  if (full) {
    ++fullRenders_;
    rendered_ = core::TranscriptRenderer::render(data);
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(paragraphFormat());
    cursor.setCharFormat(baseFormat());
    cursor.insertText(QString::fromUtf16(rendered_.text.data(), static_cast<qsizetype>(rendered_.text.size())),
                      baseFormat());
    style(0, data);
  } else {
    // The length is read first because appendDelta() is given rendered_ by move. Both branches
    // below must then put delta.updated back, or the word ranges would be lost.
    const std::int64_t oldLength = rendered_.length();
    auto delta = core::TranscriptRenderer::appendDelta(std::move(rendered_), data);
    if (delta.replaceFrom < oldLength || !delta.text.empty()) {
      // Of the renderer's tail, only what differs from the text shown is edited.
      std::int64_t same = 0;
      const std::int64_t oldTail = oldLength - delta.replaceFrom;
      const std::int64_t newTail = static_cast<std::int64_t>(delta.text.size());
      // Counts how much of the replaced tail is already on screen. If "so we" is shown from
      // position 100 and the new tail is "so well", five units match, nothing is removed and only
      // "ll" is inserted at 105.
      while (same < oldTail && same < newTail &&
             shownUnit(*doc, delta.replaceFrom + same) == delta.text[static_cast<std::size_t>(same)]) {
        ++same;
      }
      std::int64_t from = delta.replaceFrom + same;
      // Never between the two halves of a surrogate pair.
      if (same > 0 && QChar::isHighSurrogate(shownUnit(*doc, from - 1))) --from;
      // The same point counted within the new tail. It is one less than the matching length when
      // the start was moved back over a high surrogate.
      const std::int64_t inNew = from - delta.replaceFrom;
      if (from < oldLength) {
        selectRange(cursor, from, oldLength);
        cursor.removeSelectedText();
      }
      cursor.setPosition(static_cast<int>(from));
      if (inNew < newTail) {
        cursor.insertText(QString::fromUtf16(delta.text.data() + inNew, static_cast<qsizetype>(newTail - inNew)),
                          baseFormat());
      }
      rendered_ = std::move(delta.updated);
      ++partialEdits_;
      // Text before this point was not edited and keeps the formats it has, so styling starts
      // here.
      style(from, data);
    } else {
      rendered_ = std::move(delta.updated);
    }
  }

  if (!next.volatileText.empty()) {
    cursor.movePosition(QTextCursor::End);
    // A space parts the tail from the words before it, unless there are none. The tail never
    // enters rendered_, which is how the next update can tell it apart.
    const QString tail = QString::fromStdString((rendered_.text.empty() ? "" : " ") + next.volatileText);
    cursor.insertText(tail, volatileFormat());
  }
  cursor.endEditBlock();
  state_ = next;
  // The signature holds word indices, not text positions, so it could look unchanged after an edit
  // that moved the words. Clearing it makes the overlays be built again.
  overlaySignature_.clear();
  if (anotherSession && model_.phase().get() == PhaseKind::stopped) {
    // A finished session opened for review starts where it will play from,
    // not at its end.
    scrollToPlayhead();
  } else if (anotherSession) {
    // A transcript being made (a new recording) is followed from its start,
    // whatever was read before it.
    jumpToLive();
  } else if (wasFollowing) {
    scrollToEnd();
  }
  // Only labels on lines added by an incremental update during recording count as fresh. With 4
  // lines before, these are the labels with a line index of 4 or more. A full render passes none,
  // so old labels are not handed over again.
  if (!full && model_.phase().get() == PhaseKind::recording) {
    std::vector<core::RenderedTranscript::Label> fresh;
    for (const auto& label : rendered_.labels) {
      if (label.lineIndex >= static_cast<std::int64_t>(linesBefore)) fresh.push_back(label);
    }
    popIn(fresh);
  }
  applyingUpdate_ = false;
}

// Turns an inclusive range of word indices into one text range that also covers what lies between
// the words. Words at 10..14 and 15..20 give location 10 and length 10. Indices outside the
// rendered words, or a reversed range, give nothing.
std::optional<core::TextRange> TranscriptView::range(base::IndexRange words) const {
  if (words.upper >= static_cast<std::int64_t>(rendered_.wordRanges.size()) || words.lower < 0 ||
      words.lower > words.upper) {
    return std::nullopt;
  }
  const auto& lo = rendered_.wordRanges[static_cast<std::size_t>(words.lower)];
  const auto& hi = rendered_.wordRanges[static_cast<std::size_t>(words.upper)];
  return core::TextRange{lo.location, hi.end() - lo.location};
}

// Formats the text from the given position to the end. The order of the steps matters: merged
// formats add to what is there and the later one wins where both set the same property, while
// styleTag() replaces the format altogether.
void TranscriptView::style(std::int64_t from, const core::SessionData& data) {
  QTextCursor cursor(document());
  const auto wordSpan = [&](base::IndexRange words) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    const auto r = range(words);
    if (!r || r->end() <= from) return std::nullopt;
    // A range that begins in the untouched part is cut to the restyled one: 90..110 with a start
    // of 100 becomes 100..110.
    return std::make_pair(std::max(r->location, from), r->end());
  };
  // Note contexts.
  for (const auto& words : core::noteContextRanges(data.notes, data.words, 2)) {
    if (const auto span = wordSpan(words)) {
      // Sets background and font but no text colour, so the fainter colours merged below can still
      // apply to the same words.
      QTextCharFormat f;
      f.setBackground(Theme::color(ThemeColor::noteHighlight));
      f.setFont(italicFont());
      selectRange(cursor, span->first, span->second);
      cursor.mergeCharFormat(f);
    }
  }
  // Retakes.
  for (const auto& words : core::dimmedWordRanges(data.takes, data.words)) {
    if (const auto span = wordSpan(words)) {
      QTextCharFormat f;
      f.setForeground(Theme::color(ThemeColor::ink, 0.5));
      selectRange(cursor, span->first, span->second);
      cursor.mergeCharFormat(f);
    }
  }
  // Words heard over audio that never reached the files: faint, with a
  // dotted underline, as there is no sound behind them.
  for (std::size_t i = 0; i < data.words.size(); ++i) {
    // Runs after the retakes, so a word that is both dimmed and unsaved ends up with the colour
    // set here.
    if (!data.words[i].overUnsavedAudio) continue;
    const auto at = static_cast<std::int64_t>(i);
    if (const auto span = wordSpan(base::IndexRange{at, at})) {
      QTextCharFormat f;
      f.setForeground(Theme::color(ThemeColor::ink, 0.45));
      f.setUnderlineStyle(QTextCharFormat::DotLine);
      f.setUnderlineColor(Theme::color(ThemeColor::red));
      f.setToolTip(QStringLiteral("Its audio was not saved: the disk could not take it."));
      selectRange(cursor, span->first, span->second);
      cursor.mergeCharFormat(f);
    }
  }
  // Speaker tags: only those that start in the restyled part.
  auto label = std::partition_point(rendered_.labels.begin(), rendered_.labels.end(),
                                    [&](const auto& l) { return l.range.location < from; });
  // The binary search needs the labels in text order. Tags are styled after the word formats,
  // whose spans can run across a tag between two lines, so the tag's own look prevails.
  for (; label != rendered_.labels.end(); ++label) {
    styleTag(label->range, speakerTagStyle(label->speakerID, poppingLines_.count(label->lineIndex) > 0));
  }
  // Time markers.
  auto marker = std::partition_point(rendered_.markers.begin(), rendered_.markers.end(),
                                     [&](const auto& m) { return m.location < from; });
  for (; marker != rendered_.markers.end(); ++marker) {
    QTextCharFormat f;
    f.setFont(markerFont());
    f.setForeground(Theme::color(ThemeColor::goldText));
    // A positive offset raises the text, here by one point.
    f.setBaselineOffset(baselinePercent(markerFont(), 1));
    selectRange(cursor, marker->location, marker->end());
    cursor.mergeCharFormat(f);
  }
  // Cuts: struck through in red, drawn over the text.
  for (const core::CutMark& cut : data.cuts) {
    if (const auto span = wordSpan(cut.words)) {
      QTextCharFormat f;
      // A property of this view that Qt does not draw itself. paintTags() looks for it and paints
      // the strike.
      f.setProperty(cutStrike, Theme::color(ThemeColor::red));
      selectRange(cursor, span->first, span->second);
      cursor.mergeCharFormat(f);
    }
  }
  // Take tags.
  auto take = std::partition_point(rendered_.takes.begin(), rendered_.takes.end(),
                                   [&](const auto& t) { return t.range.location < from; });
  // Take tags come after the cuts, so a strike merged across one is dropped again when its format
  // is replaced.
  for (; take != rendered_.takes.end(); ++take) {
    TagStyle tag;
    tag.fill = Theme::color(take->kind == core::TakeMark::Kind::stop ? ThemeColor::red : ThemeColor::green);
    tag.text = Qt::white;
    tag.slate = QColor(Qt::white);
    // Must agree with the 22 that paintTags() lets a capsule with a slate reach out to the left.
    // Speaker tags use 7 in both places.
    tag.leadingGap = 22;
    styleTag(take->range, tag);
  }
}

TranscriptView::TagStyle TranscriptView::speakerTagStyle(const base::Uuid& speakerID, bool hidden) const {
  core::Speaker speaker;
  speaker.id = base::Uuid::random();
  speaker.number = 0;
  if (const auto session = model_.session().get()) {
    for (const core::Speaker& s : session->speakers().get()) {
      if (s.id == speakerID) {
        speaker = s;
        break;
      }
    }
  }
  const auto& swatch = core::SpeakerColors::swatch(speaker);
  TagStyle tag;
  tag.fill = swatchColor(swatch.fill);
  tag.text = swatchColor(swatch.text);
  tag.leadingGap = 7;
  tag.hidden = hidden;
  return tag;
}

void TranscriptView::styleTag(core::TextRange range, const TagStyle& tag) {
  QTextDocument* doc = document();
  // An empty range, or one that ends past the document, is left alone, as the cursor could not
  // select it.
  if (range.length <= 0 || range.end() > documentLength(*doc)) return;
  QTextCursor cursor(doc);
  QTextCharFormat f = baseFormat();
  f.setFont(tagFont());
  f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
  f.setFontLetterSpacing(0.8);
  f.setBaselineOffset(baselinePercent(tagFont(), 1.5));
  // A hidden tag keeps its font and spacing and loses only its colours, so the line does not shift
  // when the tag is shown.
  f.setForeground(tag.hidden ? QColor(Qt::transparent) : tag.text);
  if (!tag.hidden) f.setProperty(tagFill, tag.fill);
  if (tag.slate) f.setProperty(tagSlate, *tag.slate);
  selectRange(cursor, range.location, range.end());
  cursor.setCharFormat(f);
  // The gap after the capsule.
  QTextCharFormat last;
  last.setFontLetterSpacingType(QFont::AbsoluteSpacing);
  // Letter spacing is added after the last letter, which pushes the following text away by 16. The
  // capsule's right end takes 7 of that, which leaves a gap of 9.
  last.setFontLetterSpacing(16);
  selectRange(cursor, range.end() - 1, range.end());
  cursor.mergeCharFormat(last);
  // Room for the capsule's left end (and a take's slate) in the space before it.
  if (range.location > 0 && doc->characterAt(static_cast<int>(range.location - 1)) == QChar(' ')) {
    QTextCharFormat gap;
    gap.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    gap.setFontLetterSpacing(tag.leadingGap);
    selectRange(cursor, range.location - 1, range.location);
    cursor.mergeCharFormat(gap);
  }
}

// Builds the highlights as extra selections, which leave the document's own formats alone and can
// change without a render.
void TranscriptView::applyOverlays(const std::vector<base::IndexRange>& search, int current,
                                   std::optional<std::int64_t> playWord, bool playing) {
  // Everything the selections depend on is gathered into a list of numbers, with -1 for no playing
  // word or indicator. The playhead moves far more often than the word under it, and an equal list
  // ends the call early.
  std::vector<std::int64_t> signature;
  signature.reserve(search.size() * 2 + 4);
  for (const auto& r : search) {
    signature.push_back(r.lower);
    signature.push_back(r.upper);
  }
  signature.push_back(current);
  signature.push_back(playWord.value_or(-1));
  signature.push_back(documentLength(*document()));
  signature.push_back(findIndicator_ ? findIndicator_->location : -1);
  if (signature == overlaySignature_) return;
  overlaySignature_ = std::move(signature);

  QList<QTextEdit::ExtraSelection> selections;
  for (std::size_t i = 0; i < search.size(); ++i) {
    const auto r = range(search[i]);
    // A hit whose words are not in the rendered text is skipped, but the index still counts it, so
    // the current hit stays the right one.
    if (!r) continue;
    QTextEdit::ExtraSelection s;
    s.cursor = QTextCursor(document());
    selectRange(s.cursor, r->location, r->end());
    s.format.setBackground(static_cast<int>(i) == current ? Theme::color(ThemeColor::gold)
                                                          : Theme::color(ThemeColor::gold, 0.3));
    selections.append(s);
  }
  if (playWord) {
    if (const auto r = range({*playWord, *playWord})) {
      QTextEdit::ExtraSelection s;
      s.cursor = QTextCursor(document());
      selectRange(s.cursor, r->location, r->end());
      s.format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
      s.format.setUnderlineColor(Theme::color(ThemeColor::deepSage));
      selections.append(s);
      // Scrolls only when playback reaches another word, so the user can look elsewhere in the
      // meantime without being pulled back at each tick.
      if (playing && lastPlayWord_ != playWord) scrollToRange(*r);
    }
  }
  // The end is checked again because the text may have become shorter since the word was revealed.
  if (findIndicator_ && findIndicator_->end() <= documentLength(*document())) {
    QTextEdit::ExtraSelection s;
    s.cursor = QTextCursor(document());
    selectRange(s.cursor, findIndicator_->location, findIndicator_->end());
    s.format.setBackground(Theme::color(ThemeColor::gold));
    selections.append(s);
  }
  lastPlayWord_ = playWord;
  setExtraSelections(selections);
}

// Takes the setting from outside. followBinding_ is stored first, so the setFollow() inside
// jumpToLive() sees no difference and does not report the caller's own change back.
void TranscriptView::setFollowingLive(bool value) {
  followBinding_ = value;
  if (value && !followLive_) jumpToLive();
}

// Records what the view itself found or decided, and calls onFollowLiveChanged only when that
// differs from the last known setting.
void TranscriptView::setFollow(bool value) {
  followLive_ = value;
  if (followBinding_ != value) {
    followBinding_ = value;
    if (onFollowLiveChanged) onFollowLiveChanged(value);
  }
}

void TranscriptView::boundsChanged() {
  // Past this check the scroll position decides: with a maximum of 1000, a value of 960 follows
  // and 959 does not.
  if (applyingUpdate_) return;
  const QScrollBar* bar = verticalScrollBar();
  // Within 40 points of the end counts as following.
  setFollow(bar->value() >= bar->maximum() - 40);
}

void TranscriptView::jumpToLive() {
  setFollow(true);
  scrollToEnd();
}

void TranscriptView::scrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

void TranscriptView::scrollToPlayhead() {
  QScrollBar* bar = verticalScrollBar();
  // Starts from the top, so the view stays there if no word has begun by the playhead.
  bar->setValue(0);
  const auto session = model_.session().get();
  if (session) {
    const auto& words = session->words().get();
    const auto later = std::upper_bound(words.begin(), words.end(), model_.playhead().get(),
                                        [](double t, const core::Word& w) { return t < w.start; });
    const auto word = static_cast<std::size_t>(later - words.begin());
    // The search result is the number of words already begun, so the last of them is one lower.
    // The upper bound keeps the lookup within the rendered words.
    if (word > 0 && word <= rendered_.wordRanges.size()) scrollToRange(rendered_.wordRanges[word - 1]);
  }
  // Following the live end only where the playhead's word lies at it.
  setFollow(bar->value() >= bar->maximum() - 40);
}

void TranscriptView::reveal(std::int64_t word) {
  if (word < 0 || word >= static_cast<std::int64_t>(rendered_.wordRanges.size())) return;
  // Clears both follow flags before scrolling. Otherwise the refresh() below, or the next words,
  // would take the view back to the end.
  setFollow(false);
  const core::TextRange r = rendered_.wordRanges[static_cast<std::size_t>(word)];
  scrollToRange(r);
  // The brief find indicator on the word.
  findIndicator_ = r;
  overlaySignature_.clear();
  refresh();
  QTimer::singleShot(900, this, [this, r] {
    // The range is compared so that the timer of an earlier reveal does not remove the indicator
    // from a different word revealed since.
    if (findIndicator_ == r) {
      findIndicator_.reset();
      overlaySignature_.clear();
      scheduleRefresh();
    }
  });
}

// Gives the range's place in viewport coordinates. A range on one line spans from its start to its
// end; one that wraps is represented by the cursor rectangle at its start.
QRect TranscriptView::rectFor(core::TextRange range) const {
  QTextCursor c(document());
  c.setPosition(static_cast<int>(range.location));
  QRect r = cursorRect(c);
  c.setPosition(static_cast<int>(range.end()));
  const QRect e = cursorRect(c);
  // Right-to-left words end left of where they start.
  if (e.top() == r.top()) return QRect(QPoint(std::min(r.left(), e.left()), r.top()), QPoint(std::max(r.left(), e.left()), r.bottom()));
  return r;
}

void TranscriptView::scrollToRange(core::TextRange range) {
  // The old value is put back at the end, because updateTo() may be the caller and still needs the
  // flag set.
  const bool was = applyingUpdate_;
  applyingUpdate_ = true;
  document()->documentLayout();
  const QRect r = rectFor(range);
  QScrollBar* bar = verticalScrollBar();
  if (r.top() < 0 || r.bottom() > viewport()->height()) {
    // Brings the range to the middle of the viewport, and only if it is not fully visible. With
    // the bar at 1000, a centre at 700 and a height of 600, the new value is 1400, which the
    // scroll bar limits to its maximum.
    bar->setValue(bar->value() + r.center().y() - viewport()->height() / 2);
  }
  applyingUpdate_ = was;
}

// Capsules are painted first, then the text, then the strikes. The inner scope ends the first
// painter before the base class opens its own, as a widget can have only one active painter. The
// capsules show through because the base colour is transparent.
void TranscriptView::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(viewport());
    paintTags(painter, false);
  }
  QTextEdit::paintEvent(event);
  QPainter painter(viewport());
  paintTags(painter, true);
}

// Capsules behind the runs carrying tagFill (under the text), and strikes
// over the runs carrying cutStrike (over it), in the blocks on screen only.
void TranscriptView::paintTags(QPainter& painter, bool strikes) {
  painter.setRenderHint(QPainter::Antialiasing);
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  // Layout positions are in document coordinates; this shifts them by the scroll position into the
  // viewport.
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  const int property = strikes ? cutStrike : tagFill;
  for (QTextBlock block = cursorForPosition(QPoint(0, 0)).block(); block.isValid(); block = block.next()) {
    const QRectF blockRect = layout->blockBoundingRect(block).translated(offset);
    if (blockRect.top() > viewport()->height()) break;
    QTextLayout* lines = block.layout();
    if (lines == nullptr || lines->lineCount() == 0) continue;
    struct Run {
      int start;
      int end;
      QColor color;
      QTextCharFormat format;
    };
    std::vector<Run> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QVariant value = fragment.charFormat().property(property);
      // Other types can convert to a colour too, strings among them, so the stored type has to be
      // QColor itself.
      if (!value.canConvert<QColor>() || value.typeId() != QMetaType::QColor) continue;
      const QColor color = value.value<QColor>();
      const int start = fragment.position() - block.position();
      // Formats split a tag into several fragments, as its last letter has its own spacing.
      // Neighbours of one colour are joined: 0..4 and 4..5 become one run 0..5 and so one capsule.
      if (!runs.empty() && runs.back().end == start && runs.back().color == color) {
        runs.back().end = start + fragment.length();
      } else {
        runs.push_back({start, start + fragment.length(), color, fragment.charFormat()});
      }
    }
    for (const Run& run : runs) {
      const QFont font = run.format.hasProperty(QTextFormat::FontFamilies) || run.format.hasProperty(QTextFormat::FontPointSize) ||
                                 run.format.hasProperty(QTextFormat::FontPixelSize)
                             ? run.format.font()
                             : Theme::font(11);
      const QFontMetricsF metrics(font);
      const QVariant slate = run.format.property(tagSlate);
      const bool hasSlate = slate.typeId() == QMetaType::QColor;
      for (int i = 0; i < lines->lineCount(); ++i) {
        const QTextLine line = lines->lineAt(i);
        const int a = std::max(run.start, line.textStart());
        const int b = std::min(run.end, line.textStart() + line.textLength());
        if (b <= a) continue;
        const double x1 = line.cursorToX(a);
        const double x2 = line.cursorToX(b);
        const double baseline = blockRect.top() + line.y() + line.ascent();
        if (strikes) {
          // Glyph by glyph run, so words of right-to-left scripts are struck where they are drawn.
          const double y = baseline - metrics.xHeight() / 2;
          for (const QGlyphRun& glyphs : lines->glyphRuns(a, b - a)) {
            const QRectF box = glyphs.boundingRect();
            if (box.width() <= 0) continue;
            // The bar is 2 high and centred on half the x-height above the baseline, which puts it
            // through the middle of the small letters.
            painter.fillRect(QRectF(blockRect.left() + box.left(), y - 1, box.width(), 2), run.color);
          }
          continue;
        }
        const double pad = hasSlate ? 22 : 7;
        const double cap = metrics.capHeight();
        // The 16 of spacing after the last letter counts in x2 and is taken off only where the run
        // ends. A piece that goes on in the next line has no such spacing.
        const double endKern = b == run.end ? 16 : 0;
        // The capsule reaches 4.5 above the capitals and 4.5 below the baseline, which makes the
        // capital height plus 9.
        const QRectF capsule(blockRect.left() + x1 - pad, baseline - cap - 4.5, pad + (x2 - x1 - endKern) + 7, cap + 9);
        QPainterPath path;
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.fillPath(path, run.color);
        if (hasSlate) {
          // The symbol starts 6 from the capsule's left edge and is 11 wide, so 5 of the 22 remain
          // before the text.
          drawSymbol(painter, "movieclapper.fill", QRectF(capsule.left() + 6, capsule.center().y() - 5.5, 11, 11),
                     slate.value<QColor>());
        }
      }
    }
  }
}

}  // namespace corvel::ui
