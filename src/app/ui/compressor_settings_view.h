// The compressor section of the settings window: on/off, five sliders and
// Reset, editing the model's compressor settings directly (every move is one
// assignment of the whole value, which the model stores and applies).
#pragma once

#include <string>

#include <QWidget>

#include "src/base/observable.h"
#include "src/core/timing/compressor.h"

class QCheckBox;
class QPushButton;
class QSlider;
class QLabel;

namespace corvel::ui {

class ShellModel;

// The display texts of the five rows.
std::string thresholdText(double dB);
std::string ratioText(double ratio);
std::string millisecondsText(double seconds);
std::string makeupText(double dB);

class CompressorSettingsView final : public QWidget {
 public:
  explicit CompressorSettingsView(ShellModel& model, QWidget* parent = nullptr);

 private:
  struct Row {
    double core::CompressorSettings::*field;
    double min;
    double step;
    std::string (*text)(double);
    QSlider* slider;
    QLabel* value;
  };
  void refresh();

  ShellModel& model_;
  QCheckBox* on_ = nullptr;
  QPushButton* reset_ = nullptr;
  QWidget* sliders_ = nullptr;
  std::vector<Row> rows_;
  bool refreshing_ = false;
  base::Subscription sub_;
};

}  // namespace corvel::ui
