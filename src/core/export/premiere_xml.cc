// Premiere Pro's XML interchange sequence (xmeml version 4).
#include <string>

#include "src/core/export/docx_exporter.h"
#include "src/core/export/editor_export_numbers.h"
#include "src/core/export/editor_exports.h"
#include "src/core/export/file_url.h"

namespace corvel::core::EditExport {

namespace {

// Content goes in as it is, which lets elements nest; text from the session or a path must be
// escaped by the caller first.
std::string element(const char* name, const std::string& content) {
  return std::string("<") + name + ">" + content + "</" + name + ">";
}

std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

// Writes one sequence: an optional video track, one audio track, then the markers. Positions are
// whole frames at a single rate, counted from 0 at the start of the audio; only the timecode
// element carries the start frame.
std::string premiereXML(const SessionData& session, const std::string& title, const std::filesystem::path& audio,
                        const std::optional<std::filesystem::path>& video, std::optional<double> videoDuration) {
  using detail::seconds;
  const Rate rate = detail::safeRate(session);
  const std::string rateXML =
      element("rate", element("timebase", number(rate.timebase())) + element("ntsc", rate.ntsc() ? "TRUE" : "FALSE"));
  // The audio's length sets the sequence's length too, so a video that runs longer does not extend
  // it.
  const std::int64_t a = rate.frames(seconds(session.duration));
  const std::int64_t s = rate.startFrame();
  const auto size = videoSize(session);
  const std::string w = number(size.width);
  const std::string h = number(size.height);

  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">";
  xml += "<sequence id=\"sequence-1\">";
  xml += element("name", DocxExporter::escape(title));
  xml += element("duration", number(a));
  xml += rateXML;
  xml += element("timecode", rateXML + element("string", rate.timecode(s)) + element("frame", number(s)) +
                                 element("displayformat", rate.dropFrame ? "DF" : "NDF"));
  xml += "<media>";
  // Both are needed: without a duration the clip has no end, so a path alone leaves the video out.
  if (video && videoDuration) {
    const std::int64_t b = rate.frames(seconds(*videoDuration));
    const std::int64_t d = rate.frames(seconds(session.videoOffset.value_or(0)));
    xml += "<video><format>";
    xml += element("samplecharacteristics",
                   rateXML + element("width", w) + element("height", h) + element("pixelaspectratio", "square"));
    xml += "</format><track><clipitem id=\"clipitem-video\">";
    xml += element("name", "Reference video (not final)");
    xml += element("duration", number(b));
    xml += rateXML;
    // Start to end and in to out have to span the same number of frames. With b = 100 and d = 30
    // the clip covers 30 to 130 and plays 0 to 100; with d = -22 it covers 0 to 78 and plays 22 to
    // 100.
    xml += element("start", number(d > 0 ? d : 0));
    xml += element("end", number(d + b));
    xml += element("in", number(d < 0 ? -d : 0));
    xml += element("out", number(b));
    xml += "<file id=\"file-video\">";
    xml += element("name", DocxExporter::escape(lastPathComponent(*video)));
    // Escaping comes after the URL encoding because fileURL leaves '&' and the apostrophe as they
    // are.
    xml += element("pathurl", DocxExporter::escape(fileURL(*video)));
    xml += rateXML;
    xml += element("duration", number(b));
    xml += element("media", element("video", element("samplecharacteristics", element("width", w) + element("height", h))));
    xml += "</file></clipitem></track></video>";
  }
  xml += "<audio><track><clipitem id=\"clipitem-audio\">";
  xml += element("name", "Podcast audio");
  xml += element("duration", number(a));
  xml += rateXML;
  xml += element("start", "0");
  xml += element("end", number(a));
  xml += element("in", "0");
  xml += element("out", number(a));
  xml += "<file id=\"file-audio\">";
  xml += element("name", DocxExporter::escape(lastPathComponent(audio)));
  xml += element("pathurl", DocxExporter::escape(fileURL(audio)));
  xml += rateXML;
  xml += element("duration", number(a));
  xml += element("media", element("audio", element("channelcount", "1")));
  xml += "</file>";
  xml += element("sourcetrack", element("mediatype", "audio") + element("trackindex", "1"));
  xml += "</clipitem></track></audio></media>";

  for (const Marker& marker : markers(session)) {
    const std::int64_t in = rate.frames(seconds(marker.start));
    const double duration = seconds(marker.duration);
    // A point marker gets out = -1, the format's value for no out point. Any longer one spans at
    // least a frame, so a duration that comes to 0 frames still ends at in + 1.
    const std::int64_t out = duration > 0 ? in + std::max<std::int64_t>(rate.frames(duration), 1) : -1;
    xml += "<marker>";
    xml += element("name", DocxExporter::escape(marker.name));
    xml += element("comment", DocxExporter::escape(marker.comment));
    xml += element("in", number(in));
    xml += element("out", number(out));
    xml += "</marker>";
  }
  xml += "</sequence></xmeml>";
  return xml;
}

}  // namespace corvel::core::EditExport
