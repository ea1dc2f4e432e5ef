// The edit lists handed to video editors: Premiere Pro XML (xmeml 4), DaVinci
// Resolve FCPXML 1.9 and Resolve's marker EDL.
//
// Each writer is a pure function of a session that returns the document text;
// the caller picks the files. The session's mixed audio is the main clip, the
// recorded video (when given with its duration) a reference clip at the
// session's video offset, and the edit markers mark notes, citations, takes
// and cuts. Frame numbers come from the session's frame rate; a loaded session
// whose timecode clock has no usable rate exports at the default 30 fps, and
// times that are not finite count as 0, so no writer ever fails. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvel::core {

struct SessionData;

namespace EditExport {

std::string premiereXML(const SessionData& session, const std::string& title, const std::filesystem::path& audio,
                        const std::optional<std::filesystem::path>& video, std::optional<double> videoDuration);

std::string resolveFCPXML(const SessionData& session, const std::string& title, const std::filesystem::path& audio,
                          const std::optional<std::filesystem::path>& video, std::optional<double> videoDuration);

// CMX 3600 events with Resolve's marker comment lines. A line break in the
// title or in a marker's text never starts a new line of the list.
std::string resolveMarkersEDL(const SessionData& session, const std::string& title);

}  // namespace EditExport
}  // namespace corvel::core
