// Test support: every export of a stopped session with its recording — the
// Word document, the Premiere Pro and the DaVinci Resolve folders — made
// into a scratch folder and each file opened by a checker we did not write:
// python-docx (Debian's /usr/bin/python3), xmllint and ffprobe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "src/app/flows/export_flow.h"
#include "src/app/flows/testing/recording_desktop.h"
#include "src/core/testing/tool_runner.h"
#include "src/base/main_thread.h"

namespace corvel::app::testing {

// The exports under test as plain functions, so that the checks do not depend on who owns them.
// The two name functions give names that are joined to the scratch folder. exportXML may return
// before its folder is written; the reveal on the desktop marks the end.
struct Exporter {
  std::function<std::string()> wordFileName;
  std::function<void(const std::filesystem::path&)> exportWord;
  std::function<std::string(Editor)> editorFolderName;
  std::function<void(Editor, const std::filesystem::path&)> exportXML;
};

// Call it on the main thread, which it pumps while the editor folders are written, and with the
// same desktop the exports report to. A failed ASSERT leaves this function only; the calling test
// goes on.
inline void checkEveryExport(const Exporter& exporter, RecordingDesktop& desktop, const std::filesystem::path& out,
                             bool withVideo) {
  using core::testing::runTool;
  using core::testing::shellQuote;
  std::filesystem::create_directories(out);
  const auto word = out / exporter.wordFileName();
  // Counted from here, since the desktop may have recorded earlier calls.
  const auto opened = desktop.opened.size();
  exporter.exportWord(word);
  ASSERT_EQ(desktop.opened.size(), opened + 1);
  EXPECT_EQ(desktop.opened.back(), word);
  // The script prints True only if the document opens and has more than two paragraphs; an
  // exception's text would fail the comparison too.
  const auto docx = runTool("/usr/bin/python3 -c " +
                            shellQuote("import sys, docx\nd = docx.Document(sys.argv[1])\nprint(len(d.paragraphs) > 2)") +
                            " " + shellQuote(word.string()));
  EXPECT_EQ(docx.output, "True\n") << docx.output;

  const auto premiere = out / exporter.editorFolderName(Editor::premiere);
  const auto resolve = out / exporter.editorFolderName(Editor::resolve);
  // Taken before either export starts, because the first may be revealed before the second is
  // asked for.
  const auto revealed = desktop.revealed.size();
  exporter.exportXML(Editor::premiere, premiere);
  exporter.exportXML(Editor::resolve, resolve);
  const bool done = base::MainThread::runUntil([&] { return desktop.revealed.size() == revealed + 2; },
                                               std::chrono::seconds(60));
  ASSERT_TRUE(done) << "both editor folders are shown once written";
  for (const auto& xml : {premiere / "timeline.xml", resolve / "timeline.fcpxml"}) {
    // This checks that the XML is well formed, not that it follows an editor's schema.
    const auto lint = runTool("xmllint --noout " + shellQuote(xml.string()));
    EXPECT_EQ(lint.status, 0) << xml << lint.output;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(resolve / "markers.edl"));
  EXPECT_FALSE(std::filesystem::exists(premiere / "markers.edl"));
  for (const auto& folder : {premiere, resolve}) {
    const auto audio = runTool("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                               shellQuote((folder / "audio.m4a").string()));
    EXPECT_EQ(audio.output, "aac\n") << folder;
    const auto captions = runTool("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                  shellQuote((folder / "captions.srt").string()));
    EXPECT_EQ(captions.output, "subrip\n") << folder;
    const auto video = folder / "reference video.mov";
    // Checked both ways: a session without video must not leave a movie in the folder.
    EXPECT_EQ(std::filesystem::exists(video), withVideo) << folder;
    if (withVideo) {
      // v:0 limits the answer to the first video stream, so a sound track in the movie adds no
      // second line.
      const auto probe = runTool("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
                                 shellQuote(video.string()));
      EXPECT_EQ(probe.output, "h264\n") << folder;
    }
    std::ifstream readme(folder / "README.txt");
    const std::string text((std::istreambuf_iterator<char>(readme)), {});
    // With position 0, rfind can match only at the start. A missing README gives an empty text and
    // fails here.
    EXPECT_EQ(text.rfind("Exported from Corvel for ", 0), 0u);
  }
}

}  // namespace corvel::app::testing
