/*
 * Collects the text a widget paints by rendering it into a paint device that produces no pixels.
 * drawnText() sets up the device, whose engine stores each text item with its box and clip and
 * drops paths, polygons and pixmaps. The inkOf() functions then reduce runs or a plain string to
 * one comparable form.
 */
#include "src/app/ui/testing/drawn_text.h"

#include <algorithm>
#include <climits>

#include <QGraphicsEffect>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <QWidget>

namespace corvel::ui::testing {
namespace {

class RecordingEngine final : public QPaintEngine {
 public:
  // AllFeatures tells QPainter that the engine handles transforms and clips itself, so
  // drawTextItem() has to apply them.
  explicit RecordingEngine(QRectF whole) : QPaintEngine(QPaintEngine::AllFeatures), whole_(whole) {}
  std::vector<DrawnRun> runs;

  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  Type type() const override { return QPaintEngine::User; }

  void drawTextItem(const QPointF& at, const QTextItem& item) override {
    QPainter* p = painter();
    const QTransform toDevice = p->deviceTransform();
    // The point given is the start of the baseline, so the top lies one ascent above it: baseline
    // 20, ascent 11 and descent 3 give a box from 9 to 23 before the transform.
    const QRectF box = toDevice.mapRect(QRectF(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
    QRectF clip = whole_;
    const QRegion system = systemClip();
    // An empty system clip means none was set; intersecting with it would leave nothing visible.
    if (!system.isEmpty()) clip &= QRectF(system.boundingRect());
    if (p->hasClipping()) clip &= toDevice.mapRect(p->clipBoundingRect());
    runs.push_back({item.text(), box, toDevice.map(at), clip});
  }

 private:
  QRectF whole_;
};

class RecordingDevice final : public QPaintDevice {
 public:
  explicit RecordingDevice(const QWidget* like) : like_(like), engine_(QRectF(QPointF(0, 0), like->size())) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  std::vector<DrawnRun>& runs() { return engine_.runs; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return like_->width();
      case PdmHeight: return like_->height();
      // A ratio of 1 keeps the recorded coordinates in the widget's own logical pixels, on
      // high-density screens too.
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      case PdmWidthMM: return like_->widthMM();
      case PdmHeightMM: return like_->heightMM();
      case PdmDepth: return 32;
      case PdmNumColors: return INT_MAX;
      // The widget's own resolution, so the glyphs measure as on screen.
      case PdmDpiX: return like_->logicalDpiX();
      case PdmDpiY: return like_->logicalDpiY();
      case PdmPhysicalDpiX: return like_->physicalDpiX();
      case PdmPhysicalDpiY: return like_->physicalDpiY();
      default: return QPaintDevice::metric(m);
    }
  }

 private:
  const QWidget* like_;
  mutable RecordingEngine engine_;
};

}  // namespace

std::vector<DrawnRun> drawnText(QWidget* widget) {
  // A widget under a graphics effect is painted through a pixmap, which the engine drops along
  // with its text. Only enabled effects are listed, so those already off stay off afterwards.
  // findChildren() leaves out the widget itself, hence the separate check below.
  std::vector<QGraphicsEffect*> effects;
  for (auto* w : widget->findChildren<QWidget*>()) {
    if (auto* e = w->graphicsEffect(); e && e->isEnabled()) effects.push_back(e);
  }
  if (auto* e = widget->graphicsEffect(); e && e->isEnabled()) effects.push_back(e);
  for (auto* e : effects) e->setEnabled(false);
  RecordingDevice device(widget);
  widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
  for (auto* e : effects) e->setEnabled(true);
  return std::move(device.runs());
}

QString inkOf(const QString& text) {
  QList<uint> points;
  // Working in code points keeps a surrogate pair together while sorting. Repeats are kept: "to be
  // to" becomes "beoott".
  for (const uint c : text.toUcs4()) {
    if (!QChar::isSpace(c)) points.push_back(c);
  }
  std::sort(points.begin(), points.end());
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.data()), points.size());
}

QString inkOf(const std::vector<DrawnRun>& runs) {
  QString all;
  for (const auto& r : runs) all += r.text;
  return inkOf(all);
}

}  // namespace corvel::ui::testing
