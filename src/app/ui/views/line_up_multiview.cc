/*
 * Shows the live picture in a centred 16:9 area, with a transparent widget above it that draws one
 * box for each strip that has a camera region. Boxes are worked out from the model anew on every
 * paint, so a change in strips or synced cameras needs only a repaint. The geometry all starts
 * from pictureRect(): the tile, the box layer, the box positions and the black backing follow it
 * and must stay in step. A one-second timer refreshes the clock text.
 */
#include "src/app/ui/views/line_up_multiview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "src/app/ui/theme.h"
#include "src/app/ui/views/view_symbols.h"

namespace corvel::ui {
namespace {

const QColor kSystemGreen(52, 199, 89);

// The outlines, labels and check marks over the picture.
class Boxes final : public QWidget {
 public:
  Boxes(LineUpMultiview& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPoint origin = owner_.pictureRect().topLeft();
    for (const auto& box : owner_.boxes()) {
      // Box positions are relative to picture_, while this widget starts at the picture's corner,
      // so that corner is subtracted.
      const QRectF r = box.rect.translated(-origin);
      const QColor colour = box.synced ? kSystemGreen : Theme::color(ThemeColor::red);
      p.setPen(QPen(colour, 3));
      p.setBrush(Qt::NoBrush);
      // The pen is 3 wide and centred on its path; insetting by 1.5 keeps the whole stroke inside
      // the region.
      p.drawRect(r.adjusted(1.5, 1.5, -1.5, -1.5));
      // The label chip, 6 points inside the corner.
      const QFont font = Theme::font(12, QFont::DemiBold);
      const QFontMetricsF metrics(font);
      const double symbol = metrics.height() * 0.9;
      // Width adds up as 6 padding, the symbol, a 4 gap, the text and 6 padding; the text offset
      // below repeats the first three.
      const QRectF chip(r.left() + 6, r.top() + 6, 6 + symbol + 4 + metrics.horizontalAdvance(box.label) + 6,
                        metrics.height() + 4);
      QPainterPath path;
      path.addRoundedRect(chip, 4, 4);
      p.fillPath(path, colour);
      drawSymbol(p, box.synced ? "checkmark.circle.fill" : "circle.dashed",
                 QRectF(chip.left() + 6, chip.center().y() - symbol / 2, symbol, symbol), Qt::white,
                 box.synced ? colour : QColor());
      p.setFont(font);
      p.setPen(Qt::white);
      p.drawText(QRectF(chip.left() + 6 + symbol + 4, chip.top(), chip.width(), chip.height()), Qt::AlignVCenter,
                 box.label);
      if (box.synced) {
        const double s = box.markSize;
        const QRectF mark(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 84));
        // A soft shadow, pushed down and right of the mark: for s = 100 it spans 6 to 98 across
        // and 9 to 103 down.
        p.drawEllipse(mark.adjusted(s * 0.06, s * 0.09, -s * 0.02, s * 0.03));
        drawSymbol(p, "checkmark.circle.fill", mark, Qt::white, kSystemGreen);
      }
    }
  }

 private:
  LineUpMultiview& owner_;
};

}  // namespace

LineUpMultiview::LineUpMultiview(ViewsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Line-up multiview");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 24, 24, 24);
  stack->setSpacing(14);
  picture_ = new QWidget;
  picture_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  stack->addWidget(picture_, 1);
  tile_ = new TileView({&model_.liveHub(), core::VideoRegion::full, 0.5, false, 0, false}, picture_);
  // Made after the tile, so as a later sibling it is stacked above the video.
  boxes_ = new Boxes(*this, picture_);

  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  clock_ = new QLabel;
  clock_->setAccessibleName("Line-up clock");
  clock_->setFont(Theme::font(14, QFont::DemiBold));
  row->addWidget(clock_);
  auto* hint = new QLabel("Cook where every outlined camera can see the phone, close to a mic.");
  hint->setAccessibleName("Line-up instruction");
  hint->setObjectName("hint");
  row->addWidget(hint);
  row->addStretch(1);
  stop_ = new QPushButton("Stop");
  stop_->setAccessibleName("Stop");
  stop_->setToolTip("Stop listening and keep the cameras synced so far");
  // The button only tells the model; the cover does not hide itself.
  connect(stop_, &QPushButton::clicked, this, [this] { model_.stopLineUp(); });
  row->addWidget(stop_);
  stack->addLayout(row);

  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { tickClock(base::Date::now()); });
  timer_->start();
  // Fills the clock now, as the timer first fires after a full second.
  tickClock(base::Date::now());

  const auto again = [this] {
    // The box layer is a separate widget and gets its own repaint request.
    boxes_->update();
    update();
  };
  subs_.push_back(model_.strips().subscribe(again));
  subs_.push_back(model_.lineUpSynced().subscribe(again));
  // A palette holds fixed colours, so both labels need theirs set again when the appearance
  // changes.
  subs_.push_back(Theme::appearance().subscribe([this, hint] {
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, Theme::color(ThemeColor::inkSoft));
    hint->setPalette(pal);
    QPalette clockPalette = clock_->palette();
    clockPalette.setColor(QPalette::WindowText, Theme::color(ThemeColor::ink));
    clock_->setPalette(clockPalette);
    update();
  }));
  QPalette pal = hint->palette();
  pal.setColor(QPalette::WindowText, Theme::color(ThemeColor::inkSoft));
  hint->setPalette(pal);
}

void LineUpMultiview::tickClock(base::Date at) {
  clock_->setText(QString::fromUtf8("Listening for the cook… ") + QString::fromStdString(model_.lineUpElapsed(at)));
}

QRect LineUpMultiview::pictureRect() const {
  const QSize area = picture_->size();
  // The largest 16:9 size that fits, centred. An area of 1600 x 1000 gives 1600 x 900 at (0, 50).
  QSize fitted = QSize(16, 9).scaled(area, Qt::KeepAspectRatio);
  const QPoint at((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2);
  return QRect(at, fitted);
}

std::vector<LineUpMultiview::Box> LineUpMultiview::boxes() const {
  std::vector<Box> out;
  const QRect pic = pictureRect();
  const double W = pic.width(), H = pic.height();
  const auto& strips = model_.strips().get();
  const auto& synced = model_.lineUpSynced().get();
  for (int i = 0; i < static_cast<int>(strips.size()); ++i) {
    const auto& region = strips[static_cast<std::size_t>(i)].videoRegion;
    // A strip without a region gets no box but still uses up its index, so the synced lookup and
    // the name keep matching the model's strip numbers.
    if (!region) continue;
    Box box;
    box.strip = i;
    // Region values are fractions of the picture: x = 0.25 in a picture 1600 wide lies 400 from
    // its left edge.
    box.rect = QRectF(pic.left() + region->x * W, pic.top() + region->y * H, region->width * W, region->height * H);
    box.synced = synced.count(i) > 0;
    box.label = QString::fromStdString(model_.stripName(i));
    // A synced box of 400 x 225 gets a mark of 67.5, taken from the shorter side.
    box.markSize = box.synced ? 0.3 * std::min(box.rect.width(), box.rect.height()) : 0;
    out.push_back(box);
  }
  return out;
}

void LineUpMultiview::layoutPicture() {
  const QRect pic = pictureRect();
  tile_->setGeometry(pic);
  boxes_->setGeometry(pic);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(0, 0, pic.width(), pic.height()), 10, 10);
  // The mask is in the tile's own coordinates, hence the rectangle at (0, 0). It cuts the corners
  // to the same radius of 10 as the black backing.
  tile_->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

void LineUpMultiview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPicture();
}

void LineUpMultiview::paintEvent(QPaintEvent*) {
  // The layout can resize picture_ while this widget keeps its size, which brings no resizeEvent
  // here. Comparing first avoids setting the geometry and mask again on every paint.
  if (picture_->size() != QSize() && tile_->geometry() != pictureRect()) layoutPicture();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Theme::color(ThemeColor::cream, 0.97));
  // The black behind the picture.
  QPainterPath rounded;
  // pictureRect() is relative to picture_, so its position is added to paint in this widget's
  // coordinates.
  rounded.addRoundedRect(QRectF(pictureRect().translated(picture_->pos())), 10, 10);
  p.fillPath(rounded, Qt::black);
}

}  // namespace corvel::ui
