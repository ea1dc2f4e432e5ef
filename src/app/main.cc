// The corvel program: the studio's desktop application.
//
//   corvel [LINK...]               opens the studio (a join link is handed to
//                                  a running Corvel when there is one)
//   corvel --screenshot FOLDER     writes pictures of the views and ends
//   corvel --quit-after-first-frame
//                                  ends once the window has drawn (start-up checks)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include "src/app/app_shell_model.h"

#include "src/app/ui/desktop_preferences.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/screenshots.h"
#include "src/app/ui/single_instance.h"
#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/theme.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Arguments {
  std::optional<std::filesystem::path> screenshots;
  bool quitAfterFirstFrame = false;
  bool newInstance = false;
  std::vector<std::string> links;
};

Arguments parse(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--screenshot" && i + 1 < argc) {
      a.screenshots = argv[++i];
    } else if (arg == "--quit-after-first-frame") {
      a.quitAfterFirstFrame = true;
    } else if (arg == "--new-instance") {
      a.newInstance = true;
    } else if (!arg.starts_with("--")) {
      a.links.push_back(arg);
    }
  }
  return a;
}

bool hasDisplay() {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Ends the program once the window has drawn its first frame.
class FirstFrame final : public QObject {
 public:
  explicit FirstFrame(Clock::time_point start) : start_(start) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      done_ = true;
      QTimer::singleShot(0, qApp, [start = start_] {
        const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("corvel: first frame after %.0f ms\n", ms);
        std::fflush(stdout);
        QApplication::quit();
      });
    }
    return false;
  }

 private:
  Clock::time_point start_;
  bool done_ = false;
};

// Runs work once the window has drawn its first frame (at once after that),
// so the model's launch, its panels and the speech models come after it.
class AfterFirstPaint final : public QObject {
 public:
  void run(std::function<void()> work) {
    if (painted_) {
      QTimer::singleShot(0, qApp, std::move(work));
    } else {
      pending_.push_back(std::move(work));
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      for (auto& work : pending_) QTimer::singleShot(0, qApp, std::move(work));
      pending_.clear();
    }
    return false;
  }

 private:
  bool painted_ = false;
  std::vector<std::function<void()>> pending_;
};

// The model's folder panels and alerts as Qt dialogs.
class DialogPrompts final : public corvel::app::AppPrompts {
 public:
  std::optional<FolderAnswer> chooseFolder(const FolderPanel& panel) override {
    const QString start = panel.directory ? QString::fromStdString(panel.directory->string()) : QString();
    const QString folder = QFileDialog::getExistingDirectory(qApp->activeWindow(), QString::fromStdString(panel.message), start);
    if (folder.isEmpty()) return std::nullopt;
    FolderAnswer answer{folder.toStdString(), panel.name};
    if (panel.nameLabel) {
      bool ok = false;
      const QString name = QInputDialog::getText(qApp->activeWindow(), QString::fromStdString(panel.prompt),
                                                 QString::fromStdString(*panel.nameLabel), QLineEdit::Normal,
                                                 QString::fromStdString(panel.name), &ok);
      if (!ok) return std::nullopt;
      answer.name = name.toStdString();
    }
    return answer;
  }
  int alert(const Alert& alert) override {
    QMessageBox box(alert.warning ? QMessageBox::Warning : QMessageBox::Question, "Corvel",
                    QString::fromStdString(alert.message), QMessageBox::NoButton, qApp->activeWindow());
    box.setInformativeText(QString::fromStdString(alert.informative));
    std::vector<QPushButton*> buttons;
    for (const auto& text : alert.buttons) buttons.push_back(box.addButton(QString::fromStdString(text), QMessageBox::AcceptRole));
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    return buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto start = Clock::now();
  const Arguments args = parse(argc, argv);
  if (args.screenshots) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!hasDisplay()) {
    std::fprintf(stderr,
                 "corvel: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it in a desktop session, or under a "
                 "virtual display: xvfb-run -a scripts/run\n");
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Corvel");
  QApplication::setDesktopFileName("corvel");
  corvel::base::MainThread::markCurrentThreadAsMain();
  corvel::base::MainThread::bind([](std::function<void()> work) {
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
  });

  corvel::ui::testing::MemoryKeyVault vault;
  if (args.screenshots) {
    corvel::ui::ScreenshotSources sources;
    sources.recordingModel = [] { return corvel::ui::testing::recordingStandIn(0, true); };
    sources.vault = &vault;
    sources.scratch = std::filesystem::temp_directory_path() / ("corvel-screenshots-" + std::to_string(getpid()));
    try {
      for (const auto& file : corvel::ui::writeScreenshots(*args.screenshots, sources)) {
        std::printf("%s\n", file.c_str());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "corvel: %s\n", e.what());
      return 1;
    }
    std::filesystem::remove_all(sources.scratch);
    return 0;
  }

  corvel::ui::SingleInstance instance(corvel::ui::SingleInstance::defaultName());
  if (!args.newInstance && !args.quitAfterFirstFrame && instance.handOff(args.links)) return 0;

  auto& settings = corvel::base::SettingsStore::standard();
  const auto darkSetting = settings.getBool("darkMode");
  corvel::ui::Theme::setDark(darkSetting ? *darkSetting : corvel::ui::DesktopPreferences::prefersDark());

  corvel::ui::ShellOptions options;
  options.settings = &settings;
  options.vault = &vault;
  options.program = std::filesystem::path(argv[0]).filename().string();
  options.optionHeld = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
  options.reduceMotion = corvel::ui::DesktopPreferences::reduceMotion();
  // The application model is made once a mode is chosen; its launch (and
  // with it the speech models) starts when the main window's content shows.
  AfterFirstPaint afterFirstPaint;
  options.makeModel = [&settings, &afterFirstPaint](corvel::ui::Role role) -> std::unique_ptr<corvel::ui::ShellModel> {
    corvel::app::AppModel::Options model;
    model.settings = &settings;
    model.prompts = std::make_shared<DialogPrompts>();
    return std::make_unique<corvel::app::AppShellModel>(
        role, std::move(model), [&afterFirstPaint](std::function<void()> work) { afterFirstPaint.run(std::move(work)); });
  };
  options.relaunch = [] {
    QProcess::startDetached(QApplication::applicationFilePath(), {"--new-instance"});
    QTimer::singleShot(0, qApp, &QApplication::quit);
  };
  corvel::ui::MainWindow window(options);
  window.installEventFilter(&afterFirstPaint);

  instance.listen([&window](const std::vector<std::string>& links) {
    for (const auto& link : links) window.launcher().openLink(link);
    window.show();
    window.raise();
    window.activateWindow();
  });
  for (const auto& link : args.links) window.launcher().openLink(link);

  FirstFrame firstFrame(start);
  if (args.quitAfterFirstFrame) window.installEventFilter(&firstFrame);
  window.show();
  return QApplication::exec();
}
