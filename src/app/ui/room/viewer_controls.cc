/*
 * Draws the viewer's toolbar controls from the room model and sends clicks back to it. The widgets
 * subscribe to the model's observables, and a change runs render(), which reads everything afresh
 * instead of being handed the new value. The sessions menu works differently: it is refilled each
 * time it is about to open. User actions only call the model, and the display follows when the
 * model's values change.
 */
#include "src/app/ui/room/viewer_controls.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include "src/app/ui/room/room_view_helpers.h"
#include "src/core/export/time_format.h"
#include "src/core/link/room_lines.h"

namespace corvel::ui {

namespace {

using room_views::q;

using Kind = capture::LinkClientState::Kind;

// False as well when the feed shows something other than a folder, since get_if then gives null.
bool showsFolder(const core::ViewerFeed& feed, const std::string& folder) {
  const auto* f = std::get_if<core::ViewerFeed::Folder>(&feed.showing());
  return f && f->name == folder;
}

QIcon dot(const QColor& color) {
  QPixmap pixmap(8, 8);
  // A new pixmap's pixels are undefined, so it is cleared before the circle is drawn.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(color);
  p.setPen(Qt::NoPen);
  p.drawEllipse(0, 0, 8, 8);
  return QIcon(pixmap);
}

}  // namespace

// ---- Sessions menu ---------------------------------------------------------------------------------

std::string RoomSessionsMenu::label(const core::SessionEntry& entry) const {
  if (entry.isRecording) return "Recording now";
  // A title of only spaces and tabs, or an empty one, counts as blank. With 754 seconds the text
  // becomes "Untitled — 2025-03-04 1530 · 12:34", and "Open" takes precedence over "Downloaded"
  // when both hold.
  const bool blank = entry.title.find_first_not_of(" \t") == std::string::npos;
  std::string text = (blank ? std::string("Untitled") : entry.title) + " — " + entry.folder + " · " +
                     core::formatElapsed(entry.duration);
  auto& v = model_.clientViewer();
  if (showsFolder(v.feed.get(), entry.folder)) {
    text += " · Open";
  } else if (!entry.files.empty() && v.cache && v.cache->isCurrent(entry)) {
    // A session with no files has nothing in the cache to be current.
    text += " · Downloaded";
  }
  return text;
}

// The recording session is always on offer, even with no files listed, so it is tested first. Any
// other session needs files, and then either a connection to fetch them over or a current copy in
// the cache.
bool RoomSessionsMenu::isEnabled(const core::SessionEntry& entry) const {
  if (entry.isRecording) return true;
  if (entry.files.empty()) return false;
  auto& v = model_.clientViewer();
  return v.state->kind == Kind::connected || (v.cache && v.cache->isCurrent(entry));
}

void RoomSessionsMenu::fill(QMenu& menu) {
  // The same menu is filled again at every opening; without this the entries would pile up.
  menu.clear();
  auto& v = model_.clientViewer();
  if (v.sessions->empty()) {
    menu.addAction(v.state->kind == Kind::connected ? "No sessions yet" : "Not connected")->setEnabled(false);
    return;
  }
  for (const auto& entry : v.sessions.get()) {
    auto* action = menu.addAction(q(label(entry)));
    action->setEnabled(isEnabled(entry));
    // The entry is captured by value, because the host's list can be replaced while the menu is
    // open. The lambda also holds this object, which must therefore outlive the menu's use.
    QObject::connect(action, &QAction::triggered, &menu, [this, entry] { model_.openRoomSession(entry); });
  }
}

// ---- Sound toggle -------------------------------------------------------------------------------------

ViewerSoundControl::ViewerSoundControl(RoomViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  toggle_ = new QToolButton(this);
  toggle_->setAutoRaise(true);
  // The new setting is worked out from the model, not from the button, so the two can't drift
  // apart.
  connect(toggle_, &QToolButton::clicked, this, [this] { model_.setViewerSoundMuted(!model_.viewerSoundMuted().get()); });
  row->addWidget(toggle_);
  slider_ = new QSlider(Qt::Horizontal, this);
  // The slider counts in thousandths: a volume of 0.8 is position 800, and position 500 writes
  // back 0.5.
  slider_->setRange(0, 1000);
  slider_->setFixedWidth(70);
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    const double volume = value / 1000.0;
    // Skips the write when the model already has this volume. One slider step is 0.001, far above
    // the tolerance, so real moves get through.
    if (std::abs(volume - model_.viewerSoundVolume().get()) > 1e-6) model_.setViewerSoundVolume(volume);
  });
  row->addWidget(slider_);
  subscriptions_.push_back(model_.viewerSoundMuted().subscribe([this] { render(); }));
  subscriptions_.push_back(model_.viewerSoundVolume().subscribe([this] { render(); }));
  render();
}

ViewerSoundControl::~ViewerSoundControl() { subscriptions_.clear(); }

void ViewerSoundControl::render() {
  const bool muted = model_.viewerSoundMuted().get();
  toggle_->setIcon(QIcon::fromTheme(muted ? "audio-volume-muted" : "audio-volume-high",
                                    style()->standardIcon(muted ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume)));
  toggle_->setToolTip(muted ? "Hear the live mics (muted)" : "Mute the live mics");
  slider_->setVisible(!muted);
  const int value = static_cast<int>(std::lround(model_.viewerSoundVolume().get() * 1000));
  if (slider_->value() != value) {
    // Without the blocker, showing a volume would change it: 0.1234 rounds to position 123, and
    // valueChanged would then write 0.123 back to the model.
    const QSignalBlocker block(slider_);
    slider_->setValue(value);
  }
}

// ---- The toolbar group -----------------------------------------------------------------------------------

ViewerControl::ViewerControl(RoomViewModel& model, QWidget* parent) : QWidget(parent), model_(model), sessions_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  back_ = new QPushButton("Back to Live", this);
  back_->setToolTip("Follow the host's live session again");
  connect(back_, &QPushButton::clicked, this, [this] { model_.returnToLive(); });
  row->addWidget(back_);
  row->addWidget(new ViewerSoundControl(model_, this));
  sessionsButton_ = new QToolButton(this);
  sessionsButton_->setText("Sessions");
  sessionsButton_->setPopupMode(QToolButton::InstantPopup);
  menu_ = new QMenu(sessionsButton_);
  sessionsButton_->setMenu(menu_);
  // Filling at opening time means labels and enabled states reflect the connection, feed and cache
  // of that moment, with no subscription for the menu.
  connect(menu_, &QMenu::aboutToShow, this, [this] { sessions_.fill(*menu_); });
  row->addWidget(sessionsButton_);
  pill_ = new QPushButton(this);
  pill_->setFlat(true);
  pill_->setToolTip("Corvel-Viewer: your name and the host");
  // The fixed height is twice the 15px corner radius in render(), which gives the pill its round
  // ends; change them together.
  pill_->setFixedHeight(30);
  connect(pill_, &QPushButton::clicked, this, [this] { model_.showClientRoomSetup(); });
  row->addWidget(pill_);
  auto& v = model_.clientViewer();
  // The activity text is asked for, not observed, so it is refreshed only when one of the values
  // below changes.
  const auto again = [this] { render(); };
  subscriptions_.push_back(v.state.subscribe(again));
  subscriptions_.push_back(v.feed.subscribe(again));
  subscriptions_.push_back(v.hostName.subscribe(again));
  subscriptions_.push_back(v.overInternet.subscribe(again));
  subscriptions_.push_back(v.linkJoin.subscribe(again));
  subscriptions_.push_back(v.sessions.subscribe(again));
  subscriptions_.push_back(v.downloading.subscribe(again));
  subscriptions_.push_back(v.downloadProgress.subscribe(again));
  // The dot and the style sheet hold fixed colours, so a change of appearance needs a new render.
  subscriptions_.push_back(Theme::appearance().subscribe(again));
  render();
}

ViewerControl::~ViewerControl() { subscriptions_.clear(); }

// The connection state is looked at first. Kinds the switch doesn't name fall through to the link
// join, then to the host name, ending at "Not connected" when there is neither.
std::string ViewerControl::statusText() const {
  auto& v = model_.clientViewer();
  const auto& s = v.state.get();
  switch (s.kind) {
    case Kind::connected:
      return model_.viewerActivity().text();
    case Kind::needsCode:
      // A place in line comes before the other two texts; the code is asked for only when the host
      // isn't waiting for a recording to finish.
      if (s.place) return core::RoomLines::placeText(*s.place);
      if (!s.waitingForRecording) return "Type the code";
      return "Waiting for " + v.hostName->value_or("the host") + " to finish recording";
    case Kind::reconnecting:
      return "Reconnecting…";
    case Kind::connecting:
    case Kind::passcodeLineBusy:
      return v.overInternet.get() ? "Connecting over the internet…" : "Connecting…";
    default:
      break;
  }
  if (v.linkJoin.get() && v.linkJoin.get()->step.kind == app::ClientRoomViewer::LinkJoin::Step::Kind::looking) {
    return "Looking for the Corvel on this network…";
  }
  if (!v.hostName.get()) return "Not connected";
  return "Looking for " + *v.hostName.get() + "…";
}

ThemeColor ViewerControl::dotColor() const {
  const auto kind = model_.clientViewer().state->kind;
  if (kind == Kind::connected) return ThemeColor::green;
  if (kind == Kind::reconnecting) return ThemeColor::gold;
  return ThemeColor::sage;
}

void ViewerControl::render() {
  // The button is there only while a past session's folder is showing, as there is otherwise
  // nothing to go back from.
  back_->setVisible(std::holds_alternative<core::ViewerFeed::Folder>(model_.clientViewer().feed->showing()));
  pill_->setIcon(dot(Theme::color(dotColor())));
  pill_->setText(q(statusText()));
  auto font = Theme::font(12, QFont::DemiBold);
  pill_->setFont(font);
  const auto page = Theme::color(ThemeColor::page).name();
  auto edge = Theme::color(ThemeColor::deepSage);
  edge.setAlphaF(0.25);
  // The two-argument arg() fills %1 and %2; each later call fills the lowest number left, so red,
  // green and blue must stay in this order.
  pill_->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid rgba(%3,%4,%5,64); "
                               "border-radius: 15px; padding: 0 12px; }")
                           .arg(page, Theme::color(ThemeColor::ink).name())
                           .arg(edge.red())
                           .arg(edge.green())
                           .arg(edge.blue()));
}

}  // namespace corvel::ui
