/*
 * Shows the compressor's settings as a checkbox, a slider for each value and a Reset button, and
 * writes each change straight to the model. The view holds no settings of its own: a handler
 * copies the model's current ones, changes what it stands for and hands the whole set back. The
 * model's notification then runs `refresh()`, which redraws all controls from the model.
 * `refreshing_` is set meanwhile, so that moving the controls does not write to the model again.
 */
#include "src/app/ui/compressor_settings_view.h"

#include <cmath>
#include <cstdio>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "src/app/ui/shell_model.h"
#include "src/app/ui/themed.h"

namespace corvel::ui {
namespace {

std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

}  // namespace

// Truncation goes toward zero, so -18.7 shows as "-18 dB".
std::string thresholdText(double dB) { return std::to_string(static_cast<long long>(std::trunc(dB))) + " dB"; }
std::string ratioText(double ratio) { return format("%.1f:1", ratio); }
// Rounding matters because a product such as 0.005 × 1000 can land just under the whole number; it
// still shows as "5 ms".
std::string millisecondsText(double seconds) {
  return std::to_string(static_cast<long long>(std::round(seconds * 1000))) + " ms";
}
std::string makeupText(double dB) { return format("+%.1f dB", dB); }

CompressorSettingsView::CompressorSettingsView(ShellModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  auto* title = new QLabel("Compressor");
  title->setFont(Theme::font(13, QFont::Bold));
  header->addWidget(title);
  header->addStretch(1);
  reset_ = new QPushButton("Reset");
  reset_->setAccessibleName("Reset");
  header->addWidget(reset_);
  column->addLayout(header);

  on_ = new QCheckBox("Compress each mic as it comes in");
  on_->setAccessibleName(on_->text());
  column->addWidget(on_);

  // The sliders share one parent so that a single `setEnabled` greys them all when the compressor
  // is off.
  sliders_ = new QWidget;
  auto* sliderColumn = new QVBoxLayout(sliders_);
  sliderColumn->setContentsMargins(0, 0, 0, 0);
  sliderColumn->setSpacing(8);
  using S = core::CompressorSettings;
  struct Field {
    const char* title;
    // A pointer to the member lets one loop and one handler serve all the values.
    double S::*field;
    core::ClosedRange range;
    double step;
    std::string (*text)(double);
  };
  const Field fields[] = {
      {"Threshold", &S::threshold, S::thresholdRange, 1, thresholdText},
      {"Ratio", &S::ratio, S::ratioRange, 0.5, ratioText},
      {"Attack", &S::attack, S::attackRange, 0.001, millisecondsText},
      {"Release", &S::release, S::releaseRange, 0.01, millisecondsText},
      {"Makeup", &S::makeup, S::makeupRange, 0.5, makeupText},
  };
  for (const Field& f : fields) {
    auto* line = new QHBoxLayout;
    auto* name = new QLabel(f.title);
    name->setFixedWidth(70);
    line->addWidget(name);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setAccessibleName(f.title);
    // QSlider knows only whole numbers, so a position counts steps from the lower bound. A range
    // of 1 to 20 in steps of 0.5 would give positions 0 to 38.
    slider->setRange(0, static_cast<int>(std::lround((f.range.upper - f.range.lower) / f.step)));
    line->addWidget(slider, 1);
    auto* value = new QLabel;
    value->setFixedWidth(70);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setFont(Theme::mono(12));
    value->setAccessibleName(QString(f.title) + " value");
    line->addWidget(value);
    sliderColumn->addLayout(line);
    rows_.push_back(Row{f.field, f.range.lower, f.step, f.text, slider, value});
    // The handler copies the field, minimum and step, because `fields` is gone once the
    // constructor returns.
    QObject::connect(slider, &QSlider::valueChanged, this, [this, field = f.field, min = f.range.lower,
                                                             step = f.step](int position) {
      if (refreshing_) return;
      auto settings = model_.compressor().get();
      // The reverse of the mapping in `refresh()`: with a minimum of 1 and a step of 0.5, position
      // 6 gives 4.0.
      settings.*field = min + position * step;
      model_.setCompressor(settings);
    });
  }
  column->addWidget(sliders_);

  auto* help = new ThemedLabel(
      "Evens out each person's level and makes them louder, in your headphones, playback and the recording. The "
      "meters and who's-talking detection still read the raw mics.",
      ThemeColor::inkSoft, Theme::font(12));
  help->setWordWrap(true);
  column->addWidget(help);

  QObject::connect(on_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    auto settings = model_.compressor().get();
    settings.isOn = on;
    model_.setCompressor(settings);
  });
  QObject::connect(reset_, &QPushButton::clicked, this, [this] {
    auto preset = core::CompressorSettings::standard;
    // Reset restores the values but leaves the compressor on or off as it was.
    preset.isOn = model_.compressor().get().isOn;
    model_.setCompressor(preset);
  });
  sub_ = model_.compressor().subscribe([this] { refresh(); });
  refresh();
}

void CompressorSettingsView::refresh() {
  refreshing_ = true;
  const auto& settings = model_.compressor().get();
  on_->setChecked(settings.isOn);
  sliders_->setEnabled(settings.isOn);
  for (auto& row : rows_) {
    const double value = settings.*(row.field);
    // A value between two steps moves the slider to the nearest one, while the text shows the
    // value itself. The guard keeps that rounded position from being written back.
    row.slider->setValue(static_cast<int>(std::lround((value - row.min) / row.step)));
    row.value->setText(QString::fromStdString(row.text(value)));
  }
  auto preset = core::CompressorSettings::standard;
  // The on state is copied over before comparing, so Reset is enabled only when some other setting
  // differs from the standard.
  preset.isOn = settings.isOn;
  reset_->setEnabled(!(settings == preset));
  refreshing_ = false;
}

}  // namespace corvel::ui
