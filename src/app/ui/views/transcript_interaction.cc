// The transcript view's mouse, selection, context menu, rename dialog and
// the pop-in of new speaker tags.
#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "src/app/ui/theme.h"
#include "src/app/ui/views/popcorn.h"
#include "src/app/ui/views/transcript_view.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

// The end is exclusive: a range at 5 with length 3 holds 5, 6 and 7 but not 8.
bool inside(std::int64_t character, core::TextRange range) {
  return character >= range.location && character < range.end();
}

}  // namespace

std::optional<std::int64_t> TranscriptView::characterIndex(QPoint viewportPoint) const {
  // Mouse positions are relative to the visible part; adding the scroll offsets gives document
  // coordinates, which the layout works in.
  const QPointF docPoint(viewportPoint.x() + horizontalScrollBar()->value(),
                         viewportPoint.y() + verticalScrollBar()->value());
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const int near = layout->hitTest(docPoint, Qt::FuzzyHit);
  // The layout answers -1 when it finds no position at all.
  if (near < 0) return std::nullopt;
  const QTextBlock block = document()->findBlock(near);
  if (!block.isValid() || block.layout() == nullptr) return std::nullopt;
  const QRectF blockRect = layout->blockBoundingRect(block);
  const QPointF local = docPoint - blockRect.topLeft();
  const QTextLayout* lines = block.layout();
  for (int i = 0; i < lines->lineCount(); ++i) {
    const QTextLine line = lines->lineAt(i);
    if (local.y() < line.y() || local.y() >= line.y() + line.height() || i + 1 == lines->lineCount()) {
      if (local.y() >= line.y() + line.height() && i + 1 < lines->lineCount()) continue;
      const std::int64_t at = block.position() + line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
      // A position at or after the end of the rendered text belongs to no character, so callers
      // can use the result in range lookups.
      if (at < 0 || at >= rendered_.length()) return std::nullopt;
      return at;
    }
  }
  return std::nullopt;
}

// Relies on the labels being in text order: the first one that starts after the character ends the
// search. The result is the label's line index.
std::optional<std::int64_t> TranscriptView::labelAt(std::int64_t character) const {
  for (const auto& label : rendered_.labels) {
    if (inside(character, label.range)) return label.lineIndex;
    if (label.range.location > character) break;
  }
  return std::nullopt;
}

// Turns the character selection into word indexes for the model. The selection's end is exclusive,
// so the difference is its length, and zero when nothing is selected.
void TranscriptView::selectionChangedByUser() {
  const QTextCursor c = textCursor();
  const core::TextRange selected{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
  model_.setSelectedWords(core::wordIndices(selected, rendered_));
}

void TranscriptView::mousePressEvent(QMouseEvent* event) {
  QTextEdit::mousePressEvent(event);
  // A viewer seeks as soon as the button goes down; for the other roles the seek waits for the
  // release, when it is known whether text was selected.
  if (model_.role() == Role::viewer && event->button() == Qt::LeftButton) {
    if (const auto at = characterIndex(event->position().toPoint())) seekToWordAt(*at);
  }
}

void TranscriptView::mouseMoveEvent(QMouseEvent* event) {
  QTextEdit::mouseMoveEvent(event);
  const auto at = characterIndex(event->position().toPoint());
  bool onTag = false;
  if (at) {
    // Take tags count as well as speaker labels, so both show the pointing hand.
    onTag = labelAt(*at).has_value() ||
            std::any_of(rendered_.takes.begin(), rendered_.takes.end(), [&](const auto& t) { return inside(*at, t.range); });
  }
  viewport()->setCursor(onTag ? Qt::PointingHandCursor : (model_.role() == Role::viewer ? Qt::ArrowCursor : Qt::IBeamCursor));
  // A viewer scrubs by dragging across the words.
  if (model_.role() == Role::viewer && (event->buttons() & Qt::LeftButton) && at) seekToWordAt(*at);
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* event) {
  QTextEdit::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) clicked(event->position().toPoint());
}

void TranscriptView::clicked(QPoint viewportPoint) {
  const auto at = characterIndex(viewportPoint);
  if (!at) return;
  if (const auto line = labelAt(*at); line && model_.role() != Role::viewer) {
    promptRename(rendered_.labels[static_cast<std::size_t>(*line)].speakerID);
    return;
  }
  // A drag that left a selection was not a click on a word, so the playhead stays where it is.
  if (!textCursor().hasSelection()) seekToWordAt(*at);
}

// Finds the word under a character and seeks to its start. Does nothing before playback is
// available, between words, or when the word is not in the session.
void TranscriptView::seekToWordAt(std::int64_t character) {
  if (!playbackAvailable(model_)) return;
  const auto& ranges = rendered_.wordRanges;
  // A binary search, which needs the ranges in text order. It finds the first word ending after
  // the character; with words at 0 to 5 and 6 to 11, character 5 leads to the second, and the
  // check below refuses it as a gap.
  const auto it = std::partition_point(ranges.begin(), ranges.end(),
                                       [&](const core::TextRange& r) { return r.end() <= character; });
  if (it == ranges.end() || !inside(character, *it)) return;
  const auto session = model_.session().get();
  if (!session) return;
  const auto index = static_cast<std::size_t>(it - ranges.begin());
  const auto& words = session->words().get();
  // The rendered text and the session's word list are separate, so an index from one is checked
  // before it is used in the other.
  if (index >= words.size()) return;
  // Press, move and release can all land on the same word; this drops the repeats once the
  // playhead stands at its start.
  if (words[index].start == model_.playhead().get()) return;
  model_.seek(words[index].start);
}

void TranscriptView::promptRename(const base::Uuid& speakerID) {
  std::optional<core::Speaker> speaker;
  if (const auto session = model_.session().get()) {
    for (const auto& s : session->speakers().get()) {
      if (s.id == speakerID) speaker = s;
    }
  }
  // Stays empty when the prompt is cancelled, and then nothing is renamed. An empty text is an
  // answer and is passed on, as the way back to the number.
  std::optional<std::string> typed;
  // A callback set in renamePrompt takes the place of the dialog.
  if (renamePrompt) {
    typed = renamePrompt(speaker);
  } else {
    QDialog dialog(this);
    dialog.setWindowTitle("Rename");
    dialog.setAccessibleName("Rename speaker");
    auto* stack = new QVBoxLayout(&dialog);
    auto* message = new QLabel(QString::fromStdString("Rename " + (speaker ? speaker->displayName() : "speaker")));
    // Names are typed by users, so characters such as < must show as they are and not be read as
    // rich text.
    message->setTextFormat(Qt::PlainText);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    stack->addWidget(message);
    auto* info = new QLabel(
        "The new name is used everywhere in this transcript and in the Word export. Leave it empty to go back to "
        "the number.");
    info->setWordWrap(true);
    stack->addWidget(info);
    auto* field = new QLineEdit(QString::fromStdString(speaker && speaker->name ? *speaker->name : ""));
    field->setAccessibleName("Speaker name");
    field->setPlaceholderText(QString("PERSON %1").arg(speaker ? speaker->number : 0));
    field->setFixedSize(260, 24);
    stack->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton("Rename", QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    stack->addWidget(buttons);
    field->setFocus();
    if (dialog.exec() == QDialog::Accepted) typed = field->text().toStdString();
  }
  if (typed) model_.rename(speakerID, *typed);
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = menuAt(event->pos());
  if (menu == nullptr) return;
  menu->exec(event->globalPos());
  // The view is the menu's parent, so without this each opened menu would stay until the view
  // itself is destroyed.
  menu->deleteLater();
}

// Builds the menu for a point from up to three parts: the selection, the take or word under the
// point, and the line's speaker. Returns null for a viewer, without a session or when there is
// nothing to offer; otherwise the caller must delete the menu.
QMenu* TranscriptView::menuAt(QPoint viewportPoint) {
  if (model_.role() == Role::viewer) return nullptr;
  const auto session = model_.session().get();
  if (!session) return nullptr;
  auto* menu = new QMenu(this);
  menu->setAccessibleName("Transcript menu");
  const auto item = [&](QMenu* into, const QString& title, std::function<void()> action) {
    QAction* a = into->addAction(title);
    connect(a, &QAction::triggered, this, std::move(action));
    return a;
  };
  // Acting on the selection current when the item is chosen.
  const auto withSelection = [this](auto act) {
    // Selection and session are read when the item is triggered. If either is gone by then,
    // nothing is changed or saved.
    return [this, act] {
      const auto selected = model_.selectedWords().get();
      const auto s = model_.session().get();
      if (!selected || !s) return;
      act(*s, *selected);
      model_.save();
    };
  };

  if (const auto selected = model_.selectedWords().get()) {
    item(menu, "Cut Selection", withSelection([](core::Session& s, base::IndexRange r) { s.markCut(r); }));
    bool anyCut = false;
    // Both ends of the selection are included, and one cut word is enough to offer the removal.
    for (std::int64_t i = selected->lower; i <= selected->upper && !anyCut; ++i) anyCut = session->isCut(i);
    if (anyCut) {
      item(menu, "Keep (Remove Cut)", withSelection([](core::Session& s, base::IndexRange r) { s.clearCut(r); }));
    }
    const auto& notes = session->notes().get();
    if (!notes.empty()) {
      // These pointers into the session's notes are used only while the menu is built. The actions
      // capture the note's id instead, as they run later.
      std::vector<const core::Note*> nearest;
      for (const auto& n : notes) nearest.push_back(&n);
      const std::int64_t first = selected->lower;
      // Sorts by distance from the first selected word, keeping the session's order for ties. With
      // the selection at 10, anchors 4, 12 and 8 come out as 12, 8, 4. A note without an anchor
      // counts as word 0.
      std::stable_sort(nearest.begin(), nearest.end(), [first](const core::Note* a, const core::Note* b) {
        return std::llabs(a->anchorWord.value_or(0) - first) < std::llabs(b->anchorWord.value_or(0) - first);
      });
      if (nearest.size() > 6) nearest.resize(6);
      QMenu* sub = menu->addMenu("Use Selection as Note Highlight");
      for (const core::Note* note : nearest) {
        QString text = QString::fromStdString(note->text);
        if (text.size() > 40) text = text.left(40) + QString::fromUtf8("…");
        QString title = QString::fromStdString(core::formatElapsed(note->anchorTime)) + "  ";
        if (note->author) title += QString::fromStdString(*note->author) + ": ";
        const base::Uuid id = note->id;
        item(sub, title + text, withSelection([id](core::Session& s, base::IndexRange r) { s.setNoteContext(id, r); }));
      }
    }
    menu->addSeparator();
  }

  const auto at = characterIndex(viewportPoint);
  if (at) {
    const auto take = std::find_if(rendered_.takes.begin(), rendered_.takes.end(),
                                   [&](const auto& t) { return inside(*at, t.range); });
    // A point on a take tag offers only its removal; the word items are for points outside the
    // tags.
    if (take != rendered_.takes.end()) {
      const base::Uuid id = take->id;
      item(menu, take->kind == core::TakeMark::Kind::stop ? "Remove Stop Take" : "Remove New Take", [this, id] {
        if (const auto s = model_.session().get()) {
          s->removeTake(id);
          model_.save();
        }
      });
      menu->addSeparator();
    } else {
      const auto& ranges = rendered_.wordRanges;
      const auto word = std::find_if(ranges.begin(), ranges.end(), [&](const auto& r) { return inside(*at, r); });
      if (word != ranges.end()) {
        const std::int64_t i = word - ranges.begin();
        item(menu, "Stop Take Before This Word", [this, i] { model_.markTake(core::TakeMark::Kind::stop, i); });
        item(menu, "New Take Before This Word", [this, i] { model_.markTake(core::TakeMark::Kind::new_, i); });
        for (const auto& note : session->notes().get()) {
          // The highlighted range includes both ends. Only the first note that covers the word
          // gets an item.
          if (note.context && note.context->lower <= i && i <= note.context->upper) {
            const base::Uuid id = note.id;
            item(menu, "Reset Note Highlight", [this, id] {
              if (const auto s = model_.session().get()) {
                s->setNoteContext(id, std::nullopt);
                model_.save();
              }
            });
            break;
          }
        }
        menu->addSeparator();
      }
    }
  }

  const auto lineIndex = at ? rendered_.lineIndex(*at) : std::nullopt;
  if (at && lineIndex) {
    const auto& line = rendered_.lines[static_cast<std::size_t>(*lineIndex)];
    const QString name = QString::fromStdString(line.name);
    const base::Uuid speaker = line.speakerID;
    const std::int64_t L = *lineIndex;
    std::vector<core::Speaker> others;
    for (const auto& s : session->activeSpeakers()) {
      // The line's own speaker is left out, so a line cannot be changed to, nor a speaker merged
      // into, the one it already has.
      if (!(s.id == speaker)) others.push_back(s);
    }
    item(menu, "Rename " + name + QString::fromUtf8("…"), [this, speaker] { promptRename(speaker); });
    QMenu* change = menu->addMenu("Change Speaker of This Line");
    for (const auto& other : others) {
      const base::Uuid to = other.id;
      item(change, QString::fromStdString(other.displayName()), [this, L, to] { model_.changeSpeaker(L, to); });
    }
    item(change, "New Speaker", [this, L] {
      // The speaker is created only when the item is chosen, so opening the menu adds nobody to
      // the session.
      if (const auto s = model_.session().get()) model_.changeSpeaker(L, s->newSpeaker());
    });
    if (!others.empty()) {
      QMenu* merge = menu->addMenu("Merge " + name + " Into");
      for (const auto& other : others) {
        const base::Uuid into = other.id;
        item(merge, QString::fromStdString(other.displayName()), [this, speaker, into] {
          if (const auto s = model_.session().get()) {
            s->merge(speaker, into);
            model_.save();
          }
        });
      }
    }
    return menu;
  }
  // Reached when the point is on no line. With no selection and no take or word either, the menu
  // is still empty and is dropped before anyone sees it.
  if (menu->actions().isEmpty()) {
    delete menu;
    return nullptr;
  }
  return menu;
}

// Plays the entrance of new tags: takes a picture of each tag, restyles the real one, animates the
// picture in its place and lets landPop() restore the tag after 600 ms. With reduced motion the
// tags are left as they are.
void TranscriptView::popIn(const std::vector<core::RenderedTranscript::Label>& labels) {
  if (labels.empty() || reduceMotion_) return;
  for (const auto& label : labels) {
    // Labels that reach past the rendered text have no place to animate.
    if (label.range.end() > rendered_.length()) continue;
    QRect r = rectFor(label.range).adjusted(-9, -2, 9, 2);
    if (r.width() <= 0) continue;
    // Must come before styleTag() below, or the picture would show the tag in its popping style.
    const QPixmap snapshot = viewport()->grab(r);
    if (snapshot.isNull()) continue;
    Popcorn::burst(QRectF(r), viewport(), reduceMotion_);
    poppingLines_.insert(label.lineIndex);
    if (label.range.length > 0) styleTag(label.range, speakerTagStyle(label.speakerID, true));
    auto* image = new Popcorn::Sprite(snapshot.toImage(), QSizeF(r.size()), viewport());
    image->setGeometry(r);
    image->set(0, 0.35, 0);
    image->show();
    auto* spring = new QVariantAnimation(image);
    spring->setStartValue(0.0);
    spring->setEndValue(0.6);
    spring->setDuration(600);
    // The animated value is the elapsed time in seconds, 0 to 0.6 over 600 ms. The last argument
    // rises to 1 within 0.12 seconds: 0.5 at 0.06, then 1 to the end.
    connect(spring, &QVariantAnimation::valueChanged, image, [image](const QVariant& v) {
      const double t = v.toDouble();
      image->set(0, Popcorn::spring(t, 0.35, 0.6, 320, 9), std::min(1.0, t / 0.12));
    });
    spring->start(QAbstractAnimation::DeleteWhenStopped);
    const std::int64_t line = label.lineIndex;
    // The sprite belongs to the viewport and may be gone before the timer fires; the guard turns
    // null in that case.
    QPointer<QWidget> guard(image);
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(600, this, [this, guard, line, alive] {
      if (guard) guard->deleteLater();
      // The weak pointer does not keep the flag alive, so landPop() runs only while the flag
      // exists and is true.
      if (!alive.expired() && *alive.lock()) landPop(line);
    });
  }
}

void TranscriptView::landPop(std::int64_t lineIndex) {
  // The line is released first, even if its label no longer exists, so it does not stay marked as
  // popping.
  poppingLines_.erase(lineIndex);
  // The label is looked up again by line, because the text may have been rendered anew in the 600
  // ms since popIn().
  const auto label = std::find_if(rendered_.labels.begin(), rendered_.labels.end(),
                                  [&](const auto& l) { return l.lineIndex == lineIndex; });
  if (label == rendered_.labels.end()) return;
  if (label->range.length > 0 && label->range.end() <= rendered_.length()) {
    styleTag(label->range, speakerTagStyle(label->speakerID, false));
  }
}

}  // namespace corvel::ui
