/*
 * Shows three strips' camera regions twice, as boxes over the picture and as entries in menus,
 * with the model as the only store. A pick is turned from a code into a region and sent to the
 * model; the model's change then comes back through the subscriptions to refresh, which redraws
 * boxes and menus alike. choice and region translate between the two forms. The sheet keeps no
 * region of its own, so boxes and menus cannot drift apart.
 */
#include "src/app/ui/controls/arrange_cameras_sheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app/ui/controls/camera_picture.h"
#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/region_box.h"
#include "src/app/ui/controls/visibility.h"
#include "src/app/ui/themed.h"
#include "src/core/timing/video_layout.h"

namespace corvel::ui {
namespace {

// The black picture area, clipped to its rounded corners.
class PictureArea final : public QWidget {
 public:
  std::function<void()> onResize;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The whole rectangle is filled first, so that the corners outside the rounded black shape
    // show the sheet's cream.
    p.fillRect(rect(), Theme::color(ThemeColor::cream));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(rounded(QRectF(rect()), 8));
  }
  void resizeEvent(QResizeEvent*) override {
    if (onResize) onResize();
  }
};

}  // namespace

// A region counts as a preset only if it equals one, so a box dragged slightly off its preset
// becomes custom. A missing region is handled first, since the comparisons read its value.
int ArrangeCamerasSheet::choice(const std::optional<core::VideoRegion>& region) {
  if (!region) return noCamera;
  const auto& boxes = core::MultiviewLayout::atemBoxes();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i] == *region) return static_cast<int>(i);
  }
  return *region == core::VideoRegion::full ? wholePicture : custom;
}

// The reverse of choice: 4 gives the fifth box, while 8, one past the last, falls through to the
// current region just as custom does. The lower bound must be tested before the cast, which would
// turn a negative code into a huge index.
std::optional<core::VideoRegion> ArrangeCamerasSheet::region(int code, const std::optional<core::VideoRegion>& current) {
  const auto& boxes = core::MultiviewLayout::atemBoxes();
  if (code == noCamera) return std::nullopt;
  if (code == wholePicture) return core::VideoRegion::full;
  if (code >= 0 && code < static_cast<int>(boxes.size())) return boxes[static_cast<std::size_t>(code)];
  return current;
}

ArrangeCamerasSheet::ArrangeCamerasSheet(ControlsViewModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle("Arrange Cameras");
  setAccessibleName("Arrange Cameras");
  setFixedWidth(720);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  column->addWidget(new ThemedLabel("Arrange Cameras", ThemeColor::ink, Theme::font(15, QFont::DemiBold)));
  auto* explain = new ThemedLabel(
      "Choose which part of the incoming picture is each person's camera. Drag a box to move it, or its corner to "
      "resize it.",
      ThemeColor::inkSoft, Theme::font(13));
  explain->setWordWrap(true);
  column->addWidget(explain);

  auto* area = new PictureArea;
  area_ = area;
  area_->setAccessibleName("Picture area");
  // The sheet's 720 less two margins of 20 leaves 680, and 680 * 9 / 16 = 382.5, rounded up to
  // 383.
  area_->setFixedSize(680, 383);  // 16:9 across the sheet's width
  picture_ = new CameraPicture(area_);
  hint_ = new QLabel("Choose a video input in the File menu to see its picture.", area_);
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setStyleSheet("color: rgba(255, 255, 255, 179);");
  // Children created later lie on top, so the boxes stand above the picture and the hint, and a
  // higher strip covers a lower one where they overlap.
  for (int i = 0; i < 3; ++i) boxes_[static_cast<std::size_t>(i)] = new RegionBox(model_, i, area_);
  // Set only after the picture, the hint and the boxes exist, because layoutArea uses them all.
  area->onResize = [this] { layoutArea(); };
  column->addWidget(area_);

  for (int i = 0; i < 3; ++i) {
    auto* row = new QHBoxLayout;
    auto* name = new ThemedLabel(QString::fromStdString(model_.stripName(i)), ThemeColor::ink, Theme::font(13));
    name->setMinimumWidth(120);
    auto* picker = new QComboBox;
    picker->setAccessibleName(QString::fromStdString(model_.stripName(i)));
    // activated reports a choice by the user, not a change made by code. The region comes from the
    // item's data, not its position: position 3 is "Multiview box 3" and carries code 2. The
    // current region is passed along so that picking "Custom" leaves it as it is.
    QObject::connect(picker, &QComboBox::activated, this, [this, i, picker](int position) {
      if (filling_) return;
      const int code = picker->itemData(position).toInt();
      const auto& strips = model_.strips().get();
      const auto current = static_cast<std::size_t>(i) < strips.size() ? strips[static_cast<std::size_t>(i)].videoRegion
                                                                      : std::nullopt;
      model_.setVideoRegion(region(code, current), i);
    });
    pickers_[static_cast<std::size_t>(i)] = picker;
    row->addWidget(name);
    row->addWidget(picker, 1);
    column->addLayout(row);
  }

  auto* bottom = new QHBoxLayout;
  lockedText_ = new ThemedLabel("Stop recording to change cameras.", ThemeColor::inkSoft, Theme::font(12));
  lockedText_->setAccessibleName("Stop recording to change cameras.");
  bottom->addWidget(lockedText_);
  bottom->addStretch(1);
  auto* done = new QPushButton("Done");
  done->setAccessibleName("Done");
  done->setDefault(true);
  QObject::connect(done, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(done);
  column->addLayout(bottom);

  const auto again = [this] { refresh(); };
  subs_.push_back(model_.strips().subscribe(again));
  subs_.push_back(model_.phase().subscribe(again));
  subs_.push_back(model_.videoActive().subscribe(again));
  refresh();
}

// An interrupted recording still counts as running, so the cameras stay fixed until it is stopped.
bool ArrangeCamerasSheet::locked() const {
  const PhaseKind kind = model_.phase().get().kind;
  return kind == PhaseKind::recording || kind == PhaseKind::interrupted;
}

void ArrangeCamerasSheet::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  layoutArea();
}

// A strip that the model does not list is treated like one without a camera: its box is hidden and
// not placed.
void ArrangeCamerasSheet::layoutArea() {
  picture_->setGeometry(area_->rect());
  hint_->setGeometry(area_->rect());
  const auto& strips = model_.strips().get();
  for (int i = 0; i < 3; ++i) {
    RegionBox* box = boxes_[static_cast<std::size_t>(i)];
    const auto region = static_cast<std::size_t>(i) < strips.size() ? strips[static_cast<std::size_t>(i)].videoRegion
                                                                     : std::nullopt;
    setShown(box, region.has_value());
    if (region) box->place(*region);
  }
}

void ArrangeCamerasSheet::refresh() {
  const bool video = model_.videoActive().get();
  setShown(picture_, video);
  setShown(hint_, !video);
  if (video) picture_->showRegion(model_.liveHub(), core::VideoRegion::full, 0.5, false, 0);
  // Disabling the area disables its children too, which stops the boxes from being dragged.
  area_->setEnabled(!locked());
  setShown(lockedText_, locked());
  layoutArea();

  // The flag covers the whole rebuild, from clearing the menus to selecting entries, so that
  // nothing done here is taken for a user's choice and written back to the model.
  filling_ = true;
  const auto& strips = model_.strips().get();
  for (int i = 0; i < 3; ++i) {
    QComboBox* picker = pickers_[static_cast<std::size_t>(i)];
    const auto region = static_cast<std::size_t>(i) < strips.size() ? strips[static_cast<std::size_t>(i)].videoRegion
                                                                     : std::nullopt;
    const int selected = choice(region);
    picker->clear();
    picker->addItem("No camera", noCamera);
    for (int b = 0; b < 8; ++b) picker->addItem(QString("Multiview box %1").arg(b + 1), b);
    picker->addItem("Whole picture", wholePicture);
    // "Custom" is listed only while it applies. Without the entry findData would return -1 and the
    // menu would show no selection.
    if (selected == custom) picker->addItem("Custom", custom);
    picker->setCurrentIndex(picker->findData(selected));
    picker->setEnabled(!locked());
  }
  filling_ = false;
}

}  // namespace corvel::ui
