// The corvel program: the studio's desktop application.
//
//   corvel [LINK...]               opens the studio (a join link is handed to
//                                  a running Corvel when there is one)
//   corvel --screenshot FOLDER     writes pictures of the views and ends
//   corvel --quit-after-first-frame
//                                  ends once the window has drawn (start-up checks)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <QApplication>
#include <QProcess>
#include <QTimer>

#include "src/app/ui/controls/controls_screenshots.h"
#include "src/app/ui/controls/testing/scripted_controls_model.h"
#include "src/app/app_shell_model.h"
#include "src/app/flows/background_work.h"
#include "src/app/app_views_install.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/playback/past_stream_manager.h"
#include "src/app/notes/claude_lookup.h"
#include "voxlet/ml/ml_error.h"
#include "voxlet/ml/ml_model.h"

#include "src/app/ui/clipboard_hand_over.h"
#include "src/app/ui/desktop_preferences.h"
#include "src/app/notes/api_key_store.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/notes/citations_panel.h"
#include "src/app/ui/notes/notes_panel.h"
#include "src/app/ui/notes/secret_key_vault.h"
#include "src/app/ui/notes/testing/scripted_notes_model.h"
#include "src/app/ui/screenshots.h"
#include "src/app/ui/single_instance.h"
#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/theme.h"
#include "src/base/atomic_file.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"
#include "src/platform/keychain/secret_store.h"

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

// The notes and citations views of the screenshots, over a scripted notes
// model that follows the stand-in shell's session and phase.
corvel::ui::ContentPanels notesPanels(corvel::ui::ShellModel& shell) {
  struct Notes {
    std::unique_ptr<corvel::ui::testing::ScriptedNotesModel> model;
    std::vector<corvel::base::Subscription> subs;
  };
  auto notes = std::make_shared<Notes>();
  notes->model = std::make_unique<corvel::ui::testing::ScriptedNotesModel>(shell.role());
  auto* model = notes->model.get();
  const auto follow = [model, &shell] {
    model->sessionValue.set(shell.session().get());
    model->phaseValue.set(shell.phase().get());
  };
  notes->subs.push_back(shell.session().subscribe(follow));
  notes->subs.push_back(shell.phase().subscribe(follow));
  follow();
  return corvel::ui::ContentPanels{new corvel::ui::NotesPanel(*model), new corvel::ui::CitationsPanel(*model), notes};
}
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

// The speech models' TorchScript backend lives in a module beside the
// program, since libtorch is large: it is loaded when a model first needs
// it, on the thread that loads that model, and never in a studio that loads
// none. A studio quit before then (offline, say) pays neither for loading
// libtorch nor for its teardown at exit, which on a busy machine takes
// seconds. Without the module the speaker models stay off and recording
// goes on without them.
class TorchModule {
 public:
  explicit TorchModule(std::filesystem::path module) : state_(std::make_shared<State>()) {
    state_->module = std::move(module);
    // Stands in under the backend's name until the module, once loaded,
    // registers the real one in its place.
    voxlet::ml::MLModel::registerBackend(
        kBackendName, [state = state_](voxlet::ml::MLModelSource& source) -> std::unique_ptr<voxlet::ml::MLModelBackend> {
          thread_local bool inside = false;
          if (!state->load() || inside) {
            throw voxlet::ml::MLModelError(voxlet::ml::MLModelError::Kind::generic,
                                           "The speech models' backend could not be loaded: " + state->failure);
          }
          inside = true;
          struct Leave {
            ~Leave() { inside = false; }
          } leave;
          return voxlet::ml::MLModel::backend(kBackendName)(source);
        });
  }

  // Whether libtorch is in the process: its own teardown at exit then takes
  // seconds on a busy machine, and frees nothing of ours.
  bool loaded() const { return state_->loaded; }

 private:
  static constexpr const char* kBackendName = "torchscript";
  struct State {
    std::filesystem::path module;
    std::once_flag once;
    std::atomic<bool> loaded{false};
    std::string failure;  // set once, before `once` is done
    // Reading the module into memory cannot be interrupted: a model load
    // that does it is waited for at the end as any model work is.
    bool load() {
      std::call_once(once, [this] {
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto registerTorch =
            handle ? reinterpret_cast<void (*)()>(::dlsym(handle, "corvel_register_torch")) : nullptr;
        if (!registerTorch) {
          failure = handle ? "the module registers no backend" : ::dlerror();
          std::fprintf(stderr, "corvel: speaker models are off: %s\n", failure.c_str());
          return;
        }
        registerTorch();
        loaded = true;
      });
      return loaded;
    }
  };
  std::shared_ptr<State> state_;
};

// Once Quit has been answered (Quit Anyway included), the program is gone
// within this, whatever the disk does: a writer still waiting on a slow
// disk is left, its half-written temporary files removed; the recording's
// files keep their whole fragments, and the next start offers what they hold.
constexpr std::chrono::milliseconds kQuitBound{2500};

void endWithin(std::chrono::milliseconds bound) {
  std::thread([bound] {
    std::this_thread::sleep_for(bound);
    // Settings still owed are given a moment on a thread of their own: on a
    // disk that refuses them the writer retries for ever, and once the
    // temporary files are abandoned its next try would wait on them for
    // ever too, holding the end with it.
    auto flushed = std::make_shared<std::atomic<bool>>(false);
    std::thread([flushed] {
      corvel::base::SettingsStore::standard().flush();
      flushed->store(true);
    }).detach();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!flushed->load() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    corvel::base::abandonTemporaryFiles();
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
}

// Names the application and makes this thread the main thread the model's
// work is posted to.
void setUpApplication() {
  QApplication::setApplicationName("Corvel");
  QApplication::setDesktopFileName("corvel");
  corvel::base::MainThread::markCurrentThreadAsMain();
  corvel::base::MainThread::bind([](std::function<void()> work) {
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
  });
}

// Writes pictures of the views from scripted models into `folder`, printing
// each file's path; the exit code.
int writeScreenshots(const std::filesystem::path& folder) {
  // Pictures never touch the user's keyring.
  corvel::ui::testing::MemoryKeyVault vault;
  corvel::ui::ScreenshotSources sources;
  sources.recordingModel = [] { return corvel::ui::testing::recordingStandIn(0, true); };
  sources.vault = &vault;
  sources.makePanels = notesPanels;
  sources.scratch = std::filesystem::temp_directory_path() / ("corvel-screenshots-" + std::to_string(getpid()));
  corvel::ui::ControlsScreenshotSources controls;
  controls.model = [](int phase) -> std::unique_ptr<corvel::ui::ControlsViewModel> {
    return corvel::ui::testing::controlsStandIn(static_cast<corvel::ui::PhaseKind>(phase));
  };
  controls.shellModel = [] { return corvel::ui::testing::recordingStandIn(0, false); };
  controls.join = joinStandIns;
  controls.scratch = sources.scratch;
  try {
    for (const auto& file : corvel::ui::writeScreenshots(folder, sources)) std::printf("%s\n", file.c_str());
    for (const auto& file : corvel::ui::writeControlsScreenshots(folder, controls)) std::printf("%s\n", file.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvel: %s\n", e.what());
    return 1;
  }
  std::filesystem::remove_all(sources.scratch);
  return 0;
}

// What the studio's window is made with and what lives as long as it.
struct Studio {
  corvel::base::SettingsStore& settings;
  corvel::app::APIKeyStore& keys;
  corvel::ui::ApiKeyVault& vault;
  corvel::ui::SingleInstance& instance;
  AfterFirstPaint& afterFirstPaint;
};

// The window's options: the application model it makes once a mode is
// chosen (its launch, and with it the speech models, starts when the main
// window's content shows), the views over it, and the relaunch.
corvel::ui::ShellOptions shellOptions(const Studio& studio, const char* program) {
  corvel::ui::ShellOptions options;
  options.settings = &studio.settings;
  options.vault = &studio.vault;
  options.program = std::filesystem::path(program).filename().string();
  options.optionHeld = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
  options.reduceMotion = corvel::ui::DesktopPreferences::reduceMotion();
  options.makeModel = [&studio](corvel::ui::Role role) -> std::unique_ptr<corvel::ui::ShellModel> {
    corvel::app::AppModel::Options model;
    model.settings = &studio.settings;
    model.prompts = corvel::app::dialogPrompts();
    // The recording machine plays its stored sessions to internet viewers.
    corvel::app::ClientRoom::Options room;
    room.makePastStreams = [](corvel::base::DispatchQueue& queue) -> std::shared_ptr<corvel::capture::PastStreams> {
      return corvel::capture::PastStreamManager::make(queue);
    };
    auto shell = std::make_unique<corvel::app::AppShellModel>(
        role, std::move(model),
        [&studio](std::function<void()> work) { studio.afterFirstPaint.run(std::move(work)); },
        std::move(room));
    // Until the operator picks a look, the window and its menu follow the desktop's.
    shell->followDesktopAppearance(corvel::ui::DesktopPreferences::prefersDark());
    // Citation lookups ask Claude with the key from the secret store.
    shell->model().setCitationLookup(std::make_shared<corvel::app::ClaudeLookup>(
        studio.keys, corvel::app::ClaudeLookup::Options::fromSettings(studio.settings)));
    return shell;
  };
  // The views, controls and panels read the application model through
  // their adapters.
  corvel::app::installModelViews(options);
  options.relaunch = [&instance = studio.instance] {
    instance.close();
    QProcess::startDetached(QApplication::applicationFilePath(), {"--new-instance"});
    QTimer::singleShot(0, qApp, &QApplication::quit);
  };
  return options;
}

// Shows the main window and runs the event loop until the program quits;
// the exit code. The window, and with it the model, is gone on return.
int runMainWindow(corvel::ui::ShellOptions options, const Studio& studio, const Arguments& args,
                  Clock::time_point start) {
  corvel::ui::MainWindow window(std::move(options));
  window.installEventFilter(&studio.afterFirstPaint);
  studio.instance.endWith(window, [] { QApplication::quit(); });
  // Quitting has begun: every model download, retry and load is told to
  // stop now, and what the ends below wait for shares one deadline.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&instance = studio.instance] {
    instance.close();
    corvel::app::BackgroundWork::quitting();
    endWithin(kQuitBound);
  });

  studio.instance.listen([&window](const std::vector<std::string>& links) {
    for (const auto& link : links) window.launcher().openLink(link);
    window.show();
    window.raise();
    window.activateWindow();
  });
  for (const auto& link : args.links) window.launcher().openLink(link);

  FirstFrame firstFrame(start);
  if (args.quitAfterFirstFrame) window.installEventFilter(&firstFrame);
  window.show();
  const int code = QApplication::exec();
  studio.instance.close();
  return code;
}

// The end, once the model has gone; the exit code.
int endProgram(int code, const TorchModule& torch) {
  // What the model still writes of sessions is written now.
  corvel::capture::FileTransfer::sessionFilesQueue().sync([] {});
  // A model it was still reading into memory when Quit came goes on alone
  // on its own thread, and the exit must not tear the libraries down under
  // it; the speech backend's own teardown is seconds of work that frees
  // nothing. The program has nothing left to write either way.
  const bool leftRunning = corvel::app::BackgroundWork::leftRunning() > 0;
  if (leftRunning || torch.loaded()) {
    // Qt hands the clipboard to the desktop when the application ends; the
    // quick exit skips that, and a join link copied just before Quit would go.
    corvel::ui::handClipboardToDesktop();
    // Settings the room noted last are still on their way to the disk.
    corvel::base::SettingsStore::standard().flush();
    // A save still on its way to a slow disk leaves no half of itself.
    corvel::base::abandonTemporaryFiles();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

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
  setUpApplication();
  if (args.screenshots) return writeScreenshots(*args.screenshots);

  // GLib's types are made here, on the main thread, before the keyring's
  // thread and the desktop settings need them: made on two threads at once,
  // they can deadlock GLib, and the window never appears.
  corvel::ui::DesktopPreferences::prepareTypes();
  corvel::platform::SecretServiceStore::prepareTypes();

  corvel::ui::SingleInstance instance(corvel::ui::SingleInstance::defaultName());
  if (!args.newInstance && !args.quitAfterFirstFrame && instance.handOff(args.links)) return 0;

  auto& settings = corvel::base::SettingsStore::standard();
  const auto darkSetting = settings.getBool("darkMode");
  corvel::ui::Theme::setDark(darkSetting ? *darkSetting : corvel::ui::DesktopPreferences::prefersDark());

  // The Claude API key lives in the desktop's secret store (a private file
  // where there is none). A slow or locked keyring must not hold the window
  // back: the store is found off the main thread, lookups wait for it on
  // their own threads, and the settings window hands it its work.
  const auto secrets = std::make_unique<corvel::platform::DeferredSecretStore>();
  corvel::app::APIKeyStore keys(*secrets);
  corvel::ui::SecretKeyVault vault(*secrets);
  AfterFirstPaint afterFirstPaint;
  const TorchModule torch(std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
                          "corvel_torch.so");
  const Studio studio{settings, keys, vault, instance, afterFirstPaint};
  const int code = runMainWindow(shellOptions(studio, argv[0]), studio, args, start);
  return endProgram(code, torch);
}
