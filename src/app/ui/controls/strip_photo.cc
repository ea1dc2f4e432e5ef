/*
 * Keeps two ready-made grey copies of the photo, one for each end of the darkening, and blends
 * them while painting, so a fade step needs no work per pixel. setImage() and a resize rebuild
 * both copies, while setSpeaking() only starts the animation, whose steps move darkening_ and ask
 * for a repaint.
 */
#include "src/app/ui/controls/strip_photo.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "src/app/ui/controls/control_symbols.h"
#include "src/app/ui/icons.h"
#include "src/app/ui/theme.h"

namespace corvel::ui {
namespace {
constexpr double kQuiet = 0.4;
constexpr double kSpeaking = 0.24;
}  // namespace

StripPhoto::StripPhoto(QWidget* parent) : QWidget(parent) {
  registerControlSymbols();
  fade_.setDuration(250);
  fade_.setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    darkening_ = v.toDouble();
    update();
  });
}

void StripPhoto::setImage(QImage image) {
  // The same pixel data handed in again skips the rebuild; a null image goes through and empties
  // both copies.
  if (image.cacheKey() == image_.cacheKey() && !image.isNull()) return;
  image_ = std::move(image);
  prepare();
  update();
}

void StripPhoto::setSpeaking(bool speaking) {
  if (speaking == speaking_) return;
  speaking_ = speaking;
  fade_.stop();
  // Starting from the value now drawn keeps a change in mid-fade from jumping.
  fade_.setStartValue(darkening_);
  fade_.setEndValue(speaking ? kSpeaking : kQuiet);
  fade_.start();
}

QImage StripPhoto::processed(double darkening) const {
  if (image_.isNull() || width() <= 0 || height() <= 0) return {};
  // Fill the area keeping the aspect, anchored to the top edge, centred across.
  const QSize area = size() * devicePixelRatioF();
  const QImage scaled = image_.scaled(area, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // The scaled image covers the area, so surplus width is cut equally left and right. A 400x300
  // photo for a 100x200 area becomes about 267x200 and is cut from x = 83.
  QImage out = scaled.copy((scaled.width() - area.width()) / 2, 0, area.width(), area.height())
                   .convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const double grey = (0.2126 * qRed(line[x]) + 0.7152 * qGreen(line[x]) + 0.0722 * qBlue(line[x])) / 255.0;
      // Contrast is halved around mid-grey, then darkened. At 0.4 white gives 0.75 - 0.4 = 0.35,
      // drawn as 89, and black falls below zero and is clamped to 0.
      const double v = std::clamp((grey - 0.5) * 0.5 + 0.5 - darkening, 0.0, 1.0);
      const int c = static_cast<int>(std::lround(v * 255));
      line[x] = qRgb(c, c, c);
    }
  }
  out.setDevicePixelRatio(devicePixelRatioF());
  return out;
}

void StripPhoto::prepare() {
  quiet_ = processed(kQuiet);
  speaking_img_ = processed(kSpeaking);
}

void StripPhoto::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  prepare();
}

void StripPhoto::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::color(ThemeColor::stripGround));
  if (image_.isNull()) {
    QColor glyph = Theme::color(ThemeColor::sage);
    glyph.setAlphaF(0.5f);
    const QPixmap person = Icons::pixmap("person.fill", glyph, 34, devicePixelRatioF());
    p.drawPixmap((width() - 34) / 2, (height() - 34) / 2, person);
    return;
  }
  // Brightness is additive, so the eased value is the blend of the two ends.
  const double t = std::clamp((kQuiet - darkening_) / (kQuiet - kSpeaking), 0.0, 1.0);
  // The quiet copy is drawn opaque and the brighter one over it at opacity t: a darkening of 0.32
  // gives t = 0.5.
  p.drawImage(0, 0, quiet_);
  if (t > 0) {
    p.setOpacity(t);
    p.drawImage(0, 0, speaking_img_);
    p.setOpacity(1);
  }
  QLinearGradient shade(0, 0, 0, height());
  shade.setColorAt(0, QColor(0, 0, 0, static_cast<int>(0.30 * 255)));
  shade.setColorAt(1, QColor(0, 0, 0, static_cast<int>(0.75 * 255)));
  p.fillRect(rect(), shade);
}

}  // namespace corvel::ui
