/*
 * Draws one row per listed speaker of the current session and lets a non-viewer rename a speaker
 * in the row itself. The panel subscribes to the model's session and phase, and again to the
 * speakers, words and current speaker of whichever session is bound; a change in one of these
 * leads to a full refresh that hands each row its data through present(). A row sends nothing back
 * but a rename, through the model, and the new name returns by the same refresh. A row must
 * outlive a refresh for as long as its speaker is listed, because the unfinished name lives in its
 * text field.
 */
#include "src/app/ui/controls/speakers_panel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/visibility.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/themed.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

// A plain button whose face is the tag inside it.
class TagButton final : public QAbstractButton {
 public:
  explicit TagButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setFocusPolicy(Qt::TabFocus);
    // As wide as the tag when there is room; narrower, the tag ends in an ellipsis.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  }
  // The button paints nothing itself, so both hints come from the layout and follow the size of
  // the tag placed in it.
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

class Dot final : public QWidget {
 public:
  Dot() {
    setFixedSize(7, 7);
    setToolTip("Speaking now");
    setAccessibleName("Speaking now");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(ThemeColor::green));
    p.drawEllipse(QRectF(rect()));
  }
};

// Watches the name field from outside, so leaving the field commits the draft just as Return does.
class FocusLossCommit final : public QObject {
 public:
  explicit FocusLossCommit(SpeakerRow* row) : QObject(row), row_(row) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The editing check matters because the field can also lose the focus when the row itself
    // hides it, after editing has ended.
    if (event->type() == QEvent::FocusOut && row_->editing()) row_->commit();
    // Returning false passes the event on, so the field still handles its own loss of focus.
    return false;
  }

 private:
  SpeakerRow* row_;
};

}  // namespace

// The field and the tag button share the left end of the row and take turns: one is hidden while
// the other shows, and the field starts hidden. The layout takes ownership of the unparented
// widgets for this row.
SpeakerRow::SpeakerRow(ControlsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  field_ = new QLineEdit;
  field_->setMaximumWidth(150);
  field_->hide();
  focusLossCommit_ = new FocusLossCommit(this);
  field_->installEventFilter(focusLossCommit_);
  QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { commit(); });
  auto* button = new TagButton;
  tagButton_ = button;
  QObject::connect(button, &TagButton::clicked, this, [this] { startEditing(); });
  dot_ = new Dot;
  words_ = new ThemedLabel("", ThemeColor::inkSoft, Theme::font(11));
  QFont percentFont = Theme::font(13, QFont::Bold);
  percentFont.setStyleHint(QFont::Monospace);
  percent_ = new ThemedLabel("", ThemeColor::ink, percentFont);
  percent_->setMinimumWidth(36);
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(field_);
  row->addWidget(tagButton_);
  row->addWidget(dot_);
  // The stretch takes the spare width and may shrink to nothing; the fixed spacing after it then
  // still parts the name from the figures.
  row->addStretch(1);
  row->addSpacing(4);
  row->addWidget(words_);
  row->addWidget(percent_);
}

SpeakerRow::~SpeakerRow() {
  // The field goes after this body and may lose the focus as it goes; its
  // filter must not commit into a row being torn down.
  delete focusLossCommit_;
}

void SpeakerRow::present(const core::Speaker& speaker, std::optional<core::SpeakerShare> share, bool speaking) {
  // The tag is rebuilt only when something it shows has changed, so new words alone leave it in
  // place. The null check makes the first call build a tag even for a speaker equal to the default
  // one.
  const bool renamed = speaker.name != speaker_.name || speaker.colorIndex != speaker_.colorIndex ||
                       speaker.number != speaker_.number || tag_ == nullptr;
  // Stored after the comparison, which needs the old values, and before refreshName(), which reads
  // the new ones.
  speaker_ = speaker;
  setAccessibleName(QString::fromStdString(speaker.displayName()));
  if (renamed) refreshName();
  setShown(dot_, speaking);
  setShown(words_, share.has_value());
  setShown(percent_, share.has_value());
  // Without a share the labels keep their old text but are hidden, which is why wordsText() and
  // percentText() test for that first.
  if (share) {
    words_->setText(QString::number(share->words) + " words ·");
    percent_->setText(QString::number(share->percent) + "%");
    // The share keeps its column, and never less than its digits when a
    // long name takes the rest of the row.
    percent_->setMinimumWidth(std::max(36, QFontMetrics(percent_->font()).horizontalAdvance(percent_->text()) + 2));
    percent_->setToolTip(QString::number(share->percent) + "% of everything said so far");
  }
}

void SpeakerRow::refreshName() {
  // Deleting the old tag also takes it out of the button's layout; on the first call the pointer
  // is null and nothing happens.
  delete tag_;
  tag_ = Tag::forSpeaker(speaker_, speaker_.displayName());
  tagButton_->layout()->addWidget(tag_);
  const bool viewer = model_.role() == Role::viewer;
  tagButton_->setEnabled(!viewer);
  tagButton_->setAccessibleName(QString::fromStdString(speaker_.displayName()));
  tagButton_->setToolTip(viewer ? QString() : QString("Rename — every line they've said updates"));
  tagButton_->setCursor(viewer ? Qt::ArrowCursor : Qt::PointingHandCursor);
  field_->setPlaceholderText("PERSON " + QString::number(speaker_.number));
  tagButton_->updateGeometry();
}

void SpeakerRow::startEditing() {
  // The tag button is disabled for viewers too, but this method is public and can be called
  // without a click.
  if (model_.role() == Role::viewer) return;
  // Only a stored name is filled in. A speaker without one gets an empty field, with "PERSON 1" or
  // the like as its placeholder, so the default is not saved as a name by accident.
  field_->setText(QString::fromStdString(speaker_.name.value_or("")));
  editing_ = true;
  tagButton_->hide();
  field_->show();
  field_->setFocus(Qt::OtherFocusReason);
}

void SpeakerRow::commit() {
  if (!editing_) return;
  // Cleared before the field is hidden: hiding a focused field takes its focus away, the filter
  // then sees FocusOut, and a flag still set would commit the same draft twice.
  editing_ = false;
  const std::string typed = field_->text().toStdString();
  field_->hide();
  tagButton_->show();
  // For a speaker without a name, an empty field compares "" with "" and stops here, so the model
  // hears nothing.
  if (typed == speaker_.name.value_or("")) return;
  model_.rename(speaker_.id, typed);
}

QString SpeakerRow::wordsText() const { return words_->isHidden() ? QString() : words_->text(); }
QString SpeakerRow::percentText() const { return percent_->isHidden() ? QString() : percent_->text(); }

SpeakersPanel::SpeakersPanel(ControlsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Speakers panel");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(14, 14, 14, 14);
  column_->setSpacing(10);
  empty_ = new ThemedLabel("People appear here as soon as they start talking.", ThemeColor::inkSoft, Theme::font(13));
  empty_->setWordWrap(true);
  column_->addWidget(empty_);
  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  subs_.push_back(model_.phase().subscribe([this] { refresh(); }));
  bindSession();
}

void SpeakersPanel::bindSession() {
  // Handles from the previous session go first, so the list holds those of the current session
  // only.
  sessionSubs_.clear();
  if (auto session = model_.session().get()) {
    const auto again = [this] { refresh(); };
    sessionSubs_.push_back(session->speakers().subscribe(again));
    sessionSubs_.push_back(session->words().subscribe(again));
    sessionSubs_.push_back(session->currentSpeakerID().subscribe(again));
  }
  // Runs without a session as well, which empties the list and brings back the empty text.
  refresh();
}

void SpeakersPanel::refresh() {
  auto session = model_.session().get();
  const std::vector<core::Speaker> speakers = session ? session->activeSpeakers() : std::vector<core::Speaker>{};
  const auto shares = session ? core::speakerShares(session->words().get()) : std::map<base::Uuid, core::SpeakerShare>{};
  const bool recording = model_.phase().get().kind == PhaseKind::recording;
  const auto current = session ? session->currentSpeakerID().get() : std::nullopt;

  // Rows still needed move from rows_ to kept, so what stays in rows_ belongs to speakers no
  // longer listed. With rows for A and B and speakers B and C, B is moved, C is created and A is
  // deleted below.
  std::map<base::Uuid, SpeakerRow*> kept;
  for (const auto& speaker : speakers) {
    SpeakerRow* row = nullptr;
    if (auto it = rows_.find(speaker.id); it != rows_.end()) {
      row = it->second;
      rows_.erase(it);
    } else {
      row = new SpeakerRow(model_, this);
    }
    const auto share = shares.find(speaker.id);
    // A speaker missing from the shares gets no figures at all, not "0%". An unset current speaker
    // equals no id, so no dot shows then.
    row->present(speaker, share == shares.end() ? std::nullopt : std::optional(share->second),
              recording && current == speaker.id);
    kept.emplace(speaker.id, row);
  }
  for (auto& [id, row] : rows_) delete row;
  rows_ = std::move(kept);
  // Lay the rows out in the session's order.
  for (const auto& speaker : speakers) column_->removeWidget(rows_[speaker.id]);
  for (const auto& speaker : speakers) column_->addWidget(rows_[speaker.id]);
  setShown(empty_, speakers.empty());
}

// Reads the layout and not rows_, since only the layout holds the display order; the cast skips
// the empty text.
std::vector<SpeakerRow*> SpeakersPanel::rows() const {
  std::vector<SpeakerRow*> out;
  for (int i = 0; i < column_->count(); ++i) {
    if (auto* row = dynamic_cast<SpeakerRow*>(column_->itemAt(i)->widget())) out.push_back(row);
  }
  return out;
}

bool SpeakersPanel::showsEmptyText() const { return !empty_->isHidden(); }

void SpeakersPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::color(ThemeColor::card));
  p.drawPath(rounded(QRectF(rect()), 14));
}

}  // namespace corvel::ui
