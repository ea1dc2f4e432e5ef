#include "src/app/ui/screenshots.h"

#include <stdexcept>

#include <QApplication>
#include <QPixmap>
#include <QScrollArea>

#include "src/app/ui/main_window.h"
#include "src/app/ui/settings_view.h"
#include "src/app/ui/shortcuts_sheet.h"
#include "src/app/ui/theme.h"
#include "src/base/settings_store.h"

namespace corvel::ui {
namespace {

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace

std::filesystem::path saveScreenshot(QWidget* widget, const std::filesystem::path& folder, const std::string& name) {
  settle();
  const std::filesystem::path file = folder / (name + ".png");
  // Written beside and renamed, so whoever looks meanwhile sees a whole picture.
  const std::filesystem::path part = folder / (name + ".png." + std::to_string(QCoreApplication::applicationPid()));
  if (!widget->grab().save(QString::fromStdString(part.string()), "PNG")) {
    throw std::runtime_error("Couldn't write " + file.string());
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) throw std::runtime_error("Couldn't write " + file.string() + ": " + ec.message());
  return file;
}

std::vector<std::filesystem::path> writeScreenshots(const std::filesystem::path& folder, const ScreenshotSources& sources) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error("Couldn't make " + folder.string() + ": " + ec.message());
  std::filesystem::create_directories(sources.scratch, ec);
  std::vector<std::filesystem::path> written;
  const bool wasDark = Theme::isDark();
  for (bool dark : {false, true}) {
    Theme::setDark(dark);
    const std::string look = dark ? "dark" : "light";

    base::SettingsStore settings(sources.scratch / ("landing-" + look + ".json"));
    {
      ShellOptions options;
      options.settings = &settings;
      options.makeModel = [](Role) -> std::unique_ptr<ShellModel> { return nullptr; };
      MainWindow landing(options);
      landing.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
      landing.show();
      written.push_back(saveScreenshot(&landing, folder, "landing-" + look));
    }
    {
      ShellOptions options;
      options.settings = &settings;
      options.vault = sources.vault;
      options.makePanels = sources.makePanels;
      options.reduceMotion = true;  // a still picture
      options.makeModel = [&](Role) { return sources.recordingModel(); };
      settings.set("launchMode", "cast");
      MainWindow main(options);
      main.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
      main.show();
      settle();
      Theme::setDark(dark);  // the model's own appearance must not win here
      written.push_back(saveScreenshot(&main, folder, "main-recording-" + look));

      QWidget* settingsWindow = main.settingsWindow();
      settingsWindow->show();
      settingsWindow->resize(settingsWindow->width(), 1400);
      if (auto* scroll = settingsWindow->findChild<QScrollArea*>()) {
        written.push_back(saveScreenshot(scroll->widget(), folder, "settings-" + look));
      }
      settingsWindow->hide();

      ShortcutsSheet sheet(&main);
      sheet.show();
      written.push_back(saveScreenshot(&sheet, folder, "shortcuts-" + look));
    }
  }
  Theme::setDark(wasDark);
  return written;
}

}  // namespace corvel::ui
