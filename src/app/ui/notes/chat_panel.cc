/*
 * Shows the shoot's chat from the model's observable state and sends the viewer's lines back to
 * it. The toolbar button only flips the open flag; its subscription to that flag then makes or
 * closes the popup that holds the panel. The panel draws received lines as one run of bubbles and
 * pending lines as a second run below it in the same layout, so the second can be redrawn alone as
 * it ages. Sent text goes to the model and comes back as a bubble only through the observables.
 * Subscriptions and timers call into the widgets, so both classes own theirs.
 */
#include "src/app/ui/popover.h"
#include "src/app/ui/notes/chat_panel.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTime>
#include <QVBoxLayout>

#include "src/app/ui/icons.h"
#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/notes/list_scroll.h"
#include "src/app/ui/notes/notes_view_model.h"
#include "src/app/ui/notes/rounded_box.h"
#include "src/app/ui/tag.h"

namespace corvel::ui {
namespace {

// Hours and minutes in the locale's short style (some locales' short style
// carries seconds; a chat line does not).
QString timeOfDay(base::Date date) {
  // The reference date is 2001-01-01 00:00 UTC, which is 978307200 seconds after the Unix epoch
  // that Qt counts from. The cast drops the fraction of a second.
  const QDateTime at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.sinceReferenceDate + 978307200.0));
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  // "HH:mm:ss" becomes "HH:mm"; a format without seconds passes through unchanged.
  format.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
  return QLocale().toString(at.time(), format);
}

// One line of the chat: the header (name, time, an optional note), then the
// text on a rounded ground, on the right for own lines.
QWidget* bubble(const QString& author, base::Date time, const QString& text, bool own, const QString& note) {
  // Made without a parent: inserting the row into the panel's list layout gives it one.
  auto* row = new QWidget;
  row->setAccessibleName("Chat line");
  auto* outer = new QHBoxLayout(row);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  auto* name = new ThemedLabel(own ? "You" : author, ThemeColor::inkSoft, Theme::font(11, QFont::DemiBold));
  // rows() finds the labels by these accessible names and tells own lines by the text "You", so a
  // change here needs the same change there.
  name->setAccessibleName("Chat author");
  // A viewer names itself: a long name ends in an ellipsis rather than widen the line.
  name->setElided(true);
  header->addWidget(name);
  header->addWidget(new ThemedLabel(timeOfDay(time), ThemeColor::inkSoft, Theme::font(10)));
  // Received lines pass an empty note, so only pending ones get a state label.
  if (!note.isEmpty()) {
    auto* n = new ThemedLabel(note, ThemeColor::red, Theme::font(10, QFont::DemiBold));
    n->setAccessibleName("Chat line state");
    header->addWidget(n);
  }
  column->addLayout(header);
  auto* ground = new RoundedBox(own ? ThemeColor::deepSage : ThemeColor::card, 10);
  auto* inner = new QVBoxLayout(ground);
  inner->setContentsMargins(10, 6, 10, 6);
  auto* body = new ThemedLabel(text, ThemeColor::ink, Theme::font(13));
  // Own lines are white on deep sage in either appearance.
  if (own) body->setFixedColor(Qt::white);
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->setAccessibleName("Chat text");
  // Wraps only past the bubble's widest.
  constexpr int widest = 230;
  // The minimum stops the wrapping label from settling on a narrower, taller shape. Text 100
  // pixels wide gets a minimum of 102; text 400 pixels wide gets 230, equal to the maximum, and
  // wraps there.
  body->setMinimumWidth(std::min(widest, QFontMetrics(body->font()).horizontalAdvance(text) + 2));
  body->setMaximumWidth(widest);
  inner->addWidget(body);
  column->addWidget(ground, 0, own ? Qt::AlignRight : Qt::AlignLeft);
  header->setAlignment(own ? Qt::AlignRight : Qt::AlignLeft);
  // The stretch takes the spare width on the side away from the bubble, which is what pushes the
  // line to its edge.
  if (own) outer->addStretch(1);
  outer->addLayout(column);
  if (!own) outer->addStretch(1);
  return row;
}

}  // namespace

ChatPanel::ChatPanel(NotesViewModel& model, QWidget* parent) : Surface(ThemeColor::page, parent), model_(model) {
  setAccessibleName("Chat panel");
  setFixedSize(width, height);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* heading = new QWidget;
  auto* headingLayout = new QHBoxLayout(heading);
  headingLayout->setContentsMargins(12, 12, 12, 12);
  headingLayout->addWidget(new Tag("Chat", ThemeColor::headingFill, ThemeColor::headingText));
  headingLayout->addStretch(1);
  column->addWidget(heading);
  column->addWidget(new Divider(Qt::Horizontal, 0.25));

  auto* box = new QWidget;
  lines_ = new QVBoxLayout(box);
  lines_->setContentsMargins(12, 12, 12, 12);
  lines_->setSpacing(10);
  // The hint stays at index 0 of lines_ and is hidden rather than removed, so bubble positions can
  // start at 1.
  empty_ = new ThemedLabel("No messages yet. Everyone on this shoot sees what's written here.", ThemeColor::inkSoft,
                           Theme::font(12));
  empty_->setAccessibleName("Chat hint");
  empty_->setWordWrap(true);
  empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  empty_->setContentsMargins(0, 40, 0, 0);
  lines_->addWidget(empty_);
  // Bubbles are inserted ahead of this stretch, so it stays last and holds a short chat at the
  // top.
  lines_->addStretch(1);
  scroll_ = makeListScroll("Chat lines", box);
  column->addWidget(scroll_, 1);
  column->addWidget(new Divider(Qt::Horizontal, 0.25));

  auto* entry = new QWidget;
  auto* entryLayout = new QVBoxLayout(entry);
  entryLayout->setContentsMargins(12, 12, 12, 12);
  field_ = new GrowingTextField("Message everyone…", Theme::font(13), 1, 4);
  field_->setAccessibleName("Chat message");
  field_->onSubmit = [this] { send(); };
  entryLayout->addWidget(field_);
  column->addWidget(entry);

  // Subscribed only now because the callbacks use lines_, empty_ and field_. The direct calls
  // below draw the present state whether or not subscribing reports it.
  auto& chat = model_.chat();
  subs_.push_back(chat.messages.subscribe([this] { rebuild(); }));
  subs_.push_back(chat.pending.subscribe([this] { rebuild(); }));
  subs_.push_back(model_.canChat().subscribe([this] { refreshField(); }));
  ticker_.setInterval(1000);
  QObject::connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
  rebuild();
  refreshField();
  // Waits for the event loop, so that the panel can be placed in its popup and shown first. With
  // the panel as context, the call is dropped if the panel is gone by then.
  QTimer::singleShot(0, this, [this] {
    field_->setFocus();
    scrollToEnd();
  });
}

void ChatPanel::refreshField() {
  const bool can = model_.canChat().get();
  // The text itself is left alone, so a half-written draft outlasts a lost link.
  field_->setPlaceholderText(can ? "Message everyone…" : "Reconnecting…");
  field_->setEnabled(can);
}

void ChatPanel::rebuild() {
  // Old bubbles keep their layout slots until the event loop deletes them. Hiding them frees their
  // room at once, and the new ones go in ahead of them, so the indexes still come out right.
  for (auto* b : bubbles_) {
    b->hide();
    b->deleteLater();
  }
  bubbles_.clear();
  const auto& chat = model_.chat();
  int at = 1;  // after the empty state
  for (const auto& m : chat.messages.get()) {
    auto* b = bubble(QString::fromStdString(m.author), m.sentAt, QString::fromStdString(m.text), model_.isOwn(m), {});
    lines_->insertWidget(at++, b);
    bubbles_.push_back(b);
  }
  // Must follow the loop above, since the pending run is placed by the size of bubbles_: with
  // three received lines at 1 to 3, it starts at 4.
  rebuildPending();
  empty_->setVisible(chat.messages->empty() && chat.pending->empty());
  // The timer runs only while something is pending. It is not started again when already active,
  // as that would put off the next tick.
  if (chat.pending->empty()) {
    ticker_.stop();
  } else if (!ticker_.isActive()) {
    ticker_.start();
  }
  // Scrolls only when a count has changed, so other updates leave the reader's place alone. The
  // call is queued to let the layout take in the new bubbles.
  if (chat.messages->size() != messageCount_ || chat.pending->size() != pendingCount_) {
    messageCount_ = chat.messages->size();
    pendingCount_ = chat.pending->size();
    QTimer::singleShot(0, this, [this] { scrollToEnd(); });
  }
}

void ChatPanel::rebuildPending() {
  for (auto* b : pendingBubbles_) {
    b->hide();
    b->deleteLater();
  }
  pendingBubbles_.clear();
  int at = 1 + static_cast<int>(bubbles_.size());
  const double now = base::Date::now().sinceReferenceDate;
  for (const auto& p : model_.chat().pending.get()) {
    // The state is worked out from age at each redraw: exactly 10 seconds still reads "Sending…",
    // 11 reads "Not sent". The line stays until the model drops it from pending.
    const double age = now - p.sentAt.sinceReferenceDate;
    auto* b = bubble(QString::fromStdString(model_.clientViewerName()), p.sentAt, QString::fromStdString(p.text), true,
                     age <= 10 ? "Sending…" : "Not sent");
    auto* fade = new QGraphicsOpacityEffect(b);
    fade->setOpacity(0.55);
    b->setGraphicsEffect(fade);
    lines_->insertWidget(at++, b);
    pendingBubbles_.push_back(b);
  }
}

// Only the pending lines change with time; received lines keep their
// widgets (and any text the user is selecting in them).
void ChatPanel::tick() {
  if (!model_.chat().pending->empty()) rebuildPending();
}

void ChatPanel::scrollToEnd() {
  if (bubbles_.empty() && pendingBubbles_.empty()) return;
  // Resizes the content to its current lines first, so that the geometry read below takes in the
  // new bubbles.
  scroll_->widget()->adjustSize();
  QWidget* last = pendingBubbles_.empty() ? bubbles_.back() : pendingBubbles_.back();
  // The 12 is the list's bottom margin. A last bubble at y 500, 40 high, in a viewport of 300
  // gives 500 + 40 + 12 - 300 = 252; a chat that fits gives 0.
  scroll_->verticalScrollBar()->setValue(std::max(0, last->y() + last->height() + 12 - scroll_->viewport()->height()));
}

void ChatPanel::send() {
  // No bubble is added here: that happens when the model changes its pending list. Focus returns
  // to the field either way, so typing can go on.
  if (model_.sendChat(field_->text().toStdString())) field_->setText("");
  field_->setFocus();
}

// Asks for the label's own hidden flag, so the answer holds even before the panel is shown.
bool ChatPanel::showsEmptyState() const { return !empty_->isHidden(); }

std::vector<ChatPanel::Row> ChatPanel::rows() const {
  std::vector<Row> out;
  // Reads the lists rather than searching the panel, which would also find replaced bubbles still
  // waiting for deletion.
  std::vector<QWidget*> all = bubbles_;
  all.insert(all.end(), pendingBubbles_.begin(), pendingBubbles_.end());
  for (auto* b : all) {
    Row r;
    for (auto* l : b->findChildren<QLabel*>()) {
      if (l->accessibleName() == "Chat author") r.name = l->text();
      if (l->accessibleName() == "Chat text") r.text = l->text();
      if (l->accessibleName() == "Chat line state") r.note = l->text();
    }
    r.own = r.name == "You";
    out.push_back(r);
  }
  return out;
}

// ---- The button ----------------------------------------------------------------

ChatButton::ChatButton(NotesViewModel& model, QWidget* parent) : QPushButton(parent), model_(model) {
  setAccessibleName("Chat");
  setFlat(true);
  setFixedSize(13 + 8 + 14, 28);
  setCursor(Qt::PointingHandCursor);
  QObject::connect(this, &QPushButton::clicked, this, [this] { model_.chat().setOpen(!model_.chat().isOpen().get()); });
  subs_.push_back(model_.chat().unread.subscribe([this] { refresh(); }));
  subs_.push_back(model_.chat().isOpen().subscribe([this] { openChanged(); }));
  refresh();
  // The chat may already be open in the model when the button is made.
  openChanged();
}

ChatButton::~ChatButton() {
  // Deleting the popup runs its destroyed handlers, which set the chat closed; with the
  // subscriptions gone, that cannot call back into openChanged(). The popup is a child of the
  // window, not of the button, so it has to be deleted here.
  subs_.clear();
  delete popup_;
}

QString ChatButton::badge() const {
  const int unread = model_.chat().unread.get();
  if (unread < 1) return {};
  // 7 shows as "7" and 150 as "99"; the tooltip gives the full number.
  return QString::number(std::min(unread, 99));
}

void ChatButton::refresh() {
  const int unread = model_.chat().unread.get();
  setToolTip(unread < 1 ? QString("Chat with everyone on this shoot") : QString("Chat: %1 new").arg(unread));
  update();
}

// Brings the popup in line with the flag. When the two already agree it does nothing, which ends
// the round trip when a closing popup sets the flag itself.
void ChatButton::openChanged() {
  const bool open = model_.chat().isOpen().get();
  if (open && !popup_) {
    popup_ = new QWidget(window(), Qt::Popup);
    popup_->setAccessibleName("Chat popover");
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(0, 0, 0, 0);
    panel_ = new ChatPanel(model_);
    layout->addWidget(panel_);
    popup_->installEventFilter(this);
    keepClosedOnButton(popup_, this);
    // Centres the panel under the button: with widths of 35 and 320 its left edge lies 17 - 160 =
    // -143 from the button's.
    popup_->move(mapToGlobal(QPoint(width() / 2 - ChatPanel::width / 2, height())));
    popup_->show();
    // Connected before the handler that sets the chat closed, and Qt runs them in that order. The
    // pointers are thus null when openChanged() is called again, and it does not close a popup
    // that is being destroyed.
    QObject::connect(popup_, &QObject::destroyed, this, [this] {
      popup_ = nullptr;
      panel_ = nullptr;
    });
    popup_->setAttribute(Qt::WA_DeleteOnClose);
    // The system closing the popup closes the chat.
    QObject::connect(popup_, &QObject::destroyed, this, [this] { model_.chat().setOpen(false); });
  } else if (!open && popup_) {
    popup_->close();
  }
}

void ChatButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int symbol = 16;
  const QPixmap icon = Icons::pixmap("bubble.left.and.bubble.right.fill", Theme::color(ThemeColor::deepSage), symbol,
                                     devicePixelRatioF());
  const QRect iconRect((width() - symbol) / 2 - 3, (height() - symbol) / 2, symbol, symbol);
  p.drawPixmap(iconRect, icon);
  const QString count = badge();
  if (count.isEmpty()) return;
  QFont f = Theme::font(9, QFont::Bold);
  f.setStyleHint(QFont::Monospace);
  p.setFont(f);
  const QFontMetrics fm(f);
  const int w = fm.horizontalAdvance(count) + 8;
  const int h = fm.height() + 2;
  // The half width and half height cancel out, so the pill's centre stays 5 pixels right of the
  // icon's right edge and 1 above its top, and a longer count grows evenly both ways.
  const QRectF pill(iconRect.right() - w / 2.0 + 9 - 4, iconRect.top() - h / 2.0 - 7 + 6, w, h);
  QPainterPath capsule;
  capsule.addRoundedRect(pill, h / 2.0, h / 2.0);
  p.fillPath(capsule, Theme::color(ThemeColor::red));
  p.setPen(Qt::white);
  p.drawText(pill, Qt::AlignCenter, count);
}

}  // namespace corvel::ui
