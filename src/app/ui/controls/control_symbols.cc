/*
 * Registers a fixed set of symbols with Icons, each as a name, a list of theme icon names and an
 * SVG. The work sits in the initializer of a function-local static, so calls after the first
 * completed one do nothing. The SVGs share a 24 by 24 viewBox and draw in black only.
 */
#include "src/app/ui/controls/control_symbols.h"

#include "src/app/ui/icons.h"

namespace corvel::ui {

void registerControlSymbols() {
  // C++ runs this initializer once, even when several threads arrive together, and the lambda's
  // return value exists only to give the static something to hold.
  static const bool done = [] {
    const auto add = [](const char* name, std::vector<std::string> theme, const char* svg) {
      Icons::addSymbol(name, std::move(theme), svg);
    };
    add("circle.fill", {"media-record-symbolic"},
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="8" fill="#000"/></svg>)svg");
    // A 14-unit square starting at 5 ends at 19, which leaves 5 units free on each side.
    add("stop.fill", {"media-playback-stop-symbolic"},
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="5" y="5" width="14" height="14" rx="2" fill="#000"/></svg>)svg");
    const char* headphones =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round"><path d="M4 15v-3a8 8 0 0 1 16 0v3"/><rect x="3" y="14" width="4.5" height="7" rx="1.6" fill="#000"/><rect x="16.5" y="14" width="4.5" height="7" rx="1.6" fill="#000"/></svg>)svg";
    add("headphones", {"audio-headphones-symbolic"}, headphones);
    // The empty list offers no theme name, so the SVG is the only shape given. Its band stops at
    // 17.6, 6.3 and starts again at 20, 12, which leaves the upper right open beside the slash.
    add("headphones.slash", {},
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round"><path d="M4 15v-3a8 8 0 0 1 13.6-5.7M20 12v3"/><rect x="3" y="14" width="4.5" height="7" rx="1.6" fill="#000"/><rect x="16.5" y="14" width="4.5" height="7" rx="1.6" fill="#000"/><path d="M3 3l18 18" stroke-width="2"/></svg>)svg");
    // The ring's outer edge lies at 10.2 plus half the 1.8 stroke, 11.1 units from the centre, so
    // it stays inside the 12 available.
    add("headphones.circle.fill", {},
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10.2" fill="none" stroke="#000" stroke-width="1.8"/><path d="M7.2 15v-2.4a4.8 4.8 0 0 1 9.6 0V15" fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round"/><rect x="6.2" y="13.2" width="3" height="4.6" rx="1" fill="#000"/><rect x="14.8" y="13.2" width="3" height="4.6" rx="1" fill="#000"/></svg>)svg");
    // Triangle, bar and dot are one path. With the evenodd rule the bar and dot, lying inside the
    // triangle, become holes, so the ground shows through as the exclamation mark; as separate
    // black shapes they would vanish into the triangle.
    add("exclamationmark.triangle.fill", {"dialog-warning-symbolic"},
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000" fill-rule="evenodd" d="M10.7 3.6a1.5 1.5 0 0 1 2.6 0l8.6 15.2a1.5 1.5 0 0 1-1.3 2.2H2.4a1.5 1.5 0 0 1-1.3-2.2zM11 9h2v6h-2zM12 16.4a1.2 1.2 0 1 0 0 2.4a1.2 1.2 0 1 0 0-2.4z"/></svg>)svg");
    const char* micSlash =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round"><rect x="9" y="3" width="6" height="11" rx="3" fill="#000"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7"/><path d="M3.5 3.5l17 17" stroke-width="2"/></svg>)svg";
    // Both slashed microphone names share one SVG and the same theme names, so they look alike; a
    // change to micSlash changes both.
    add("mic.slash.fill", {"microphone-disabled-symbolic", "audio-input-microphone-muted-symbolic"}, micSlash);
    add("mic.slash", {"microphone-disabled-symbolic", "audio-input-microphone-muted-symbolic"}, micSlash);
    // The dashes make the gear's teeth: a radius of 3.3 gives a circumference of about 20.7, and a
    // dash and gap take 3.4, so about six fit.
    add("person.2.badge.gearshape", {"system-users-symbolic"},
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="#000"><circle cx="8" cy="8" r="3.2"/><path d="M2 19c0-3.6 2.7-5.6 6-5.6s6 2 6 5.6z"/><circle cx="15" cy="7" r="2.6"/><circle cx="18.5" cy="17.5" r="3.3" fill="none" stroke="#000" stroke-width="1.8" stroke-dasharray="2 1.4"/><circle cx="18.5" cy="17.5" r="1.1"/></svg>)svg");
    add("plus", {"list-add-symbolic"},
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"><path d="M12 5v14M5 12h14"/></svg>)svg");
    // The box outline runs from 8.5 round to 15.5 at the top, leaving a gap of 7 units for the
    // arrow at 12.
    add("square.and.arrow.up", {"document-send-symbolic", "send-to-symbolic"},
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M8.5 10H6.5a1.5 1.5 0 0 0-1.5 1.5v8A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5v-8A1.5 1.5 0 0 0 17.5 10h-2M12 15V3M8.5 6.5 12 3l3.5 3.5"/></svg>)svg");
    add("scissors", {"edit-cut-symbolic"},
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round"><circle cx="6" cy="6" r="3"/><circle cx="6" cy="18" r="3"/><path d="M8.5 7.5 20 18M8.5 16.5 20 6"/></svg>)svg");
    return true;
  }();
  (void)done;
}

}  // namespace corvel::ui
