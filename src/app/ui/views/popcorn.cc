/*
 * Plans and animates short-lived kernel widgets on an overlay that each window keeps. A burst
 * finds or makes the overlay, converts its starting point to heights above the overlay's bottom,
 * and schedules staggered launches. Each launch draws random values, lets flight() turn them into
 * a curve, and runs one animation that places the sprite until it deletes itself. Flight maths has
 * y pointing up and widgets have it pointing down, so positions and turns are flipped only at the
 * moment of placing.
 */
#include "src/app/ui/views/popcorn.h"

#include <cmath>
#include <random>

#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "src/app/ui/theme.h"

namespace corvel::ui::Popcorn {
namespace {

// One engine, seeded on first use and shared by every draw, so kernels launched close together
// still differ.
std::mt19937& random() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}
double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random()); }
bool coin() { return std::bernoulli_distribution(0.5)(random()); }

// The overlay over a window's content: it lets every mouse event through
// and follows the window's size.
class Overlay final : public QWidget {
 public:
  explicit Overlay(QWidget* window) : QWidget(window) {
    setObjectName("PopcornOverlay");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    window->installEventFilter(this);
    // A child added to a window already on screen stays hidden until shown, and must lie above its
    // siblings.
    raise();
    show();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // No layout manages the overlay, so it copies the window's size itself.
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
};

void launch(QPointF start, double floor, QWidget* overlayWidget) {
  const double s = uniform(13, 19);
  const double d = uniform(25, 110) * (coin() ? -1 : 1);
  const double h = uniform(40, 95);
  const double r = uniform(2, 6) * (coin() ? -1 : 1);
  const Flight f = flight(start, floor, d, h, s, r);
  // Room for the picture at any angle: a square's diagonal is about 1.41 times its side. For s =
  // 16 the box is 26, the diagonal about 22.6.
  const int box = static_cast<int>(std::ceil(s * 1.5)) + 2;
  auto* kernel = new Sprite(kernelImage(), QSizeF(s, s), overlayWidget);
  kernel->resize(box, box);
  const auto place = [kernel](QPointF centre, double angle, double scale, double opacity) {
    kernel->move(static_cast<int>(centre.x() - kernel->width() / 2.0), static_cast<int>(centre.y() - kernel->height() / 2.0));
    // y upwards in the flight, downwards on screen: the turn is mirrored.
    kernel->set(-angle, scale, opacity);
  };
  const double height = overlayWidget->height();
  const auto toWidget = [height](QPointF p) { return QPointF(p.x(), height - p.y()); };
  QEasingCurve path(QEasingCurve::BezierSpline);
  path.addCubicBezierSegment(QPointF(0.3, 0.1), QPointF(0.7, 1.0), QPointF(1, 1));
  auto* animation = new QVariantAnimation(kernel);
  animation->setStartValue(0.0);
  // The value runs evenly from 0 to the total over that same time, so it reads as elapsed seconds.
  animation->setEndValue(f.total());
  animation->setDuration(static_cast<int>(f.total() * 1000));
  QObject::connect(animation, &QVariantAnimation::valueChanged, kernel, [=](const QVariant& value) {
    const double t = value.toDouble();
    QPointF at = f.end;
    if (t < f.duration) {
      const double u = path.valueForProgress(t / f.duration);
      const double v = 1 - u;
      // A quadratic Bezier curve from start to end, pulled towards the control point; u is the
      // eased progress, not plain time.
      at = v * v * f.start + 2 * v * u * f.control + u * u * f.end;
    } else if (t < f.duration + 0.22) {
      const double k = (t - f.duration) / 0.22;
      // The hop climbs 6 units in the first 40% of its 0.22 seconds and is back on the floor at
      // the end.
      at.setY(f.end.y() + (k < 0.4 ? 6 * k / 0.4 : 6 * (1 - k) / 0.6));
    }
    const double angle = f.turn * std::min(t / f.duration, 1.0);
    const double scale = t < 0.35 ? spring(t, 0.2, 1, 400, 10) : 1.0;
    double opacity = 1;
    // The fade starts 0.7 seconds after landing and lasts 0.35, which together make the 1.05 that
    // total() adds to the flight.
    if (t > f.duration + 0.7) opacity = std::max(0.0, 1 - (t - f.duration - 0.7) / 0.35);
    place(toWidget(at), angle, scale, opacity);
  });
  // The animation is the kernel's child and goes with it.
  QObject::connect(animation, &QVariantAnimation::finished, kernel, &QObject::deleteLater);
  // Placed before it is shown, so it never appears in the overlay's corner.
  place(toWidget(f.start), 0, 0.2, 1);
  kernel->show();
  animation->start();
}

}  // namespace

double spring(double t, double from, double mass, double stiffness, double damping) {
  const double w0 = std::sqrt(stiffness / mass);
  const double zeta = damping / (2 * std::sqrt(stiffness * mass));
  // The lower bound keeps the root real and the division below away from zero when damping is
  // critical or stronger. The kernels' 400 and 10 with mass 1 give zeta = 0.25, so they swing past
  // full size and back.
  const double wd = w0 * std::sqrt(std::max(1 - zeta * zeta, 1e-9));
  const double x = std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
  // x is the share of the distance still to go; it is 1 at t = 0, which returns exactly `from`.
  return 1 - (1 - from) * x;
}

Sprite::Sprite(QImage picture, QSizeF drawn, QWidget* parent) : QWidget(parent), picture_(std::move(picture)), drawn_(drawn) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Sprite::set(double angle, double scale, double opacity) {
  angle_ = angle;
  scale_ = scale;
  opacity_ = opacity;
  update();
}

void Sprite::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(opacity_);
  // The origin moves to the centre first, so that turning and scaling happen about it.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_ * 180 / M_PI);
  p.scale(scale_, scale_);
  p.drawImage(QRectF(QPointF(-drawn_.width() / 2, -drawn_.height() / 2), drawn_), picture_);
}

Flight flight(QPointF start, double floor, double d, double h, double s, double r) {
  Flight f;
  f.start = start;
  f.size = s;
  // Positions are centres, so half the size above the floor rests the kernel's lower edge on it.
  f.end = QPointF(start.x() + 1.8 * d, floor + s / 2);
  // The curve does not reach its control point: between ends of equal height, a control point 2h
  // up gives a peak of h.
  f.control = QPointF(start.x() + d, start.y() + 2 * h);
  f.turn = r;
  // Higher starts fall longer: 700 above the floor takes 0.5 + 0.55 = 1.05 seconds. A start below
  // the floor counts as zero height.
  f.duration = std::max(start.y() - floor, 0.0) / 1400 + 0.55;
  return f;
}

const QImage& kernelImage() {
  static const QImage image = [] {
    QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
    // At ratio 2 the 128 pixels are drawn as 64 units, the height the flip in `oval` relies on: y
    // = 10, h = 10 becomes top 44.
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The layout's ovals have their origin at the bottom left.
    const auto oval = [&](double x, double y, double w, double h) { p.drawEllipse(QRectF(x, 64 - y - h, w, h)); };
    p.setBrush(QColor::fromRgbF(0.85f, 0.74f, 0.5f));
    oval(17, 21, 30, 30), oval(8, 20, 24, 24), oval(32, 20, 24, 24), oval(15, 11, 22, 22), oval(29, 11, 22, 22),
        oval(22, 36, 20, 20);
    p.setBrush(QColor::fromRgbF(1.0f, 0.94f, 0.86f));
    // The same ovals inset by 2 on each side, leaving a darker rim. They must come after the first
    // set.
    oval(19, 23, 26, 26), oval(10, 22, 20, 20), oval(34, 22, 20, 20), oval(17, 13, 18, 18), oval(31, 13, 18, 18),
        oval(24, 38, 16, 16);
    p.setBrush(Theme::color(ThemeColor::gold));
    oval(25, 10, 14, 10);
    return img;
  }();
  return image;
}

QWidget* overlay(QWidget* view) {
  QWidget* window = view != nullptr ? view->window() : nullptr;
  if (window == nullptr) return nullptr;
  // The object name is the only link to an existing overlay, so it must match the one set in the
  // constructor. Raising it again puts it over widgets added since.
  if (auto* existing = window->findChild<QWidget*>("PopcornOverlay", Qt::FindDirectChildrenOnly)) {
    existing->raise();
    return existing;
  }
  return new Overlay(window);
}

int burst(const QRectF& rect, QWidget* view, bool reduceMotion) {
  if (reduceMotion) return 0;
  QWidget* layer = overlay(view);
  if (layer == nullptr) return 0;
  const QPoint centre = view->mapTo(layer->window(), rect.center().toPoint());
  const QPoint inOverlay = layer->mapFrom(layer->window(), centre);
  // Flights are planned with y upwards from the overlay's bottom.
  const QPointF start(inOverlay.x(), layer->height() - inOverlay.y());
  const int n = std::uniform_int_distribution<int>(1, 10)(random());
  QPointer<QWidget> guard(layer);
  for (int i = 0; i < n; ++i) {
    // Launches are 60 ms apart, so five kernels leave at 0 to 240 ms. With the layer as context,
    // pending launches are dropped if it is destroyed.
    QTimer::singleShot(static_cast<int>(i * 60), layer, [guard, start] {
      if (guard) launch(start, 0, guard);
    });
  }
  return n;
}

int burstFromRecordButton(QWidget* window, bool reduceMotion) {
  if (window == nullptr) return 0;
  // Only the centre matters: 130 in from the right edge and 14 down, so (1310, 14) in a window
  // 1440 wide.
  const QRectF rect(window->width() - 190, 4, 120, 20);
  return burst(rect, window, reduceMotion);
}

int burstFromRecordButton(bool reduceMotion) {
  QWidget* window = QApplication::activeWindow();
  if (window == nullptr) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->isWindow()) {
        window = w;
        break;
      }
    }
  }
  return burstFromRecordButton(window, reduceMotion);
}

}  // namespace corvel::ui::Popcorn
