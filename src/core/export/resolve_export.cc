// DaVinci Resolve: an FCPXML 1.9 project and the marker EDL.
#include <algorithm>
#include <cstdio>
#include <string>

#include "src/core/export/docx_exporter.h"
#include "src/core/export/editor_export_numbers.h"
#include "src/core/export/editor_exports.h"
#include "src/core/export/file_url.h"

namespace corvel::core::EditExport {

namespace {

// The leading space lets calls be chained straight after a tag name. The value is not escaped
// here, so free text must come in escaped.
std::string attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

const char* edlColorName(Color color) {
  switch (color) {
    case Color::red: return "ResolveColorRed";
    case Color::green: return "ResolveColorGreen";
    case Color::yellow: return "ResolveColorYellow";
    case Color::cyan: return "ResolveColorCyan";
  }
  // Reached only by a value the switch does not name.
  return "ResolveColorRed";
}

// The marker's length in frames: at least one, and one for a point marker.
std::int64_t durationFrames(const Rate& rate, const Marker& marker) {
  const double duration = detail::seconds(marker.duration);
  return duration > 0 ? std::max<std::int64_t>(rate.frames(duration), 1) : 1;
}

// Carriage returns and line feeds end EDL lines; inside a value they would
// start a line no editor can read.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

// Resources come first: format r1, audio asset r2 and, with a video, asset r3; the clips refer to
// them by these ids. The video clip and the markers are nested in the audio clip, so their times
// count from that clip's start rather than from the sequence's timecode.
std::string resolveFCPXML(const SessionData& session, const std::string& title, const std::filesystem::path& audio,
                          const std::optional<std::filesystem::path>& video, std::optional<double> videoDuration) {
  using detail::seconds;
  const Rate rate = detail::safeRate(session);
  const std::int64_t a = rate.frames(seconds(session.duration));
  const std::int64_t s = rate.startFrame();
  const auto size = videoSize(session);
  const auto [numerator, denominator] = rate.frameDuration();
  // Decides twice, for the asset and for the clip that refers to it, so that r3 is neither missing
  // nor unused.
  const bool withVideo = video && videoDuration;

  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.9\">";
  xml += "<resources><format" + attribute("id", "r1") +
         attribute("name", "Corvel " + std::to_string(rate.timebase()) + "p") +
         attribute("frameDuration", std::to_string(numerator) + "/" + std::to_string(denominator) + "s") +
         attribute("width", std::to_string(size.width)) + attribute("height", std::to_string(size.height)) + "/>";
  xml += "<asset" + attribute("id", "r2") + attribute("name", "Podcast audio") + attribute("start", "0s") +
         attribute("duration", rate.rational(a)) + attribute("hasAudio", "1") + attribute("audioSources", "1") +
         attribute("audioChannels", "1") + attribute("audioRate", "48000") + ">";
  xml += "<media-rep" + attribute("kind", "original-media") + attribute("src", DocxExporter::escape(fileURL(audio))) +
         "/></asset>";
  std::int64_t b = 0;
  std::int64_t d = 0;
  if (withVideo) {
    b = rate.frames(seconds(*videoDuration));
    d = rate.frames(seconds(session.videoOffset.value_or(0)));
    xml += "<asset" + attribute("id", "r3") + attribute("name", "Reference video (not final)") +
           attribute("start", "0s") + attribute("duration", rate.rational(b)) + attribute("hasVideo", "1") +
           attribute("format", "r1") + ">";
    xml += "<media-rep" + attribute("kind", "original-media") +
           attribute("src", DocxExporter::escape(fileURL(*video))) + "/></asset>";
  }
  xml += "</resources>";
  xml += "<library><event" + attribute("name", "Corvel") + "><project" + attribute("name", DocxExporter::escape(title)) +
         ">";
  xml += "<sequence" + attribute("format", "r1") + attribute("tcStart", rate.rational(s)) +
         attribute("tcFormat", rate.dropFrame ? "DF" : "NDF") + attribute("duration", rate.rational(a)) + ">";
  // The offset repeats tcStart because positions in the spine are in sequence time, which begins
  // at frame s and not at 0.
  xml += "<spine><asset-clip" + attribute("ref", "r2") + attribute("offset", rate.rational(s)) +
         attribute("name", "Podcast audio") + attribute("start", "0s") + attribute("duration", rate.rational(a)) +
         attribute("audioRole", "dialogue") + ">";
  if (withVideo) {
    // A video that began before the audio loses its first t frames. With b = 100 and d = -22:
    // offset 0, start 22, duration 78. With d = 30: offset 30, start 0, duration 100.
    const std::int64_t t = d < 0 ? -d : 0;
    xml += "<asset-clip" + attribute("ref", "r3") + attribute("lane", "1") +
           attribute("offset", rate.rational(d > 0 ? d : 0)) + attribute("name", "Reference video (not final)") +
           attribute("start", rate.rational(t)) + attribute("duration", rate.rational(b - t)) + "/>";
  }
  for (const Marker& marker : markers(session)) {
    xml += "<marker" + attribute("start", rate.rational(rate.frames(seconds(marker.start)))) +
           attribute("duration", rate.rational(durationFrames(rate, marker))) +
           attribute("value", DocxExporter::escape(marker.name)) +
           attribute("note", DocxExporter::escape(marker.comment)) + "/>";
  }
  xml += "</asset-clip></spine></sequence></project></event></library></fcpxml>";
  return xml;
}

// Each marker becomes an event line, a line with its colour, text and length, and a blank line.
// Unlike the FCPXML markers, these stand at absolute timecodes, so the start frame is added.
std::string resolveMarkersEDL(const SessionData& session, const std::string& title) {
  const Rate rate = detail::safeRate(session);
  const std::int64_t s = rate.startFrame();
  std::string edl = "TITLE: " + oneLine(title) + "\n";
  edl += rate.dropFrame ? "FCM: DROP FRAME\n\n" : "FCM: NON-DROP FRAME\n\n";
  std::size_t k = 0;
  for (const Marker& marker : markers(session)) {
    ++k;
    const std::int64_t r = s + rate.frames(detail::seconds(marker.start));
    const std::string in = rate.timecode(r);
    // The event is one frame long whatever the marker's duration; the real length goes into the
    // |D: field below.
    const std::string out = rate.timecode(r + 1);
    char number[32];
    // Pads to three digits but never cuts: 7 gives "007", 1000 gives "1000".
    std::snprintf(number, sizeof number, "%03zu", k);
    edl += std::string(number) + "  001      V     C        " + in + " " + out + " " + in + " " + out + "  \n";
    std::string text = oneLine(marker.name + ": " + marker.comment);
    for (char& c : text) {
      // '|' separates the fields of this line, so one inside the text would end it early; "a|b"
      // becomes "a/b".
      if (c == '|') c = '/';
    }
    edl += " |C:" + std::string(edlColorName(marker.color)) + " |M:" + text + " |D:" +
           std::to_string(durationFrames(rate, marker)) + "\n\n";
  }
  return edl;
}

}  // namespace corvel::core::EditExport
