/*
 * Keeps a search box in step with the model in both directions. Typing, Return and the clear
 * button call the model, and the model's values come back through subscriptions to refresh(),
 * which rewrites the text, the match count and the colours. Key presses pass through eventFilter()
 * before the line edit sees them, and the same filter records focus in focused_, which
 * paintEvent() reads to choose the outline.
 */
#include "src/app/ui/views/transcript_search_field.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "src/app/ui/keyboard_path.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/views/view_symbols.h"

namespace corvel::ui {
namespace {

class Glass final : public QWidget {
 public:
  Glass() { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    drawSymbol(p, "magnifyingglass", QRectF(0, 0, 16, 16), Theme::color(ThemeColor::inkSoft));
  }
};

class ClearButton final : public QToolButton {
 public:
  ClearButton() {
    setFixedSize(18, 18);
    setAutoRaise(true);
    // Tab reaches the button but a click does not focus it, so clicking leaves the keyboard focus
    // where it was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName("Clear search");
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    drawSymbol(p, "xmark.circle.fill", QRectF(1, 1, 16, 16), Theme::color(ThemeColor::card), Theme::color(ThemeColor::sage));
  }
};

}  // namespace

TranscriptSearchField::TranscriptSearchField(ViewsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Transcript search");
  setFixedHeight(36);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(8);
  row->addWidget(new Glass);
  field_ = new QLineEdit;
  field_->setAccessibleName("Search transcript");
  field_->setPlaceholderText("Search transcript");
  field_->setFrame(false);
  field_->setFont(Theme::font(14, QFont::Medium));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // Its rounded frame lights up around it.
  setDrawsOwnFocus(field_);
  field_->installEventFilter(this);
  row->addWidget(field_, 1);
  count_ = new QLabel;
  count_->setAccessibleName("Search matches");
  count_->setFont(Theme::font(11));
  row->addWidget(count_);
  clear_ = new ClearButton;
  row->addWidget(clear_);

  // textEdited reports the user's edits only. The setText() in refresh() does not raise it, so a
  // query coming from the model is not sent back to it.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setSearchQuery(text.toStdString()); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { model_.nextMatch(); });
  connect(clear_, &QToolButton::clicked, this, [this] { model_.setSearchQuery(""); });

  // The token found at construction is the baseline, so building the field does not take the
  // focus. Only a later, different token does.
  lastToken_ = model_.searchFocusToken().get();
  const auto again = [this] { refresh(); };
  subs_.push_back(model_.searchQuery().subscribe(again));
  subs_.push_back(model_.searchResults().subscribe(again));
  subs_.push_back(model_.searchIndex().subscribe(again));
  subs_.push_back(Theme::appearance().subscribe(again));
  subs_.push_back(model_.searchFocusToken().subscribe([this] {
    if (model_.searchFocusToken().get() == lastToken_) return;
    lastToken_ = model_.searchFocusToken().get();
    field_->setFocus(Qt::ShortcutFocusReason);
  }));
  refresh();
}

void TranscriptSearchField::refresh() {
  const QString query = QString::fromStdString(model_.searchQuery().get());
  // setText() would move the cursor to the end. While the user types in the middle of the query,
  // the model returns the same text and the cursor stays put.
  if (field_->text() != query) field_->setText(query);
  const auto& results = model_.searchResults().get();
  // The index counts from zero: index 2 among 7 results reads "3 of 7". "No matches" is also set
  // for an empty query, but the label is hidden then.
  count_->setText(results.empty() ? QString("No matches")
                                  : QString("%1 of %2").arg(model_.searchIndex().get() + 1).arg(results.size()));
  const bool shown = !query.isEmpty();
  count_->setVisible(shown);
  clear_->setVisible(shown);
  QPalette pal = count_->palette();
  pal.setColor(QPalette::WindowText, Theme::color(ThemeColor::inkSoft));
  count_->setPalette(pal);
  QPalette fieldPalette = field_->palette();
  fieldPalette.setColor(QPalette::Text, Theme::color(ThemeColor::ink));
  fieldPalette.setColor(QPalette::Base, Qt::transparent);
  fieldPalette.setColor(QPalette::PlaceholderText, Theme::color(ThemeColor::inkSoft, 0.7));
  field_->setPalette(fieldPalette);
  update();
}

// Returning true keeps an event from the line edit. Plain Return is let through, so the edit emits
// returnPressed and the model steps forward.
bool TranscriptSearchField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ShiftModifier)) {
        // Handled here, so the field does not submit as well.
        model_.previousMatch();
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        model_.setSearchQuery("");
        field_->clearFocus();
        return true;
      }
    } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      // Focus changes are only noted for the outline. They still go on to the line edit, which
      // needs them for its cursor.
      focused_ = event->type() == QEvent::FocusIn;
      update();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TranscriptSearchField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The inset is half of the 1.5 wide focus pen, so the stroke is not cut off at the widget's
  // edge. At a height of 36 the capsule is 34.5 high with a corner radius of 17.25.
  const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(capsule, Theme::color(ThemeColor::card));
  if (focused_) {
    p.strokePath(capsule, QPen(Theme::color(ThemeColor::gold), 1.5));
  } else {
    p.strokePath(capsule, QPen(Theme::color(ThemeColor::deepSage, 0.25), 1));
  }
}

}  // namespace corvel::ui
