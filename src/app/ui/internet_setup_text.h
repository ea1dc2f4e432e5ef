// What Settings and the host's Invite panel say while internet joining is
// not set up on this computer: that it is not, and how to set it up (the
// service's three values in the settings file, then a restart).
#pragma once

#include <string>

namespace corvel::ui {

inline constexpr const char* internetNotSetUpText =
    "Internet joining isn't set up on this computer, so viewers can join only from this network.";

// The settings file is named as the user finds it (the home folder as "~").
std::string internetSetUpHowText();

}  // namespace corvel::ui
