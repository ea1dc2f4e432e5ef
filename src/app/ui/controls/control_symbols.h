// The symbols of the operator's controls (record, stop, headphones, warnings,
// export...), made known to Icons once, with their freedesktop names and our
// own SVG shapes.
#pragma once

namespace corvel::ui {

// Idempotent; every control that draws one of these calls it first.
void registerControlSymbols();

}  // namespace corvel::ui
