// The row of the people on the microphones below the video: always the three
// strips of the model, left to right, in a fixed width, and the headphone
// control at the right end while the headphone monitor plays. The glow
// around a speaking strip is drawn here, behind it.
//
// Main thread only; the recording machine only.
#pragma once

#include <array>

#include <QWidget>

#include "src/base/observable.h"

namespace corvel::ui {

class ControlsViewModel;
class HeadphoneControl;
class StripView;

class MicStrips final : public QWidget {
 public:
  explicit MicStrips(ControlsViewModel& model, QWidget* parent = nullptr);

  StripView* strip(int index) const { return strips_[static_cast<std::size_t>(index)]; }
  HeadphoneControl* headphones() const { return headphones_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitStrips();

  ControlsViewModel& model_;
  std::array<StripView*, 3> strips_{};
  HeadphoneControl* headphones_ = nullptr;
  QWidget* group_ = nullptr;
  base::Subscription playing_;
};

}  // namespace corvel::ui
