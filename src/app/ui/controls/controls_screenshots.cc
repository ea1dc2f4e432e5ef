/*
 * Shows the controls one after another, saves each as a picture and returns the paths written. For
 * light and then dark it takes a toolbar per phase, the single controls and, when a shell model
 * source is given, the whole main window. The theme is global, so it is set before the widgets of
 * a look are built and put back at the end. Each model is declared before the widgets that read
 * it, so the widgets are destroyed first.
 */
#include "src/app/ui/controls/controls_screenshots.h"

#include <stdexcept>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include "src/app/ui/controls/arrange_cameras_sheet.h"
#include "src/app/ui/controls/controls_placement.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/headphone_control.h"
#include "src/app/ui/controls/main_toolbar.h"
#include "src/app/ui/controls/mic_strips.h"
#include "src/app/ui/controls/speakers_panel.h"
#include "src/app/ui/controls/strip_menu.h"
#include "src/app/ui/controls/strip_view.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/screenshots.h"
#include "src/app/ui/shell_model.h"
#include "src/app/ui/themed.h"
#include "src/base/settings_store.h"

namespace corvel::ui {
namespace {

void settle() {
  // Several passes, because handling one event can post others.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Lets the short eases (a speaking strip's frame, a photo brightening) finish.
void letEasesFinish() {
  QElapsedTimer clock;
  clock.start();
  // Waits by the clock while still handling events, since the eases advance only when the event
  // loop runs; a plain sleep would hold them still.
  while (clock.elapsed() < 400) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}


// A view on the ground it sits on in the window.
std::unique_ptr<QWidget> framed(QWidget* view, ThemeColor ground, QSize size, int margin = 12) {
  // Adding the view to the layout makes the frame its parent, so the caller owns both through the
  // returned pointer.
  auto frame = std::make_unique<Surface>(ground);
  auto* layout = new QVBoxLayout(frame.get());
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->addWidget(view);
  frame->resize(size);
  frame->show();
  return frame;
}

const char* phaseName(PhaseKind kind) {
  // There is no default case, so a compiler that checks enum switches can point out a new phase.
  // The empty string below is for values outside the enum.
  switch (kind) {
    case PhaseKind::preparing: return "preparing";
    case PhaseKind::failed: return "failed";
    case PhaseKind::ready: return "ready";
    case PhaseKind::recording: return "recording";
    case PhaseKind::interrupted: return "interrupted";
    case PhaseKind::stopped: return "stopped";
  }
  return "";
}

}  // namespace

std::vector<std::filesystem::path> writeControlsScreenshots(const std::filesystem::path& folder,
                                                            const ControlsScreenshotSources& sources) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The error_code overload does not throw, so a failure is turned into the promised exception
  // here. A folder that already exists is no error.
  if (ec) throw std::runtime_error("Couldn't make " + folder.string() + ": " + ec.message());
  std::vector<std::filesystem::path> written;
  const bool wasDark = Theme::isDark();
  for (bool dark : {false, true}) {
    Theme::setDark(dark);
    const std::string look = dark ? "dark" : "light";
    for (PhaseKind kind : {PhaseKind::preparing, PhaseKind::failed, PhaseKind::ready, PhaseKind::recording,
                           PhaseKind::interrupted, PhaseKind::stopped}) {
      // The phase travels as a plain int, so the source must cast it back to PhaseKind.
      auto model = sources.model(static_cast<int>(kind));
      // With margin 0 the toolbar gets the full 1440 by 52.
      auto frame = framed(new MainToolbar(*model), ThemeColor::cream, QSize(1440, 52), 0);
      written.push_back(saveScreenshot(frame.get(), folder, std::string("toolbar-") + phaseName(kind) + "-" + look));
    }
    auto model = sources.model(static_cast<int>(PhaseKind::recording));
    {
      auto* strips = new MicStrips(*model);
      // 230 plus the default margin of 12 above and below makes the frame's height of 254.
      strips->setFixedHeight(230);
      auto frame = framed(strips, ThemeColor::cream, QSize(460, 254));
      letEasesFinish();
      written.push_back(saveScreenshot(frame.get(), folder, "mixer-" + look));
      strips->strip(0)->toggleMenu();
      settle();
      // The menu may not have opened; its picture is then left out and the returned list is one
      // shorter.
      if (StripMenu* menu = strips->strip(0)->menu()) {
        written.push_back(saveScreenshot(menu, folder, "strip-menu-" + look));
        menu->close();
      }
    }
    {
      auto frame = framed(new HeadphoneControl(*model), ThemeColor::card, QSize(120, 90), 8);
      written.push_back(saveScreenshot(frame.get(), folder, "headphones-" + look));
    }
    {
      auto frame = framed(new SpeakersPanel(*model), ThemeColor::paleSage, QSize(340, 190), 14);
      written.push_back(saveScreenshot(frame.get(), folder, "speakers-" + look));
    }
    {
      // Takes a model of its own in the stopped phase, because setVideoRegion is ignored while
      // recording.
      auto stopped = sources.model(static_cast<int>(PhaseKind::stopped));
      ArrangeCamerasSheet sheet(*stopped);
      sheet.show();
      settle();
      written.push_back(saveScreenshot(&sheet, folder, "arrange-cameras-" + look));
    }
    if (sources.shellModel) {
      std::filesystem::create_directories(sources.scratch, ec);
      // Each look has its own settings file, so the dark window does not start from what the light
      // one stored.
      base::SettingsStore settings(sources.scratch / ("controls-" + look + ".json"));
      settings.set("launchMode", "cast");
      auto controls = sources.model(static_cast<int>(PhaseKind::recording));
      ShellOptions options;
      options.settings = &settings;
      options.reduceMotion = true;
      options.makeModel = [&](Role) { return sources.shellModel(); };
      options.placeViews = [&](MainWindow& window, ShellModel& shell) {
        // The models are joined before the controls are placed, so the controls are built on
        // models that already follow each other.
        if (sources.join) sources.join(*controls, shell);
        placeControls(window, *controls);
      };
      MainWindow main(options);
      main.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
      main.show();
      settle();
      // Set again once the window is up, so the picture has this look even if building the window
      // changed the global theme.
      Theme::setDark(dark);
      letEasesFinish();
      written.push_back(saveScreenshot(&main, folder, "main-with-controls-" + look));
    }
  }
  Theme::setDark(wasDark);
  return written;
}

}  // namespace corvel::ui
