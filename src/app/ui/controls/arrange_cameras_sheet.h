// The sheet on which each person's camera is set as a box of the incoming
// picture (typically a switcher's multiview): a preset per strip from a
// menu, or the strip's box dragged and resized over the live picture. Every
// change goes to the model at once; "Done" only closes the sheet. While a
// recording runs or is interrupted nothing on it can be changed.
//
// Main thread only.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QDialog>

#include "src/base/observable.h"
#include "src/core/timing/video_region.h"

class QComboBox;
class QLabel;

namespace corvel::ui {

class CameraPicture;
class ControlsViewModel;
class RegionBox;

class ArrangeCamerasSheet final : public QDialog {
 public:
  static constexpr int noCamera = -1;
  static constexpr int wholePicture = 100;
  static constexpr int custom = 101;

  explicit ArrangeCamerasSheet(ControlsViewModel& model, QWidget* parent = nullptr);

  // The preset code of a region: -1 none, 0-7 a multiview box, 100 the whole
  // picture, 101 anything else.
  static int choice(const std::optional<core::VideoRegion>& region);
  // The region a code stands for; 101 and unknown codes keep `current`.
  static std::optional<core::VideoRegion> region(int code, const std::optional<core::VideoRegion>& current);

  bool locked() const;
  QWidget* pictureArea() const { return area_; }
  RegionBox* box(int strip) const { return boxes_[static_cast<std::size_t>(strip)]; }
  QComboBox* picker(int strip) const { return pickers_[static_cast<std::size_t>(strip)]; }
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutArea();

  ControlsViewModel& model_;
  QWidget* area_ = nullptr;
  CameraPicture* picture_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* lockedText_ = nullptr;
  std::array<RegionBox*, 3> boxes_{};
  std::array<QComboBox*, 3> pickers_{};
  bool filling_ = false;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
