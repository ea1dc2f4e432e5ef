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
#include <QProcess>
#include <QTimer>

#include "src/app/ui/controls/controls_placement.h"
#include "src/app/ui/controls/controls_screenshots.h"
#include "src/app/ui/controls/testing/scripted_controls_model.h"
#include "src/app/ui/desktop_preferences.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/views/install_views.h"
#include "src/app/ui/screenshots.h"
#include "src/app/ui/single_instance.h"
#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/theme.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"

namespace {

void joinStandIns(corvel::ui::ControlsViewModel& controls, corvel::ui::ShellModel& shell) {
  auto* c = dynamic_cast<corvel::ui::testing::ScriptedControlsModel*>(&controls);
  auto* s = dynamic_cast<corvel::ui::testing::ScriptedShellModel*>(&shell);
  if (c != nullptr && s != nullptr) corvel::ui::testing::joinStandIns(*c, *s);
}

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
    corvel::ui::ControlsScreenshotSources controls;
    controls.model = [](int phase) -> std::unique_ptr<corvel::ui::ControlsViewModel> {
      return corvel::ui::testing::controlsStandIn(static_cast<corvel::ui::PhaseKind>(phase));
    };
    controls.shellModel = [] { return corvel::ui::testing::recordingStandIn(0, false); };
    controls.join = joinStandIns;
    controls.scratch = sources.scratch;
    try {
      for (const auto& file : corvel::ui::writeScreenshots(*args.screenshots, sources)) {
        std::printf("%s\n", file.c_str());
      }
      for (const auto& file : corvel::ui::writeControlsScreenshots(*args.screenshots, controls)) {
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
  // Until the application model stands, the controls run over a stand-in
  // joined to the shell's.
  options.placeViews = [](corvel::ui::MainWindow& window, corvel::ui::ShellModel& shell) {
    auto* controls = corvel::ui::testing::controlsStandIn(corvel::ui::PhaseKind::ready).release();
    QObject::connect(&window, &QObject::destroyed, [controls] { delete controls; });
    joinStandIns(*controls, shell);
    corvel::ui::placeControls(window, *controls);
  };
  // Until the application model is part of the build, the window runs over a
  // scripted model that keeps what the views set and does nothing else.
  options.makeModel = [](corvel::ui::Role role) -> std::unique_ptr<corvel::ui::ShellModel> {
    return std::make_unique<corvel::ui::testing::ScriptedShellModel>(role);
  };
  options.fillPlaces = [reduceMotion = options.reduceMotion](corvel::ui::ContentView& content, corvel::ui::ShellModel& model) {
    corvel::ui::installViewsIfOffered(content, model, reduceMotion);
  };
  options.relaunch = [] {
    QProcess::startDetached(QApplication::applicationFilePath(), {"--new-instance"});
    QTimer::singleShot(0, qApp, &QApplication::quit);
  };
  corvel::ui::MainWindow window(options);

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
