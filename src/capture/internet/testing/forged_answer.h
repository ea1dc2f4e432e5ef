// What a stranger who reads an offer on a room's channel can answer in the
// knocker's place: the offer turned round, with ICE credentials and a DTLS
// fingerprint of its own. A host that took it would set it as the answer,
// after which the knocker's own answer no longer fits. For tests.
#pragma once

#include <sstream>
#include <string>

namespace corvel::capture::testing {

inline std::string forgedAnswer(const std::string& offer) {
  std::istringstream in(offer);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("a=candidate", 0) == 0 || line.rfind("a=end-of-candidates", 0) == 0) continue;
    if (line.rfind("a=setup:", 0) == 0) line = "a=setup:active";
    if (line.rfind("a=ice-ufrag:", 0) == 0) line = "a=ice-ufrag:frgd";
    if (line.rfind("a=ice-pwd:", 0) == 0) line = "a=ice-pwd:forgedforgedforgedforged";
    if (line.rfind("a=fingerprint:", 0) == 0) {
      line = "a=fingerprint:sha-256 "
             "5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A:5A";
    }
    if (line == "a=sendonly") {
      line = "a=recvonly";
    } else if (line == "a=recvonly") {
      line = "a=sendonly";
    }
    out += line + "\r\n";
  }
  return out;
}

}  // namespace corvel::capture::testing
