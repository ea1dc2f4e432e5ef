// What the Word export's own part writers share and nobody else needs.
#pragma once

namespace corvel::core::DocxExporter {

// The first line of every generated part.
inline constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The title of an untitled session.
inline constexpr char kDefaultTitle[] = "Podcast Transcript";

}  // namespace corvel::core::DocxExporter
