/*
 * Checks the text of the Premiere XML, the Resolve FCPXML and the Resolve marker EDL. Most tests
 * build a small session, export it and look for exact fragments whose frame numbers follow from
 * the session's seconds and rate. Both XML formats also go through expectWellFormed(), which runs
 * xmllint on a scratch file, so a fragment can't match inside a broken document. The EDL is
 * compared as a whole or split with lines() and checked by position. The paths are only written
 * into the text as names and file URLs.
 */
#include "src/core/export/editor_exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "src/core/testing/session_builder.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::core {
namespace editor_exports_test {

using testing::SessionBuilder;
using Kind = TakeMark::Kind;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Moves on by one character after each hit, so overlapping matches would count separately.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two newlines are allowed, one after the declaration and one after the doctype. A raw line break
// that slipped in from a name or comment would raise the count even where the XML still parses.
void expectWellFormed(const std::string& xml, const std::string& what) {
  testing::ScratchFolder scratch("editor-xml");
  const auto lint = testing::xmllint(scratch.path() / "export.xml", xml);
  EXPECT_EQ(lint.status, 0) << what << ": " << lint.output;
  EXPECT_EQ(count(xml, "\n"), 2u) << what << ": declaration, doctype, then the tree on one line";
}

// A session of a minute with a note, a take and a short cut.
SessionData markedSession() {
  // The note holds & and < to test escaping, and the cut covers only "there", whose 0.01 s is
  // shorter than a frame at every rate used here. The duration of 60 s makes 1800 frames at 30
  // fps.
  SessionBuilder builder;
  const auto a = builder.speaker(1, "Host");
  builder.word("Hello", 1, a).word("there", 2, a, 0.01);
  builder.note("Intro & <welcome>", 1, 0);
  builder.take(Kind::stop, 10);
  builder.cut(1, 1);
  builder.data().duration = 60;
  return builder.build();
}

TEST(PremiereXML, WithoutTimecodeOrVideoItIsThirtyFpsAudioOnly) {
  // A video duration without a video path must not produce a video track, so 12.0 is passed on its
  // own.
  const std::string xml = EditExport::premiereXML(markedSession(), "Ep & 1", "/rec/Ep 1/audio.m4a", std::nullopt, 12.0);
  expectWellFormed(xml, "premiere");
  // rfind() with position 0 can match only at the very start, so this is a prefix test. The part
  // after <audio> is left to the checks below.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">"
                      "<sequence id=\"sequence-1\"><name>Ep &amp; 1</name><duration>1800</duration>"
                      "<rate><timebase>30</timebase><ntsc>FALSE</ntsc></rate><timecode><rate><timebase>30</timebase>"
                      "<ntsc>FALSE</ntsc></rate><string>00:00:00:00</string><frame>0</frame>"
                      "<displayformat>NDF</displayformat></timecode><media><audio>",
                      0),
            0u)
      << xml;
  EXPECT_FALSE(has(xml, "<video>"));
  // The space in the folder name must be percent-encoded in the URL, while the clip is named by
  // the bare file name.
  EXPECT_TRUE(has(xml, "<name>audio.m4a</name><pathurl>file:///rec/Ep%201/audio.m4a</pathurl>"));
  // Point markers end at -1; the 0.01 s cut lasts one frame.
  EXPECT_TRUE(has(xml, "<marker><name>NOTE</name><comment>Intro &amp; &lt;welcome&gt;</comment><in>30</in>"
                       "<out>-1</out></marker>"));
  // The cut starts at 2 s, frame 60. Its 0.01 s is 0.3 of a frame and would round to 0, so the
  // exporter has to stretch it to one frame.
  EXPECT_TRUE(has(xml, "<marker><name>\u2702 CUT</name><comment>there</comment><in>60</in><out>61</out></marker>"));
  EXPECT_TRUE(has(xml, "<marker><name>STOP TAKE</name>"));
}

TEST(PremiereXML, DropFrameClockAndNegativeVideoOffset) {
  SessionData session = markedSession();
  session.timecode = TimecodeClock{36000, 29.97, true};
  // A negative offset means the video began before the audio: -0.5 s x 29.97 is -14.985, rounded
  // to -15 frames.
  session.videoOffset = -0.5;
  const std::string xml = EditExport::premiereXML(session, "Ep", "/rec/audio.m4a", "/rec/video.mov", 100.0);
  expectWellFormed(xml, "premiere drop frame");
  // 36000 s x 29.97 is frame 1078920. The timebase still reads 30; the ntsc flag carries the
  // difference.
  EXPECT_TRUE(has(xml, "<timecode><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><string>10:00:00;00</string>"
                       "<frame>1078920</frame><displayformat>DF</displayformat></timecode>"));
  // B = 100 s at 29.97 = 2997 frames; D = -15.
  EXPECT_TRUE(has(xml, "<clipitem id=\"clipitem-video\"><name>Reference video (not final)</name><duration>2997"
                       "</duration><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><start>0</start><end>2982</end>"
                       "<in>15</in><out>2997</out><file id=\"file-video\"><name>video.mov</name>"));
  // The session has no video tiles, so the picture has the portrait size that videoSize() falls
  // back to.
  EXPECT_TRUE(has(xml, "<width>720</width><height>1280</height>"));
}

TEST(PremiereXML, UnusableNumbersFallBackInsteadOfFailing) {
  SessionData session = markedSession();
  session.timecode = TimecodeClock{NAN, 0.2, true};  // rounds to a timebase of 0
  // An infinite session length has to come out as 0 frames.
  session.duration = INFINITY;
  session.videoOffset = NAN;
  session.notes[0].anchorTime = NAN;
  const std::string xml = EditExport::premiereXML(session, "Ep", "/rec/audio.m4a", "/rec/video.mov", NAN);
  expectWellFormed(xml, "premiere with bad numbers");
  // The whole clock is discarded with its rate, so the result is NDF although the clock asked for
  // drop-frame.
  EXPECT_TRUE(has(xml, "<sequence id=\"sequence-1\"><name>Ep</name><duration>0</duration><rate><timebase>30"
                       "</timebase><ntsc>FALSE</ntsc></rate><timecode><rate><timebase>30</timebase><ntsc>FALSE</ntsc>"
                       "</rate><string>00:00:00:00</string><frame>0</frame><displayformat>NDF</displayformat>"));
  EXPECT_TRUE(has(xml, "<comment>Intro &amp; &lt;welcome&gt;</comment><in>0</in>"));
}

TEST(ResolveFCPXML, AudioOnlySessionHasOneAssetAndTheMarkers) {
  SessionBuilder builder;
  builder.data().duration = 2;
  const std::string empty = EditExport::resolveFCPXML(builder.build(), "Ep", "/rec/audio.m4a", std::nullopt, std::nullopt);
  expectWellFormed(empty, "fcpxml empty");
  // Compared in full, so this case fixes the entire layout of the document. The 2 s session gives
  // 60/30s throughout, and with no markers the asset-clip stays empty.
  EXPECT_EQ(empty,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.9\"><resources>"
            "<format id=\"r1\" name=\"Corvel 30p\" frameDuration=\"1/30s\" width=\"720\" height=\"1280\"/>"
            "<asset id=\"r2\" name=\"Podcast audio\" start=\"0s\" duration=\"60/30s\" hasAudio=\"1\" "
            "audioSources=\"1\" audioChannels=\"1\" audioRate=\"48000\"><media-rep kind=\"original-media\" "
            "src=\"file:///rec/audio.m4a\"/></asset></resources><library><event name=\"Corvel\"><project name=\"Ep\">"
            "<sequence format=\"r1\" tcStart=\"0/30s\" tcFormat=\"NDF\" duration=\"60/30s\"><spine>"
            "<asset-clip ref=\"r2\" offset=\"0/30s\" name=\"Podcast audio\" start=\"0s\" duration=\"60/30s\" "
            "audioRole=\"dialogue\"></asset-clip></spine></sequence></project></event></library></fcpxml>");
  const std::string marked = EditExport::resolveFCPXML(markedSession(), "Ep", "/rec/audio.m4a", std::nullopt, 5.0);
  expectWellFormed(marked, "fcpxml marked");
  // r3 is the id of the video asset. A duration of 5.0 without a path must not create one.
  EXPECT_FALSE(has(marked, "id=\"r3\""));
  // The note at 1 s is frame 30. FCPXML gives this point marker one frame of length, where the
  // Premiere XML writes an out of -1.
  EXPECT_TRUE(has(marked, "<marker start=\"30/30s\" duration=\"1/30s\" value=\"NOTE\" "
                          "note=\"Intro &amp; &lt;welcome&gt;\"/>"));
}

// Both cases use 10 s of video at 25 fps, 250 frames. An offset of 2 s moves the clip to frame 50
// and keeps its full length. An offset of -2 s leaves it at 0, starts 50 frames into the video and
// leaves 200 to play.
TEST(ResolveFCPXML, VideoOffsetPlacesOrTrimsTheReferenceClip) {
  const struct {
    double offset;
    const char* clip;
  } cases[] = {
      {2, "<asset-clip ref=\"r3\" lane=\"1\" offset=\"50/25s\" name=\"Reference video (not final)\" start=\"0/25s\" "
          "duration=\"250/25s\"/>"},
      {-2, "<asset-clip ref=\"r3\" lane=\"1\" offset=\"0/25s\" name=\"Reference video (not final)\" start=\"50/25s\" "
           "duration=\"200/25s\"/>"},
  };
  for (const auto& c : cases) {
    SessionData session = markedSession();
    session.timecode = TimecodeClock{0, 25, false};
    session.videoOffset = c.offset;
    const std::string xml = EditExport::resolveFCPXML(session, "Ep", "/rec/audio.m4a", "/rec/video.mov", 10.0);
    expectWellFormed(xml, "fcpxml video");
    EXPECT_TRUE(has(xml, c.clip)) << c.offset << "\n" << xml;
    // The asset describes the whole file, so its 250 frames stay the same in both cases; only the
    // clip is trimmed.
    EXPECT_TRUE(has(xml, "<asset id=\"r3\" name=\"Reference video (not final)\" start=\"0s\" duration=\"250/25s\" "
                         "hasVideo=\"1\" format=\"r1\"><media-rep kind=\"original-media\" "
                         "src=\"file:///rec/video.mov\"/></asset>"));
  }
}

TEST(ResolveFCPXML, DropFrameRateWritesNtscDurations) {
  SessionData session = markedSession();
  session.timecode = TimecodeClock{3600, 30000.0 / 1001.0, true};
  const std::string xml = EditExport::resolveFCPXML(session, "Ep", "/rec/audio.m4a", std::nullopt, std::nullopt);
  expectWellFormed(xml, "fcpxml drop frame");
  EXPECT_TRUE(has(xml, "name=\"Corvel 30p\" frameDuration=\"1001/30000s\""));
  // The hour starts at frame 107892, and 107892 x 1001 is 107999892.
  EXPECT_TRUE(has(xml, "tcStart=\"107999892/30000s\" tcFormat=\"DF\""));
}

// Splits at line feeds only, so a stray carriage return stays visible inside its line. Text that
// ends in a line feed yields a last empty entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

TEST(ResolveMarkersEDL, EventsAtTheTimecodeStartWithColouredMarkerLines) {
  SessionBuilder builder;
  builder.note("Check this", 1, std::nullopt);
  builder.data().timecode = TimecodeClock{3600, 30, false};
  // The clock adds its hour to the note's 1 s, which gives 01:00:01:00. A point marker still needs
  // an event of some length, so it ends one frame later with D:1.
  EXPECT_EQ(EditExport::resolveMarkersEDL(builder.build(), "Ep 1"),
            "TITLE: Ep 1\nFCM: NON-DROP FRAME\n\n"
            "001  001      V     C        01:00:01:00 01:00:01:01 01:00:01:00 01:00:01:01  \n"
            " |C:ResolveColorYellow |M:NOTE: Check this |D:1\n\n");
  SessionBuilder none;
  none.data().timecode = TimecodeClock{0, 30000.0 / 1001.0, true};
  // Without markers only the header remains, and its FCM line follows the clock's drop-frame flag.
  EXPECT_EQ(EditExport::resolveMarkersEDL(none.build(), "Ep"), "TITLE: Ep\nFCM: DROP FRAME\n\n");
}

TEST(ResolveMarkersEDL, LineBreaksInTextNeverStartALine) {
  SessionBuilder builder;
  builder.note("first\nsecond\r\nthird | fourth\rfifth", 1, std::nullopt, "Ana|Lee");
  const std::string edl = EditExport::resolveMarkersEDL(builder.build(), "Ep\n1\r2");
  const auto got = lines(edl);
  // Three header lines, the event, its marker line and a blank line, then the empty entry after
  // the final line feed make seven. A break that got through would add more.
  ASSERT_EQ(got.size(), 7u) << edl;
  EXPECT_EQ(got[0], "TITLE: Ep 1 2");
  EXPECT_EQ(got[1], "FCM: NON-DROP FRAME");
  // Each break character becomes its own space, so the CRLF leaves two. The bar separates fields
  // on this line, so bars in the text and in the author's name turn into slashes.
  EXPECT_EQ(got[4], " |C:ResolveColorYellow |M:NOTE: Ana/Lee: first second  third / fourth fifth |D:1");
  EXPECT_EQ(got[5], "");
}

TEST(ResolveMarkersEDL, ManyMarkersNumberBeyondThreeDigits) {
  SessionBuilder builder;
  for (int i = 0; i < 1000; ++i) builder.note("n", i, std::nullopt);
  const auto got = lines(EditExport::resolveMarkersEDL(builder.build(), "Ep"));
  EXPECT_EQ(got[3].substr(0, 5), "001  ");
  // Every event takes three lines after a header of three, which puts number 1000 at index 3000.
  // The number grows to four digits instead of wrapping or being cut short.
  EXPECT_EQ(got[3 + 3 * 999].substr(0, 6), "1000  ");
}

TEST(ResolveMarkersEDL, CutsCarryTheirLengthInFrames) {
  SessionBuilder builder;
  const auto a = builder.speaker(1);
  builder.word("a", 2, a, 1.0).word("b", 3, a, 1.0);
  builder.cut(0, 1);
  // Added after the cut and at the same time, 2 s, yet its marker must come first because takes
  // precede cuts.
  builder.take(Kind::new_, 2);
  const auto got = lines(EditExport::resolveMarkersEDL(builder.build(), "Ep"));
  EXPECT_EQ(got[4], " |C:ResolveColorGreen |M:NEW TAKE: Take starts here |D:1");
  // The words run from 2 to 4 s, and 2 s at 30 fps are 60 frames.
  EXPECT_EQ(got[7], " |C:ResolveColorRed |M:\u2702 CUT: a b |D:60");
}

}  // namespace editor_exports_test
}  // namespace corvel::core
