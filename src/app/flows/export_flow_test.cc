/*
 * Runs the export flow against real files in the model's temporary folder, with a desktop that
 * records what it is asked to open or reveal. Word and Drive exports finish inside the call, so
 * their results are checked straight away. Editor exports finish on a queue and report through the
 * main thread, so those tests pump it until a reveal or an error message arrives. Several tests
 * check what must not happen as well: no document opened, no browser, no recording lost.
 */
#include "src/app/flows/export_flow.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/app/flows/testing/flow_test_model.h"
#include "src/app/flows/testing/recording_desktop.h"

namespace corvel::app {
namespace {

using testing::FlowTestModel;
using testing::RecordingDesktop;
namespace fs = std::filesystem;

class ExportFlowTest : public ::testing::Test {
 protected:
  ExportFlowTest() {
    desktop = std::make_shared<RecordingDesktop>();
    gvfs = model.folder.path / "gvfs";
    // The drive root lies in the temporary folder, so drives mounted on the computer running the
    // tests can't affect them. Nothing creates it here; a test that wants a drive makes its
    // folders itself.
    flow = std::make_unique<ExportFlow>(model.hooks(), desktop, gvfs);
    testing::addWords(*model.session, {"Hello", "there."}, 1.0);
    model.phase = FlowPhase::stopped;
  }
  FlowTestModel model;
  std::shared_ptr<RecordingDesktop> desktop;
  fs::path gvfs;
  std::unique_ptr<ExportFlow> flow;
};

TEST_F(ExportFlowTest, NamesComeFromTheTitleTheFolderOrAFallback) {
  struct Case {
    std::string title;
    std::optional<std::string> folder;
    std::string word;
    std::string drive;
    std::string editor;
  };
  // An empty `drive` skips that check, since without a folder the name would contain the session's
  // creation date. The rows show how the rules differ: Word keeps the colon that the other two
  // replace, and only the Drive name trims the title, so "  Padded  " keeps its spaces elsewhere.
  const std::vector<Case> cases = {
      {"Ep 3/4", std::nullopt, "Ep 3-4.docx", "", "Ep 3-4 — Premiere Pro"},
      {"Talk: one", "2026-12-12 1400", "Talk: one.docx", "Talk- one (2026-12-12 1400)", "Talk- one — Premiere Pro"},
      {"", "2026-12-12 1400", "2026-12-12 1400.docx", "Podcast Transcript (2026-12-12 1400)",
       "2026-12-12 1400 — Premiere Pro"},
      {"  Padded  ", "f", "  Padded  .docx", "Padded (f)", "  Padded   — Premiere Pro"},
  };
  for (const auto& c : cases) {
    model.session->setTitle(c.title);
    model.sessionFolder = c.folder ? std::optional(model.folder.path / *c.folder) : std::nullopt;
    EXPECT_EQ(flow->wordFileName(), c.word) << c.title;
    if (!c.drive.empty()) {
      EXPECT_EQ(flow->driveBaseName(), c.drive) << c.title;
    }
    EXPECT_EQ(flow->editorFolderName(Editor::premiere), c.editor) << c.title;
  }
}

TEST_F(ExportFlowTest, ASessionWithoutTitleOrFolder) {
  model.session->setTitle("");
  model.session->setCreatedAt(base::Date::fromUnixSeconds(1765548309));  // 2025-12-12T14:05:09Z
  EXPECT_EQ(flow->wordFileName(), "Podcast Transcript.docx");
  // The date takes the folder's place, with the colons of its time turned into hyphens. The
  // fallback titles differ as well: "Podcast Transcript" here, plain "Podcast" for an editor.
  EXPECT_EQ(flow->driveBaseName(), "Podcast Transcript (2025-12-12T14-05-09Z)");
  EXPECT_EQ(flow->editorFolderName(Editor::resolve), "Podcast — DaVinci Resolve");
  EXPECT_FALSE(flow->mayExportXML());
  EXPECT_EQ(model.errorMessage, "Export needs a stopped session with its recording.");
}

TEST_F(ExportFlowTest, WordExportOpensTheDocumentOrSaysWhyNot) {
  const auto file = model.folder.path / "Transcript.docx";
  flow->exportWord(file);
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(desktop->opened, std::vector<fs::path>{file});

  // The parent folders don't exist and the Word export doesn't create them, so writing fails. The
  // count of opened documents must stay at the 1 from the export above.
  flow->exportWord(model.folder.path / "missing" / "folder" / "T.docx");
  ASSERT_TRUE(model.errorMessage);
  EXPECT_EQ(model.errorMessage->rfind("Export failed: ", 0), 0u) << *model.errorMessage;
  EXPECT_EQ(desktop->opened.size(), 1u);
}

TEST_F(ExportFlowTest, DriveCopyNeedsAStoppedSessionWithWords) {
  // A usable drive is present, so the refusals below can only come from the session: first its
  // phase, then its lack of words.
  fs::create_directories(gvfs / "google-drive:host=gmail.com,user=ann" / "My Drive");
  model.phase = FlowPhase::recording;
  EXPECT_FALSE(flow->canShareToGoogle());
  flow->shareToGoogleDocs();
  model.phase = FlowPhase::stopped;
  model.session = std::make_shared<core::Session>();
  EXPECT_FALSE(flow->canShareToGoogle());
  flow->shareToGoogleDocs();
  // Both refusals are silent. Had the flow gone on, there would be a message, a URL or a "Corvel"
  // folder.
  EXPECT_FALSE(model.errorMessage);
  EXPECT_TRUE(desktop->urls.empty());
  EXPECT_FALSE(fs::exists(gvfs / "google-drive:host=gmail.com,user=ann" / "My Drive" / "Corvel"));
}

TEST_F(ExportFlowTest, WithoutADriveTheOperatorLearnsHowToSetOneUp) {
  flow->shareToGoogleDocs();
  ASSERT_TRUE(model.errorMessage);
  EXPECT_EQ(model.errorMessage->rfind("Google Drive isn't set up on this computer.", 0), 0u);
  EXPECT_NE(model.errorMessage->find("Online Accounts"), std::string::npos);
  EXPECT_NE(model.errorMessage->find("use Export to save a Word file and upload it yourself."), std::string::npos);
  EXPECT_FALSE(flow->alert().get());
}

TEST_F(ExportFlowTest, TheDriveIsTheFolderInTheSettingsElseTheFirstMountedDrive) {
  EXPECT_FALSE(flow->googleDriveFolder());
  const auto second = gvfs / "google-drive:host=gmail.com,user=bob";
  const auto first = gvfs / "google-drive:host=gmail.com,user=ann";
  fs::create_directories(second / "My Drive");
  // "ann" sorts before "bob" but has no "My Drive", so bob's drive wins until it is removed. The
  // network share must be passed over for its prefix.
  fs::create_directories(first);
  fs::create_directories(gvfs / "smb-share:server=nas");
  EXPECT_EQ(flow->googleDriveFolder(), second / "My Drive") << "the first drive that shows My Drive";
  fs::remove_all(second);
  EXPECT_EQ(flow->googleDriveFolder(), first) << "a drive without My Drive: its top";

  const auto named = model.folder.path / "Drive";
  // The setting is stored before the folder exists, to show that the lookup falls back now and
  // finds the folder as soon as it is made.
  model.settings.set(ExportFlow::driveFolderKey, named.string());
  EXPECT_EQ(flow->googleDriveFolder(), first) << "a named folder that does not exist is skipped";
  fs::create_directories(named);
  EXPECT_EQ(flow->googleDriveFolder(), named);
}

TEST_F(ExportFlowTest, DriveCopyLandsInCorvelOpensTheSearchAndConfirms) {
  const auto drive = model.folder.path / "Drive";
  fs::create_directories(drive);
  model.settings.set(ExportFlow::driveFolderKey, drive.string());
  model.session->setTitle("Ep 3/4 & more");
  model.sessionFolder = model.folder.path / "2026-12-12 1400";
  flow->shareToGoogleDocs();
  EXPECT_FALSE(model.errorMessage);
  const auto file = drive / "Corvel" / "Ep 3-4 & more (2026-12-12 1400).docx";
  EXPECT_TRUE(fs::is_regular_file(file));
  // The search text is the file's base name without ".docx". Its slash is already a hyphen, so
  // only the spaces (%20), the ampersand (%26) and the parentheses (%28, %29) are escaped.
  EXPECT_EQ(desktop->urls,
            std::vector<std::string>{"https://drive.google.com/drive/search?q=Ep%203-4%20%26%20more%20%282026-12-12%201400%29"});
  ASSERT_TRUE(flow->alert().get());
  EXPECT_EQ(flow->alert().get()->message, "Saved to Google Drive");
  EXPECT_EQ(flow->alert().get()->informativeText.rfind("“Ep 3-4 & more (2026-12-12 1400)” is in My Drive ▸ Corvel.", 0),
            0u);

  // A Drive folder that cannot take the copy.
  fs::remove_all(drive / "Corvel");
  // A plain file under the folder's name makes create_directories throw, which has to surface as
  // the Drive message.
  std::ofstream(drive / "Corvel") << "a file where the folder goes";
  flow->shareToGoogleDocs();
  ASSERT_TRUE(model.errorMessage);
  EXPECT_EQ(model.errorMessage->rfind("Couldn't save to Google Drive: ", 0), 0u) << *model.errorMessage;
}

TEST_F(ExportFlowTest, EditorExportWithoutVideoWritesNoReferenceVideo) {
  model.sessionFolder = model.makeFolder("s");
  // Encodes one second of a sine tone as the recording, so this test needs ffmpeg on the path.
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i sine=d=1 -c:a aac " +
                    (*model.sessionFolder / "audio.m4a").string() + " -y").c_str()),
            0);
  const auto out = model.folder.path / "Premiere";
  flow->exportXML(Editor::premiere, out);
  // The reveal is requested only after the last file is written, so once it is recorded the folder
  // can be checked without further waiting.
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return desktop->revealed.size() == 1; }));
  EXPECT_FALSE(fs::exists(out / "reference video.mov"));
  for (const char* name : {"audio.m4a", "timeline.xml", "captions.srt", "README.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
  }
  std::ifstream timeline(out / "timeline.xml");
  const std::string text((std::istreambuf_iterator<char>(timeline)), {});
  // The timeline must not refer to a video that was never copied.
  EXPECT_EQ(text.find(".mov"), std::string::npos);
}

TEST_F(ExportFlowTest, AnEditorExportThatCannotWriteSaysWhichEditor) {
  model.sessionFolder = model.makeFolder("s");
  // Any regular file passes the recording check, so the export gets as far as the queue. It fails
  // there because the destination's parent is a file and no folder can be made below it.
  std::ofstream(*model.sessionFolder / "audio.m4a") << "audio";
  std::ofstream(model.folder.path / "blocker") << "a file";
  flow->exportXML(Editor::resolve, model.folder.path / "blocker" / "Resolve");
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.errorMessage.has_value(); }));
  EXPECT_EQ(model.errorMessage->rfind("The DaVinci Resolve export failed: ", 0), 0u) << *model.errorMessage;
  EXPECT_TRUE(desktop->revealed.empty());
}

TEST_F(ExportFlowTest, AnEditorExportNeverReplacesTheFolderThatHoldsTheRecording) {
  model.sessionFolder = model.makeFolder("s");
  const auto audio = *model.sessionFolder / "audio.m4a";
  std::ofstream(audio) << "audio";
  // Nor another session's folder (the shoot folder above them all holds
  // this one too, and is refused as such).
  const auto other = model.makeFolder("other");
  const std::string holdsThisOne =
      "The Premiere Pro export failed: the export folder can't replace the folder that holds the recording.";
  const std::string holdsOthers =
      "The DaVinci Resolve export failed: the export folder holds other recordings, which it would replace.";
  struct Case {
    fs::path destination;
    Editor editor;
    const std::string& message;
    fs::path kept;
  };
  // Each place is tried in more than one spelling: "s/../s/" and "other/./" name the same folders
  // as the plain paths, and a comparison of the raw strings would let them through. The shoot
  // folder holds this session too, so it gets the first message, as that check runs first.
  for (const Case& c : {Case{*model.sessionFolder, Editor::premiere, holdsThisOne, audio},
                        Case{model.sessionFolder->parent_path(), Editor::premiere, holdsThisOne, audio},
                        Case{*model.sessionFolder / ".." / "s" / "", Editor::premiere, holdsThisOne, audio},
                        Case{other, Editor::resolve, holdsOthers, other / "session.json"},
                        Case{other / "." / "", Editor::resolve, holdsOthers, other / "session.json"}}) {
    model.errorMessage.reset();
    flow->exportXML(c.editor, c.destination);
    // The condition is never true, so this simply pumps for its time limit, giving an export
    // started by mistake the chance to run before the files are checked.
    FlowTestModel::pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(model.errorMessage, c.message) << c.destination;
    EXPECT_TRUE(fs::is_regular_file(c.kept)) << c.destination;
  }
  // A folder inside the session's is an ordinary place.
  model.errorMessage.reset();
  // The destination is now one component longer than the session's folder, so it doesn't hold it,
  // and replacing it leaves the recording next to it alone.
  flow->exportXML(Editor::premiere, *model.sessionFolder / "Premiere");
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return desktop->revealed.size() == 1; }));
  EXPECT_FALSE(model.errorMessage);
  EXPECT_TRUE(fs::is_regular_file(audio));
}

TEST(ExportReadme, PremiereLinesJoinedWithoutATrailingLineFeed) {
  const auto text = ExportFlow::readme(Editor::premiere);
  EXPECT_EQ(text.rfind("Exported from Corvel for Premiere Pro.\n\n1. In Premiere: File ▸ Import…", 0), 0u);
  EXPECT_NE(text.find("\nCuts are the markers named \"✂ CUT\""), std::string::npos);
  // The last line ends in a full stop, so a line feed after it would show up here.
  EXPECT_EQ(text.back(), '.');
  EXPECT_EQ(ExportFlow::editorPanelMessage(Editor::premiere), "Choose where to save the Premiere Pro export folder");
}

}  // namespace
}  // namespace corvel::app
