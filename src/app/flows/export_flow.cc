/*
 * Names, guards and writes the exports of the open session. The Word and Drive paths take a
 * snapshot, write the document on the calling thread and then turn to the desktop. The editor
 * export checks the session and the destination first, gathers what it needs as values, and does
 * the copying on its queue before posting the outcome back to the main thread. Callbacks that may
 * arrive late carry a weak pointer to `life_` and touch the flow only after locking it on the main
 * thread.
 */
#include "src/app/flows/export_flow.h"

#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "src/base/atomic_file.h"
#include "src/base/main_thread.h"
#include "src/base/unicode.h"
#include "src/core/export/docx_exporter.h"
#include "src/core/export/editor_exports.h"
#include "src/core/export/export_dates.h"
#include "src/core/export/srt_captions.h"
#include "src/platform/video/video_file_reader.h"

namespace corvel::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDriveSetUp =
    "Google Drive isn't set up on this computer. Add your Google account in Settings ▸ Online Accounts with "
    "Files turned on, or name your Google Drive folder under \"googleDriveFolder\" in Corvel's settings "
    "(~/.config/Corvel/settings.json), or use Export to save a Word file and upload it yourself.";

std::string replaced(std::string text, char from, char to) {
  for (auto& c : text) {
    if (c == from) c = to;
  }
  return text;
}

std::string withoutSlashesAndColons(std::string text) { return replaced(replaced(std::move(text), '/', '-'), ':', '-'); }

std::string queryEncoded(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would be out of range for isalnum and would give a
  // negative index into `hex`. UTF-8 text is escaped byte by byte, and '&' (0x26) becomes "%26".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool isFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::optional<fs::path> existingFile(const fs::path& path) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) return path;
  return std::nullopt;
}

// Whether `outer` is `inner` or one of the folders it lies in.
bool holds(const fs::path& outer, const fs::path& inner) {
  std::error_code error;
  // weakly_canonical resolves symbolic links and ".." in the part that exists and accepts a
  // remainder that doesn't, which is needed because an export folder is usually still to be
  // created.
  const auto a = fs::weakly_canonical(outer, error);
  const auto b = fs::weakly_canonical(inner, error);
  auto o = a.begin();
  auto i = b.begin();
  // Walks whole path components, so "/a/b" holds "/a/b/c" but not "/a/bc", which a comparison of
  // the strings would accept. A trailing slash leaves an empty last component; stopping there
  // makes "/a/b/" equal to "/a/b".
  for (; o != a.end() && !o->empty(); ++o, ++i) {
    if (i == b.end() || *o != *i) return false;
  }
  return true;
}

fs::path defaultGvfsRoot() {
  // A variable that is set but empty counts as unset; otherwise the root would become the relative
  // path "gvfs".
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return fs::path(runtime) / "gvfs";
  return fs::path("/run/user") / std::to_string(::getuid()) / "gvfs";
}

}  // namespace

std::string displayName(Editor editor) { return editor == Editor::premiere ? "Premiere Pro" : "DaVinci Resolve"; }

ExportFlow::ExportFlow(ModelHooks hooks, std::shared_ptr<Desktop> desktop, std::optional<fs::path> gvfsRoot)
    : hooks_(std::move(hooks)), desktop_(std::move(desktop)), gvfsRoot_(gvfsRoot.value_or(defaultGvfsRoot())) {}

// Ends the validity of the weak pointers held by queued work and desktop callbacks. Since the flow
// is destroyed on the main thread and they are locked there too, a callback sees either a whole
// flow or none.
ExportFlow::~ExportFlow() { life_.reset(); }

std::string ExportFlow::wordFileName() const {
  std::string base = hooks_.session()->title().get();
  if (base.empty()) {
    if (const auto folder = hooks_.folder()) base = folder->filename().string();
  }
  if (base.empty()) base = "Podcast Transcript";
  // Only the slash has to go, as it would split the name into folders. Colons stay here, unlike in
  // the Drive and editor names: "Talk: one" becomes "Talk: one.docx".
  return replaced(std::move(base), '/', '-') + ".docx";
}

void ExportFlow::exportWord(const fs::path& destination) {
  try {
    core::DocxExporter::exportSession(hooks_.session()->snapshot(), destination);
  } catch (const std::exception& error) {
    hooks_.setErrorMessage(std::string("Export failed: ") + error.what());
    return;
  }
  // As with the editor exports: where nothing can open the document, the
  // user still learns where it is.
  desktop_->openFile(destination, [this, life = std::weak_ptr<bool>(life_), destination] {
    base::MainThread::post([this, life, destination] {
      if (life.lock()) {
        hooks_.inform("The Word document was written to " + destination.string() +
                      ", but no application could open it.");
      }
    });
  });
}

bool ExportFlow::canShareToGoogle() const {
  return hooks_.phase() == FlowPhase::stopped && !hooks_.session()->words()->empty();
}

std::optional<fs::path> ExportFlow::googleDriveFolder() const {
  if (const auto named = hooks_.settings().getString(driveFolderKey); named && !named->empty()) {
    // A named folder that doesn't exist is no error: the search goes on to the mounted drives.
    if (isFolder(*named)) return fs::path(*named);
  }
  std::vector<fs::path> drives;
  std::error_code error;
  // When the root is missing the constructor sets `error` and the loop never starts, so a computer
  // without mounts simply yields no drives.
  for (fs::directory_iterator it(gvfsRoot_, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("google-drive:", 0) == 0) drives.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice the same on every call.
  std::sort(drives.begin(), drives.end());
  // Two passes, so that a drive showing "My Drive" wins over one that sorts before it without that
  // folder. The top of a drive is used only when none of them shows it.
  for (const auto& drive : drives) {
    if (isFolder(drive / "My Drive")) return drive / "My Drive";
  }
  for (const auto& drive : drives) {
    if (isFolder(drive)) return drive;
  }
  return std::nullopt;
}

std::string ExportFlow::driveBaseName() const {
  const auto session = hooks_.session();
  std::string title = base::unicode::trimmed(session->title().get());
  if (title.empty()) title = "Podcast Transcript";
  const auto folder = hooks_.folder();
  // The place tells apart sessions that share a title. A creation date brings colons with it,
  // which the replacement below turns into hyphens: "14:05:09" ends as "14-05-09".
  const std::string place =
      folder ? folder->filename().string() : core::ExportDates::iso8601(session->createdAt()->unixSeconds());
  return withoutSlashesAndColons(title + " (" + place + ")");
}

void ExportFlow::shareToGoogleDocs() {
  if (!canShareToGoogle()) return;
  const auto drive = googleDriveFolder();
  if (!drive) {
    hooks_.setErrorMessage(kDriveSetUp);
    return;
  }
  const auto base = driveBaseName();
  const auto file = *drive / "Corvel" / (base + ".docx");
  try {
    fs::create_directories(file.parent_path());
    // Both this and the folder creation above throw on failure, so the browser and the
    // confirmation below are reached only once the copy is written.
    core::DocxExporter::exportSession(hooks_.session()->snapshot(), file);
  } catch (const std::exception& error) {
    hooks_.setErrorMessage(std::string("Couldn't save to Google Drive: ") + error.what());
    return;
  }
  desktop_->openURL("https://drive.google.com/drive/search?q=" + queryEncoded(base));
  alert_.set(ExportAlert{"Saved to Google Drive",
                         "“" + base +
                             "” is in My Drive ▸ Corvel. Drive is opening in your browser; it can take a few "
                             "seconds to finish uploading. Open it in Google Docs and click Share, or use File ▸ "
                             "Save as Google Docs there to convert it."});
}

std::string ExportFlow::editorBaseName() const {
  std::string base = hooks_.session()->title().get();
  if (base.empty()) {
    if (const auto folder = hooks_.folder()) base = folder->filename().string();
  }
  if (base.empty()) base = "Podcast";
  return withoutSlashesAndColons(std::move(base));
}

std::string ExportFlow::editorFolderName(Editor editor) const {
  return editorBaseName() + " — " + displayName(editor);
}

std::string ExportFlow::editorPanelMessage(Editor editor) {
  return "Choose where to save the " + displayName(editor) + " export folder";
}

bool ExportFlow::mayExportXML() {
  const auto folder = hooks_.folder();
  // The order matters: `folder` is dereferenced only after it is known to be set.
  if (hooks_.phase() != FlowPhase::stopped || !folder || !existingFile(*folder / core::SessionStore::audioFile)) {
    hooks_.setErrorMessage("Export needs a stopped session with its recording.");
    return false;
  }
  return true;
}

std::string ExportFlow::readme(Editor editor) {
  std::vector<std::string> lines = {"Exported from Corvel for " + displayName(editor) + ".", ""};
  if (editor == Editor::premiere) {
    lines.insert(lines.end(),
                 {"1. In Premiere: File ▸ Import… and choose timeline.xml. It brings in the audio, the reference "
                  "video and a sequence with a marker for every note, citation, take and cut.",
                  "2. For captions: File ▸ Import… captions.srt, then drag it onto the sequence.",
                  "Cuts are the markers named \"✂ CUT\" (Premiere's XML import doesn't keep marker colours).",
                  "The reference video is for finding moments only — it isn't the final picture."});
  } else {
    lines.insert(lines.end(),
                 {"1. In Resolve: File ▸ Import ▸ Timeline… and choose timeline.fcpxml. It brings in the audio, "
                  "the reference video and a timeline with every note, citation, take and cut as a marker.",
                  "2. For marker colours (red = cut or stop take, green = new take, yellow = note, cyan = "
                  "citation): right-click the timeline in the Media Pool ▸ Timelines ▸ Import ▸ Timeline Markers "
                  "from EDL… and choose markers.edl.",
                  "3. For captions: File ▸ Import ▸ Subtitle… and choose captions.srt.",
                  "The reference video is for finding moments only — it isn't the final picture."});
  }
  return joinLines(lines);
}

void ExportFlow::exportXML(Editor editor, const fs::path& destination) {
  // Checked again although the view asks before its dialog, because the session may have changed
  // while the dialog was open. It also guarantees the folder that is dereferenced below.
  if (!mayExportXML()) return;
  const auto session = hooks_.session();
  const auto folder = *hooks_.folder();
  // The chosen place is emptied first: it must never be the session's own
  // folder or one that holds it, or the recording would go with it.
  if (holds(destination, folder)) {
    hooks_.setErrorMessage("The " + displayName(editor) +
                           " export failed: the export folder can't replace the folder that holds the recording.");
    return;
  }
  // Nor may it be another session's folder or the shoot folder that holds
  // them all.
  std::error_code error;
  // The two tests catch different places: the first the shoot folder or anything above it, the
  // second a single session's folder, which lies below the root and is known by its session file.
  if (holds(destination, hooks_.store().root()) ||
      fs::exists(destination / core::SessionStore::sessionFile, error)) {
    hooks_.setErrorMessage("The " + displayName(editor) +
                           " export failed: the export folder holds other recordings, which it would replace.");
    return;
  }
  // Taken on the main thread, so the queue works on a copy and later edits to the session don't
  // reach a running export.
  const auto data = session->snapshot();
  const std::string title = data.title.empty() ? editorBaseName() : data.title;
  const auto audio = folder / core::SessionStore::audioFile;
  const auto video = existingFile(folder / core::SessionStore::videoFile);

  // Everything the work needs is captured by value. On the queue `this` is only passed along,
  // never dereferenced, since readme() is static; the first real use comes after the lock on the
  // main thread.
  queue_.async([this, life = std::weak_ptr<bool>(life_), editor, destination, data, title, audio, video] {
    std::optional<std::string> failure;
    try {
      std::error_code ignored;
      fs::remove_all(destination, ignored);
      fs::create_directories(destination);
      const auto audioCopy = destination / core::SessionStore::audioFile;
      // Without options copy_file throws when the target exists, so this relies on the folder
      // having been emptied above.
      fs::copy_file(audio, audioCopy);
      std::optional<fs::path> videoCopy;
      std::optional<double> duration;
      if (video) {
        videoCopy = destination / "reference video.mov";
        fs::copy_file(*video, *videoCopy);
        // Measured only when there is a video. Without one, `videoCopy` and `duration` both stay
        // empty, and the timeline writers are told so through these optionals.
        duration = platform::VideoFileReader(*videoCopy).duration();
      }
      if (editor == Editor::premiere) {
        base::writeFileAtomically(destination / "timeline.xml",
                                  core::EditExport::premiereXML(data, title, audioCopy, videoCopy, duration));
      } else {
        base::writeFileAtomically(destination / "timeline.fcpxml",
                                  core::EditExport::resolveFCPXML(data, title, audioCopy, videoCopy, duration));
        base::writeFileAtomically(destination / "markers.edl", core::EditExport::resolveMarkersEDL(data, title));
      }
      base::writeFileAtomically(destination / "captions.srt", core::EditExport::srt(data, 42, 4.0));
      base::writeFileAtomically(destination / "README.txt", readme(editor));
    } catch (const std::exception& error) {
      // The exception must not leave the queue's task; its text is carried to the main thread,
      // where the error message may be set.
      failure = error.what();
    }
    base::MainThread::post([this, life, editor, destination, failure] {
      // The flow may have been destroyed while the files were being copied, in which case the
      // files stay and the report is dropped.
      if (!life.lock()) return;
      if (failure) {
        hooks_.setErrorMessage("The " + displayName(editor) + " export failed: " + *failure);
      } else {
        // Where nothing can show the folder, the user still learns where it
        // is: news about an export that worked, not an error.
        desktop_->reveal(destination, [this, life, destination] {
          base::MainThread::post([this, life, destination] {
            if (life.lock()) {
              hooks_.inform("The export was written to " + destination.string() +
                            ", but no file manager could show it.");
            }
          });
        });
      }
    });
  });
}

}  // namespace corvel::app
