// Test support: the application model's export members as the export
// checks of flows/testing/export_checks.h call them.
#pragma once

#include "src/app/app_model.h"
#include "src/app/flows/testing/export_checks.h"

namespace corvel::app::testing {

inline Exporter modelExporter(AppModel& m) {
  return Exporter{[&m] { return m.wordExportName(); },
                  [&m](const std::filesystem::path& file) { m.exportWord(file); },
                  [&m](Editor editor) { return m.editorExportName(editor); },
                  [&m](Editor editor, const std::filesystem::path& folder) { m.exportXML(editor, folder); }};
}

}  // namespace corvel::app::testing
