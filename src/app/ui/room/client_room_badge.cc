/*
 * Two views over one RoomViewModel redraw themselves by subscribing their render() to its
 * observables, so neither passes changes to the other. Both take their viewers from
 * connectedViewers(), which keeps the badge's number in step with the list's rows. toggleRoom()
 * builds a fresh popover with a fresh list at each opening, and closing it deletes both. The
 * status line moves between shown, leaving and hidden: render() starts the fades, statusLeaving_
 * marks the way out, and the animation's finished handler completes it. Row buttons reach the link
 * host through the model at the moment of the click.
 */
#include "src/app/ui/popover.h"
#include "src/app/ui/room/client_room_badge.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app/ui/room/host_room_views.h"
#include "src/app/ui/room/room_view_helpers.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/themed.h"
#include "src/capture/link/link_host.h"
#include "src/core/link/room_lines.h"

namespace corvel::ui {

namespace {

using room_views::clear;
using room_views::q;

// Copies the connected viewers in roster order. With Ada connected, Cy not and Bo connected, the
// result is Ada, Bo, and the badge counts 2.
std::vector<core::Viewer> connectedViewers(RoomViewModel& model) {
  std::vector<core::Viewer> out;
  for (const auto& v : model.clientRoom().viewers.get()) {
    if (v.isConnected) out.push_back(v);
  }
  return out;
}

// Two people, drawn: the toolkit has no such symbol.
QPixmap twoPeople(const QColor& color) {
  // The pixmap holds 32 by 24 real pixels but is drawn in 16 by 12 units, so it stays sharp on
  // dense screens. The ratio has to be set before the painter opens, as the painter takes its
  // scale from it.
  const qreal ratio = 2;
  QPixmap pixmap(QSize(16, 12) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new QPixmap has undefined contents, so it is cleared before the shapes go on.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(9, 0.5, 5, 5));
  // Pie angles count in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse:
  // shoulders with a flat lower edge. Here that edge lies at 6.5 + 9 / 2 = 11; for the front
  // figure it is 7 + 10 / 2 = 12, the bottom of the picture.
  p.drawPie(QRectF(7, 6.5, 9, 9), 0, 180 * 16);
  p.drawEllipse(QRectF(2.5, 1, 5.5, 5.5));
  p.drawPie(QRectF(0, 7, 10.5, 10), 0, 180 * 16);
  return pixmap;
}

// Wrapping lets long text grow downwards, since the list's width is fixed.
QLabel* caption(const QString& text, ThemeColor color, QWidget* parent) {
  auto* label = new ThemedLabel(text, color, Theme::font(11), parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// ---- Room list ---------------------------------------------------------------------------------

ClientRoomList::ClientRoomList(RoomViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Client room");
  setFixedWidth(380);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  column->addWidget(new InviteSection(model_, this));
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  auto* tagRow = new QHBoxLayout();
  tagRow->addWidget(new Tag("Corvel-Viewer", ThemeColor::headingFill, ThemeColor::headingText, std::nullopt, this));
  tagRow->addStretch(1);
  column->addLayout(tagRow);
  // Only this inner layout is emptied and refilled by render(); the invite section, tag and
  // internet lines around it stay as built here.
  rows_ = new QVBoxLayout();
  rows_->setSpacing(12);
  column->addLayout(rows_);
  column->addWidget(new InternetLines(model_, this));
  auto& host = model_.clientRoom();
  // A row depends on both the roster and the admitted set, so a change in either rebuilds the
  // rows. The direct call below fills the list without waiting for a change.
  const auto again = [this] { render(); };
  subscriptions_.push_back(host.viewers.subscribe(again));
  subscriptions_.push_back(host.admitted.subscribe(again));
  render();
}

// The callbacks capture this, so they are dropped before the members they use are destroyed.
ClientRoomList::~ClientRoomList() { subscriptions_.clear(); }

// Rebuilds every row from the model rather than patching the old ones, so a button obtained from
// rowButton() should be looked up again after a change.
void ClientRoomList::render() {
  clear(rows_);
  const auto viewers = connectedViewers(model_);
  if (viewers.empty()) {
    rows_->addWidget(caption("No one is watching yet.", ThemeColor::inkSoft, this));
  }
  const auto& admitted = model_.clientRoom().admitted.get();
  for (const auto& viewer : viewers) {
    auto* row = new QWidget(this);
    // rowButton() finds the row by this object name, so it must stay the viewer's name exactly.
    row->setObjectName(q(viewer.name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* about = new QVBoxLayout();
    about->setSpacing(2);
    auto* name = new ThemedLabel(q(viewer.name), ThemeColor::ink, Theme::font(13, QFont::DemiBold), row);
    // The viewer chose its name: a long one is cut short, whole in the tooltip.
    name->setElided(true);
    about->addWidget(name);
    about->addWidget(caption(q(viewer.computer), ThemeColor::inkSoft, row));
    // How the viewer joined and how it is connected are separate facts: one that came by link over
    // the internet gets both lines. For the connection, the browser wording wins over the plain
    // internet one.
    if (viewer.viaLink) about->addWidget(caption("Joined by link", ThemeColor::inkSoft, row));
    if (viewer.inBrowser) {
      about->addWidget(caption("Over the internet · in browser", ThemeColor::inkSoft, row));
    } else if (viewer.overInternet) {
      about->addWidget(caption("Over the internet", ThemeColor::inkSoft, row));
    }
    // A connected viewer whose id is not in the admitted set is still waiting for an answer, so it
    // has no activity to show yet.
    const std::string doing = admitted.count(viewer.id) ? core::RoomLines::activityText(viewer) : "Asking to join";
    about->addWidget(caption(q(doing), ThemeColor::goldText, row));
    line->addLayout(about, 1);
    line->addSpacing(12);
    // The id is copied for the click handlers, because the viewer belongs to a local vector that
    // is gone when a button is pressed.
    const base::Uuid id = viewer.id;
    auto* disconnect = new QPushButton("Disconnect", row);
    disconnect->setToolTip("Close their connection. They can join again without a code.");
    connect(disconnect, &QPushButton::clicked, this, [this, id] {
      // The link is fetched at click time, as it may be absent now and present later; without one
      // the click does nothing.
      if (auto link = model_.clientRoom().link) link->disconnect(id);
    });
    line->addWidget(disconnect, 0, Qt::AlignTop);
    auto* remove = new QPushButton("Remove", row);
    remove->setToolTip(viewer.viaLink ? "Close their connection and forget their name. New Link keeps them out."
                                      : "Close their connection and forget their computer, so it needs a code next time.");
    connect(remove, &QPushButton::clicked, this, [this, id] {
      if (auto link = model_.clientRoom().link) link->remove(id);
    });
    line->addWidget(remove, 0, Qt::AlignTop);
    rows_->addWidget(row);
  }
  adjustSize();
  // The popover must follow the list as rows come and go. A list without a parent is its own
  // window and has just been resized.
  if (auto* w = window(); w != this && w->isWindow()) w->adjustSize();
}

// Goes through all rows with that name, as two viewers may share one, and returns the first
// visible button with the title, or null.
QPushButton* ClientRoomList::rowButton(const std::string& name, const QString& title) const {
  for (auto* row : findChildren<QWidget*>(q(name))) {
    for (auto* b : row->findChildren<QPushButton*>()) {
      if (b->text() == title && b->isVisibleTo(this)) return b;
    }
  }
  return nullptr;
}

// isVisibleTo() looks at hiding below the list only, so this works even before the list is on the
// screen.
std::vector<std::string> ClientRoomList::texts() const {
  std::vector<std::string> out;
  for (auto* label : findChildren<QLabel*>()) {
    if (label->isVisibleTo(this) && !label->text().isEmpty()) out.push_back(label->text().toStdString());
  }
  return out;
}

// ---- Badge --------------------------------------------------------------------------------------

ClientRoomBadge::ClientRoomBadge(RoomViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Client room badge");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  status_ = new ThemedLabel("", ThemeColor::inkSoft, Theme::font(11), this);
  status_->setWordWrap(false);
  status_->setAccessibleName("Client room status");
  status_->hide();
  // The animation drives this effect's opacity property. The effect belongs to the label, the
  // animation to the badge.
  statusFade_ = new QGraphicsOpacityEffect(status_);
  statusFade_->setOpacity(0);
  status_->setGraphicsEffect(statusFade_);
  statusAnimation_ = new QPropertyAnimation(statusFade_, "opacity", this);
  statusAnimation_->setDuration(fadeMs);
  statusAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
  // A line that has faded out leaves the row.
  connect(statusAnimation_, &QPropertyAnimation::finished, this, [this] {
    // The end of a fade-in arrives here too, so only a leaving line is hidden. Clearing its text
    // makes the next line count as new.
    if (statusLeaving_) {
      status_->hide();
      status_->clear();
    }
  });
  row->addWidget(status_);
  button_ = new QPushButton(this);
  button_->setFlat(true);
  button_->setAccessibleName("Corvel-Viewer");
  button_->setToolTip("Invite to Corvel-Viewer by link, and who's watching");
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* label = new QHBoxLayout(button_);
  label->setContentsMargins(6, 2, 6, 2);
  label->setSpacing(6);
  icon_ = new QLabel(button_);
  label->addWidget(icon_);
  label_ = new ThemedLabel("Corvel-Viewer", ThemeColor::deepSage, Theme::font(12, QFont::DemiBold), button_);
  label->addWidget(label_);
  count_ = new QLabel(button_);
  QFont digits = Theme::font(11, QFont::Bold);
  digits.setStyleHint(QFont::Monospace);
  count_->setFont(digits);
  label->addWidget(count_);
  connect(button_, &QPushButton::clicked, this, [this] { toggleRoom(); });
  row->addWidget(button_);
  auto& host = model_.clientRoom();
  const auto again = [this] { render(); };
  subscriptions_.push_back(host.viewers.subscribe(again));
  subscriptions_.push_back(host.status.subscribe(again));
  subscriptions_.push_back(host.notesFullLine.subscribe(again));
  // Colours are baked into the icon's pixels and the capsule's style sheet, so a theme change
  // needs a redraw.
  subscriptions_.push_back(Theme::appearance().subscribe(again));
  render();
}

ClientRoomBadge::~ClientRoomBadge() {
  subscriptions_.clear();
  delete popover_;
}

void ClientRoomBadge::render() {
  // A passing line (who joined, who left) goes over the lasting one.
  const auto& host = model_.clientRoom();
  const auto& status = host.status.get() ? host.status.get() : host.notesFullLine.get();
  if (status) {
    const QString text = q(*status);
    // render() also runs when only the roster or theme changed. The same line already shown or
    // fading in is then left alone, so its fade is not restarted.
    if (statusLeaving_ || status_->isHidden() || status_->text() != text) {
      // A new line fades in over the old one's place.
      if (status_->text() != text) statusFade_->setOpacity(0);
      status_->setText(text);
      status_->show();
      statusLeaving_ = false;
      fadeStatus(1);
    }
  } else if (!status_->isHidden() && !statusLeaving_) {
    // The text stays in place while it fades; the flag keeps later renders from starting the
    // fade-out again.
    statusLeaving_ = true;
    fadeStatus(0);
  }
  icon_->setPixmap(twoPeople(Theme::color(ThemeColor::deepSage)));
  const auto connected = connectedViewers(model_);
  count_->setVisible(!connected.empty());
  count_->setText(connected.empty() ? QString() : QString::number(connected.size()));
  // A capsule: the radius is half the height, which the padding sets.
  const int height = count_->fontMetrics().height() + 2;
  count_->setFixedHeight(height);
  count_->setStyleSheet(QString("color: white; background: %1; border-radius: %2px; padding: 1px 6px;")
                            .arg(Theme::color(ThemeColor::deepSage).name())
                            .arg(height / 2));
  // A push button's own size hint ignores a layout placed inside it, so the size comes from that
  // layout. It is taken anew each time because the capsule appears, vanishes and widens with its
  // digits.
  button_->setMinimumSize(button_->layout()->sizeHint());
  button_->setFixedSize(button_->layout()->sizeHint());
}

QString ClientRoomBadge::count() const { return count_->isVisibleTo(this) ? count_->text() : QString(); }

// The label keeps its text during the fade-out, hence the extra look at statusLeaving_.
QString ClientRoomBadge::statusText() const {
  return status_->isVisibleTo(this) && !statusLeaving_ ? status_->text() : QString();
}

double ClientRoomBadge::statusOpacity() const { return status_->isHidden() ? 0 : statusFade_->opacity(); }

// Starts from the present opacity, so a line that returns halfway through its fade-out, say at
// 0.5, rises from 0.5 without a jump. Stopping an animation midway does not emit finished, so an
// interrupted fade-out does not hide the label.
void ClientRoomBadge::fadeStatus(double to) {
  statusAnimation_->stop();
  statusAnimation_->setStartValue(statusFade_->opacity());
  statusAnimation_->setEndValue(to);
  statusAnimation_->start();
}

void ClientRoomBadge::toggleRoom() {
  if (popover_ != nullptr) {
    // Closing schedules the deletion; popover_ turns null when the destroyed signal arrives.
    popover_->close();
    return;
  }
  // A popup closes itself on a click outside it; the list goes with it.
  auto* popup = new QFrame(nullptr, Qt::Popup);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  keepClosedOnButton(popup, button_);
  popup->setFrameShape(QFrame::StyledPanel);
  popup->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new ClientRoomList(model_, popup));
  popover_ = popup;
  connect(popup, &QObject::destroyed, this, [this, popup] {
    if (popover_ == popup) popover_ = nullptr;
  });
  // The list sized itself before it joined the popup's layout, so the popup is fitted again here;
  // the position below needs its final width.
  popup->adjustSize();
  // Below the button, its arrow edge towards it; kept on the screen.
  QPoint at = button_->mapToGlobal(QPoint(button_->width() / 2 - popup->width() / 2, button_->height() + 4));
  popup->move(at);
  popup->show();
}

}  // namespace corvel::ui
