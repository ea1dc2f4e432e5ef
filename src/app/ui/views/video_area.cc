/*
 * Keeps one tile, a red tint and a notice label in step with the model. Changes in the subscribed
 * model or session values lead to refresh(), which picks the picture anew and sets the tile's spec
 * and both overlays from it. Mouse handlers turn a sideways drag into a new crop and hand it to
 * the model, starting from the picture refresh() chose last. The drag state lives from press to
 * release.
 */
#include "src/app/ui/views/video_area.h"

#include <algorithm>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "src/app/ui/theme.h"
#include "src/core/link/room_lines.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

class Tint final : public QWidget {
 public:
  explicit Tint(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::color(ThemeColor::red, 0.2)); }
};

}  // namespace

VideoArea::VideoArea(ViewsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Video area");
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Creation order is stacking order: the tint lies over the tile and the notice over both. Tint
  // and notice let mouse events through, so neither blocks a drag.
  tile_ = new TileView({}, this);
  tile_->setAccessibleName("Video picture");
  tint_ = new Tint(this);
  tint_->hide();
  held_ = new QLabel(QString::fromStdString(std::string(core::RoomLines::pictureHeldText)), this);
  held_->setWordWrap(true);
  held_->setAlignment(Qt::AlignCenter);
  held_->setAttribute(Qt::WA_TransparentForMouseEvents);
  held_->setFont(Theme::font(13, QFont::DemiBold));
  held_->setStyleSheet("QLabel { color: white; background: rgba(0,0,0,153); border-radius: 8px; padding: 12px; }");
  held_->hide();

  const auto again = [this] { refresh(); };
  subs_.push_back(model_.phase().subscribe(again));
  subs_.push_back(model_.playhead().subscribe(again));
  subs_.push_back(model_.videoActive().subscribe(again));
  subs_.push_back(model_.panelStrip().subscribe(again));
  subs_.push_back(model_.videoCrop().subscribe(again));
  subs_.push_back(model_.streamPictureHeld().subscribe(again));
  subs_.push_back(model_.strips().subscribe(again));
  subs_.push_back(Theme::appearance().subscribe(again));
  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  bindSession();
}

void VideoArea::bindSession() {
  // The old session's subscriptions go first, so that only the current session's cuts and takes
  // trigger a refresh. With no session the list stays empty, and the refresh below still runs.
  sessionSubs_.clear();
  if (auto s = model_.session().get()) {
    const auto again = [this] { refresh(); };
    sessionSubs_.push_back(s->cuts().subscribe(again));
    sessionSubs_.push_back(s->takes().subscribe(again));
  }
  refresh();
}

bool VideoArea::playheadOnCut() const {
  if (!playbackAvailable(model_)) return false;
  const auto s = model_.session().get();
  if (!s) return false;
  const auto& words = s->words().get();
  const double playhead = model_.playhead().get();
  // Counts the words that start at or before the playhead, which needs words sorted by start. With
  // starts 0, 1 and 2 and the playhead at 1.5, n is 2 and word 1 is tested. A pause after a word
  // still counts as that word; before the first word n is 0 and the answer is false.
  const auto n = std::upper_bound(words.begin(), words.end(), playhead,
                                  [](double t, const core::Word& w) { return t < w.start; }) -
                 words.begin();
  return n >= 1 && s->isCut(n - 1);
}

void VideoArea::refresh() {
  TileView::Spec spec;
  bool tinted = false;
  bool held = false;
  // Tooltip, spec and both flags start from their defaults on every pass, so a branch sets only
  // what differs and nothing lingers from the previous picture.
  setToolTip(QString());
  if (model_.streamsPast()) {
    picture_ = Picture::pastStream;
    spec.hub = &model_.playbackHub();
    held = model_.streamPictureHeld().get();
  } else if (const auto panel = model_.panelVideo()) {
    picture_ = Picture::panel;
    spec = {panel->hub, panel->region, panel->crop, model_.playheadInRetake(), panel->lag, false};
    tinted = playheadOnCut();
    setToolTip("Drag sideways to reframe");
  } else if (model_.role() == Role::viewer && model_.showsLiveVideo()) {
    picture_ = Picture::viewerLive;
    spec.hub = &model_.liveHub();
  } else if (model_.showsLiveVideo()) {
    picture_ = Picture::livePreview;
    spec.hub = &model_.previewHub();
    spec.crop = model_.videoCrop().get();
    setToolTip("Drag sideways to reframe");
  } else if (model_.hasVideoPlayer()) {
    picture_ = Picture::player;
    spec.hub = &model_.playbackHub();
    spec.grayscale = model_.playheadInRetake();
    spec.fit = true;
    tinted = playheadOnCut();
  } else {
    picture_ = Picture::none;
  }
  tile_->setSpec(spec);
  tile_->setVisible(picture_ != Picture::none);
  tint_->setVisible(tinted);
  held_->setVisible(held);
  update();
}

// isHidden() reads the overlay's own flag, so the answer holds even while the area itself is not
// on screen; isVisible() would then be false.
bool VideoArea::cutTintShown() const { return !tint_->isHidden(); }
bool VideoArea::heldNoticeShown() const { return !held_->isHidden(); }

void VideoArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  tile_->setGeometry(rect());
  tint_->setGeometry(rect());
  const int inset = 16;
  // The width is fixed before adjustSize() so that the wrapped text gets its height from it, which
  // the centring below needs. An area 270 wide gives 238; below 72 the label stays at 40.
  held_->setFixedWidth(std::max(40, width() - 2 * inset));
  held_->adjustSize();
  held_->move(inset, (height() - held_->height()) / 2);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()), 12, 12);
  // The mask clips the child widgets to the rounded corners too; the rounded fill in paintEvent()
  // shapes only the ground behind them.
  setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

void VideoArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()), 12, 12);
  p.fillPath(rounded, Theme::color(ThemeColor::videoGround));
}

void VideoArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && (picture_ == Picture::livePreview || picture_ == Picture::panel)) {
    pressAt_ = event->position();
  }
}

void VideoArea::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) return;
  const double dx = event->position().x() - pressAt_->x();
  // Movement under one pixel on both axes does not begin a drag. Once begun, the test is skipped,
  // so the pointer can return to where it started.
  if (!dragStart_ && std::abs(dx) < 1 && std::abs(event->position().y() - pressAt_->y()) < 1) return;
  // Negative, so dragging right lowers the crop. At width 270 travel is -583.2, and 100 pixels to
  // the right take a crop of 0.5 to about 0.329. A zero width would divide by zero, hence the
  // return.
  const double travel = width() * -2.16;
  if (travel == 0) return;
  if (picture_ == Picture::livePreview) {
    // The crop is taken once per drag because dx is measured from the press; adding it to the
    // current crop would count earlier movement again.
    if (!dragStart_) dragStart_ = model_.videoCrop().get();
    model_.setVideoCrop(std::clamp(*dragStart_ + dx / travel, 0.0, 1.0));
  } else if (picture_ == Picture::panel) {
    const auto panel = model_.panelVideo();
    if (!panel) return;
    if (!dragStart_) {
      dragStart_ = panel->crop;
      // Remembers the strip the drag began on, so the crop keeps going to it if the panel switches
      // to another strip midway.
      dragStrip_ = panel->strip;
    }
    model_.setPanelCrop(*dragStart_ + dx / travel, dragStrip_.value_or(panel->strip));
    refresh();
  }
}

void VideoArea::mouseReleaseEvent(QMouseEvent*) {
  pressAt_.reset();
  dragStart_.reset();
  dragStrip_.reset();
}

}  // namespace corvel::ui
