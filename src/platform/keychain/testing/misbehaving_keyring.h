// A private session bus whose Secret Service misbehaves (see
// fake_secret_service_main.cc), for tests of what the program does while the
// desktop's keyring hangs or refuses.
//
// GLib keeps one session bus connection per process and ends the process when
// that bus goes away, so the bus is made at most once per process and lives
// until the process ends; ctest runs each test in a process of its own.
#pragma once

#include <string>

namespace corvel::platform::testing {

// silent: never answers. refusing: answers every call with an error.
// noKeyring: answers as a keyring does once the prompt for a new keyring was
// cancelled: searches find nothing, and storing fails because the collection
// it was to go in does not exist.
enum class KeyringFault { silent, refusing, noKeyring };

// Starts the bus with the fake service on first use and points this process's
// session bus at it. Empty when it could not start here, or when this process
// already uses a bus with the other fault.
std::string useMisbehavingKeyring(KeyringFault fault);

}  // namespace corvel::platform::testing
