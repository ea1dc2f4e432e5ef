/*
 * Gives fixed answers and keeps no state, so no request can block, fail or change what the status
 * calls report afterwards.
 */
#include "src/platform/speech/authorization.h"

namespace corvel::platform {

AuthorizationStatus microphoneAuthorizationStatus() { return AuthorizationStatus::authorized; }

bool requestMicrophoneAccess() { return true; }

AuthorizationStatus speechRecognitionAuthorizationStatus() { return AuthorizationStatus::authorized; }

AuthorizationStatus requestSpeechRecognitionAuthorization() { return AuthorizationStatus::authorized; }

}  // namespace corvel::platform
