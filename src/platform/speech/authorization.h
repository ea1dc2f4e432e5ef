// Whether the user lets the studio record from microphones and recognise
// speech. The desktop this layer stands in for asks the user once per
// application; a Linux desktop has no such gate (the sound server's own
// rules decide what may be captured), so both are always authorized here and
// the requests answer at once without showing anything. The calls stay, so
// that callers are written for a platform that does ask.
#pragma once

namespace corvel::platform {

enum class AuthorizationStatus { notDetermined, denied, restricted, authorized };

AuthorizationStatus microphoneAuthorizationStatus();
// Asks the user when the status is not determined; answers whether access was granted.
bool requestMicrophoneAccess();

AuthorizationStatus speechRecognitionAuthorizationStatus();
AuthorizationStatus requestSpeechRecognitionAuthorization();

}  // namespace corvel::platform
