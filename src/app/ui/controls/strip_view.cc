/*
 * Builds one mixer strip from stacked child widgets and keeps them in step with the model. Changes
 * in the observed model values lead to refresh(), which reads the state afresh, chooses between
 * camera tile and photo, rebuilds the tag if needed, starts the speaking ease and lays everything
 * out again. Subscriptions to the session's own values are renewed by bindSession() when the
 * session is replaced. Mouse events on the tile come through eventFilter() and become crop
 * changes, and a dropped file becomes the strip's photo; both go to the model and not straight to
 * the widgets.
 */
#include "src/app/ui/popover.h"
#include "src/app/ui/controls/strip_view.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "src/app/ui/controls/camera_picture.h"
#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/strip_menu.h"
#include "src/app/ui/controls/strip_meter.h"
#include "src/app/ui/controls/strip_photo.h"
#include "src/app/ui/controls/visibility.h"
#include "src/app/ui/keyboard_path.h"
#include "src/app/ui/popcorn_icon.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/theme.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

constexpr double kCorner = 10;

// The dark gradient over a camera tile, from clear at the middle to black
// at 65 % at the bottom; it takes no clicks.
class Shade final : public QWidget {
 public:
  explicit Shade(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, height() / 2.0, 0, height());
    g.setColorAt(0, QColor(0, 0, 0, 0));
    g.setColorAt(1, QColor(0, 0, 0, static_cast<int>(0.65 * 255)));
    p.fillRect(QRectF(0, height() / 2.0, width(), height() / 2.0), g);
  }
};

// The line-up check: a green disc with a white check.
class LinedUpBadge final : public QWidget {
 public:
  explicit LinedUpBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    setToolTip("Lined up: this camera's delay was measured from a cook");
    setAccessibleName("Lined up");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x34, 0xC7, 0x59));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    QPainterPath check;
    check.moveTo(4.5, 8.3);
    check.lineTo(7, 10.8);
    check.lineTo(11.6, 5.6);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
  }
};

// The round settings button with the popcorn bucket.
class MenuButton final : public QAbstractButton {
 public:
  explicit MenuButton(StripView* strip) : QAbstractButton(strip), strip_(strip) {
    setFixedSize(28, 28);
    setToolTip("Mic settings");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFocusShape(this, QRectF(rect()), 14);
  }

 protected:
  // Only the circle counts as a hit, so a click in a corner of the 28-pixel square does not press
  // the button.
  bool hitButton(const QPoint& pos) const override { return QRegion(rect(), QRegion::Ellipse).contains(pos); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool open = strip_->showingMenu();
    p.setPen(Qt::NoPen);
    p.setBrush(open ? Theme::color(ThemeColor::gold) : Theme::color(ThemeColor::card, 0.92));
    p.drawEllipse(QRectF(rect()));
    // Larger than the landing's outline and filled: at this size an outline
    // a pixel wide reads as a waste bin, not as the strip's settings.
    paintPopcornBadge(p, QRectF(4, 4, 20, 20), Theme::color(open ? ThemeColor::ink : ThemeColor::goldText),
                      Theme::color(open ? ThemeColor::gold : ThemeColor::card));
  }

 private:
  StripView* strip_;
};

// The frame over the strip: deep sage while speaking, gold while the menu is open.
class Frame final : public QWidget {
 public:
  explicit Frame(StripView* strip) : QWidget(strip), strip_(strip) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double speaking = strip_->speakingAmount();
    if (speaking <= 0 && !strip_->showingMenu()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Speaking wins over the open menu; while it eases in or out the deep sage fades over the gold or nothing.
    QColor colour = Theme::color(ThemeColor::deepSage);
    // Each channel moves in a straight line from what lies under to the deep sage, so at 0.5 over
    // an open menu's gold the frame has the colour midway between the two.
    if (speaking < 1) {
      const QColor under = strip_->showingMenu() ? Theme::color(ThemeColor::gold) : QColor(0, 0, 0, 0);
      colour = QColor::fromRgbF(under.redF() + (colour.redF() - under.redF()) * speaking,
                                under.greenF() + (colour.greenF() - under.greenF()) * speaking,
                                under.blueF() + (colour.blueF() - under.blueF()) * speaking,
                                under.alphaF() + (1 - under.alphaF()) * speaking);
    }
    p.setPen(QPen(colour, 2.5));
    p.setBrush(Qt::NoBrush);
    // The inset is half the pen's 2.5 pixels, so the whole stroke stays inside the widget. The
    // radius shrinks by the same amount, which puts the stroke's outer edge on the strip's own
    // rounded corner.
    p.drawPath(rounded(QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), kCorner - 1.25));
  }

 private:
  StripView* strip_;
};

}  // namespace

StripView::StripView(ControlsViewModel& model, int index, QWidget* parent)
    : QWidget(parent), model_(model), index_(index) {
  setAccessibleName(QString("Mic %1 strip").arg(index + 1));
  setAcceptDrops(true);
  setAutoFillBackground(false);
  photo_ = new StripPhoto(this);
  tile_ = new CameraPicture(this);
  tile_->setToolTip("Drag sideways to reframe (the big picture follows)");
  tile_->setCursor(Qt::SizeHorCursor);
  // The strip handles the tile's mouse events itself, in eventFilter().
  tile_->installEventFilter(this);
  shade_ = new Shade(this);
  meter_ = new StripMeter(model_, index_, this);
  badge_ = new LinedUpBadge(this);
  auto* button = new MenuButton(this);
  menuButton_ = button;
  QObject::connect(button, &QAbstractButton::clicked, this, [this] { toggleMenu(); });
  frame_ = new Frame(this);
  ease_.setDuration(150);
  ease_.setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(&ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    speakingAmount_ = v.toDouble();
    frame_->update();
    if (parentWidget()) parentWidget()->update();  // the row draws the glow
  });

  const auto again = [this] { refresh(); };
  subs_.push_back(model_.strips().subscribe(again));
  subs_.push_back(model_.phase().subscribe(again));
  subs_.push_back(model_.activeStrip().subscribe(again));
  subs_.push_back(model_.lineUp().subscribe(again));
  subs_.push_back(model_.videoActive().subscribe(again));
  // A new session brings its own speaker and tile values, so a plain refresh is not enough here:
  // the strip has to subscribe to them again.
  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  // Must come after the child widgets are made, because it ends in the first refresh(), which uses
  // them.
  bindSession();
}

StripView::~StripView() {
  // An open menu still commits its draft name as it goes, but this strip hears nothing more of it.
  if (menu_ != nullptr) {
    // The menu's destroyed signal would otherwise call refresh() on a strip that is being torn
    // down. Deleting the menu here, and not leaving it to the QWidget destructor, lets it go while
    // the strip's members still exist.
    QObject::disconnect(menu_, nullptr, this, nullptr);
    delete menu_;
  }
}

void StripView::bindSession() {
  // Drops the subscriptions to the previous session before taking new ones, so they do not pile
  // up. With no session the list stays empty and the strip is still refreshed.
  sessionSubs_.clear();
  if (auto session = model_.session().get()) {
    sessionSubs_.push_back(session->speakers().subscribe([this] { refresh(); }));
    sessionSubs_.push_back(session->videoTiles().subscribe([this] { refresh(); }));
  }
  refresh();
}

bool StripView::isSpeaking() const {
  // The active strip alone is not enough: outside a running recording, an interrupted one
  // included, no strip counts as speaking.
  return model_.phase().get().kind == PhaseKind::recording && model_.activeStrip().get() == index_;
}

bool StripView::showsTile() const { return model_.stripVideo(index_).has_value(); }

bool StripView::showsLineUpBadge() const {
  const auto& lineUp = model_.lineUp().get();
  // A measured delay shows no badge while the strip has no picture to put it on.
  return showsTile() && lineUp && lineUp->cameraDelays.count(index_) > 0;
}

double StripView::tagOpacity() const {
  // Without a tag the cast gets a null pointer and yields null, so the answer is 1.0.
  auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(tag_ ? tag_->graphicsEffect() : nullptr);
  return effect ? effect->opacity() : 1.0;
}

void StripView::refresh() {
  const core::ChannelStrip& strip = model_.strips().get().at(static_cast<std::size_t>(index_));
  const auto video = model_.stripVideo(index_);
  setShown(tile_, video.has_value());
  setShown(shade_, video.has_value());
  setShown(photo_, !video.has_value());
  if (video) {
    // A strip with no crop of its own is shown at 0.5, the same value from which reframe() starts
    // a first drag.
    tile_->showRegion(video->hub, video->region, strip.panelCrop.value_or(0.5), true, video->lag);
    tile_->setOpacity(0.7);
  } else {
    const auto file = model_.photo(index_);
    const std::string path = file ? file->string() : std::string();
    // refresh() runs on many kinds of change, so the file is read from disk only when its path
    // differs from the last one. A new picture therefore needs a new path to be noticed.
    if (path != photoPath_) {
      photoPath_ = path;
      photo_->setImage(path.empty() ? QImage() : QImage(QString::fromStdString(path)));
    }
    photo_->setSpeaking(isSpeaking());
  }
  setShown(badge_, showsLineUpBadge());

  const core::Speaker look = model_.stripSpeakerLook(index_);
  const std::string name = model_.stripName(index_);
  // Joins what the tag is built from, with -1 for no colour. As long as the text is the same the
  // tag is kept, which saves making a new widget on each refresh.
  const std::string key = name + "|" + std::to_string(look.number) + "|" + std::to_string(look.colorIndex.value_or(-1)) +
                          "|" + look.displayName();
  if (key != tagKey_ || tag_ == nullptr) {
    tagKey_ = key;
    delete tag_;
    tag_ = Tag::forSpeaker(look, name, this);
    tag_->setAttribute(Qt::WA_TransparentForMouseEvents);
    tag_->setGraphicsEffect(new QGraphicsOpacityEffect(tag_));
    // A child made after its parent is on screen stays hidden until it is shown explicitly.
    tag_->show();
  }
  // The cast relies on the effect being installed whenever a tag is built above; giving the tag
  // another kind of effect would break it.
  static_cast<QGraphicsOpacityEffect*>(tag_->graphicsEffect())->setOpacity(strip.isMuted ? 0.55 : 1.0);
  menuButton_->setAccessibleName(QString::fromStdString(name) + " mic settings");
  // Only a change restarts the ease, since refreshes for other reasons would keep setting it back.
  // It starts from the amount now drawn, so speech that stops at 0.6 fades from 0.6.
  if (const bool speaking = isSpeaking(); speaking != wasSpeaking_) {
    wasSpeaking_ = speaking;
    ease_.stop();
    ease_.setStartValue(speakingAmount_);
    ease_.setEndValue(speaking ? 1.0 : 0.0);
    ease_.start();
  }
  // A rebuilt tag may have a new size and, as the newest child, lies on top of the frame until the
  // stacking is set again.
  relayout();
  frame_->update();
  menuButton_->update();
  if (parentWidget()) parentWidget()->update();  // the row draws the glow
}

void StripView::relayout() {
  const QRect all = rect();
  tile_->setGeometry(all);
  shade_->setGeometry(all);
  photo_->setGeometry(all);
  meter_->setGeometry(8, 40, 6, 64);
  if (tag_) {
    const QSize t = tag_->sizeHint();
    // Centred across, with its lower edge 8 pixels above the strip's: a tag 60 wide in a strip 120
    // wide starts at x = 30.
    tag_->setGeometry((width() - t.width()) / 2, height() - 8 - t.height(), t.width(), t.height());
  }
  badge_->move(width() - 8 - badge_->width(), 8);
  menuButton_->move(width() - 6 - menuButton_->width(), 6);
  frame_->setGeometry(all);
  // Stacking: picture, meter, tag, badge, then the button and the frame on top.
  meter_->raise();
  if (tag_) tag_->raise();
  badge_->raise();
  menuButton_->raise();
  // Raised last to lie over everything; it lets mouse events through, so the button under it still
  // gets its clicks.
  frame_->raise();
}

void StripView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QPainterPath clip = rounded(QRectF(rect()), kCorner);
  // The mask also clips the children, which gives the picture its rounded corners. It is made for
  // one size, so each resize has to renew it.
  setMask(QRegion(clip.toFillPolygon().toPolygon()));
  relayout();
}

void StripView::toggleMenu() {
  if (menu_ != nullptr) {
    menu_->close();
    return;
  }
  menu_ = new StripMenu(model_, index_, this);
  StripMenu* menu = menu_;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  keepClosedOnButton(menu, menuButton_);
  // menu_ is cleared when the menu is really destroyed, so showingMenu() holds until then.
  // Comparing with the captured pointer keeps the end of an earlier menu from clearing a newer
  // one.
  QObject::connect(menu, &QObject::destroyed, this, [this, menu] {
    if (menu_ == menu) menu_ = nullptr;
    refresh();
  });
  // The position below uses the menu's width, so the size must be settled first. For a menu 200
  // wide the offset from the 28-pixel button is 14 - 100 = -86, which centres it underneath.
  menu->adjustSize();
  menu->move(menuButton_->mapToGlobal(QPoint(menuButton_->width() / 2 - menu->width() / 2, menuButton_->height() + 4)));
  menu->show();
  refresh();
}

void StripView::reframe(double dx) {
  const double w = tile_->width();
  const double h = tile_->height();
  // dx is the whole distance since the press, not the last step, so the crop at the start is kept
  // until endReframe(). Adding to the current crop instead would count earlier movement again.
  if (!dragStart_) {
    dragStart_ = model_.strips().get().at(static_cast<std::size_t>(index_)).panelCrop.value_or(0.5);
  }
  // The width of a 16:9 picture at the tile's height that does not fit in the tile. For a tile
  // 100x200 about 256 pixels are hidden, so dragging 64 to the right lowers the crop by 0.25.
  const double hidden = h * 16.0 / 9.0 - w;
  // Keeps a tile as wide as the picture or wider from dividing by zero or turning the drag's
  // direction round.
  const double divisor = hidden > 1 ? hidden : 1;
  model_.setPanelCrop(*dragStart_ - dx / divisor, index_);
}

bool StripView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != tile_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      pressX_ = static_cast<QMouseEvent*>(event)->globalPosition().x();
      return true;
    case QEvent::MouseMove: {
      if (!pressX_) return false;
      const double dx = static_cast<QMouseEvent*>(event)->globalPosition().x() - *pressX_;
      // Movement under a pixel does not begin a drag, so a plain click leaves the crop alone. Once
      // a drag runs, small distances count too, and the picture can be brought back to where it
      // began.
      if (!dragStart_ && std::abs(dx) < 1) return true;
      reframe(dx);
      return true;
    }
    case QEvent::MouseButtonRelease:
      pressX_.reset();
      endReframe();
      return true;
    default:
      return false;
  }
}

void StripView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void StripView::dropEvent(QDropEvent* event) {
  if (dropFiles(event->mimeData()->urls())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

bool StripView::dropFiles(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return false;
  model_.setPhoto(std::filesystem::path(urls.front().toLocalFile().toStdString()), index_);
  return true;
}

}  // namespace corvel::ui
