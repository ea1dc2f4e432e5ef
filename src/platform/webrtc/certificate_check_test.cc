// The remote DTLS certificate against the fingerprints of a session
// description, with a fixed certificate whose fingerprints openssl computed.
#include <gtest/gtest.h>

#include "src/platform/webrtc/webrtc.h"

namespace corvel::platform {
namespace {

// The two fingerprints below are digests of exactly this certificate, so all three constants have
// to be replaced together.
const char* kPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgTCCASegAwIBAgIUVCxMkqz9SZMHGQTPycE3B+VcitAwCgYIKoZIzj0EAwIw\n"
    "FjEUMBIGA1UEAwwLY29ydmVsLXRlc3QwHhcNMjYxMjEzMDAyMTUyWhcNMzYxMjEw\n"
    "MDAyMTUyWjAWMRQwEgYDVQQDDAtjb3J2ZWwtdGVzdDBZMBMGByqGSM49AgEGCCqG\n"
    "SM49AwEHA0IABBP6AGch/LIwtdYiOn9QgFaP8AvYWuNuevNxZNmAvuPREe8ZR9OI\n"
    "YsAzKGESX6JU/vsR8PYNnFsqooO7shkT7wmjUzBRMB0GA1UdDgQWBBRF/qVeOoe3\n"
    "ZSp1GOhtgTZPklazEDAfBgNVHSMEGDAWgBRF/qVeOoe3ZSp1GOhtgTZPklazEDAP\n"
    "BgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCICWyDLeX23ZgIpZiuSc9\n"
    "td92p+q9Iec8QNwFxKgAKjfgAiEAmR8ax4K7whLFneF6PmSwGeClU2HLdMHoLzsx\n"
    "eXbK4vs=\n"
    "-----END CERTIFICATE-----\n";
// Kept in upper case with colons, the form the refusal message prints, because the last check of
// the test searches that message for this very text.
const std::string kSha256 =
    "63:D5:C6:24:F9:80:87:DA:CD:3E:BE:AE:D3:E7:D6:CD:94:22:DC:CA:BF:6F:CC:B9:1F:13:EE:94:02:20:03:54";
const std::string kSha1 = "96:EF:11:DF:CD:D9:C5:08:7A:A5:F0:0A:6E:7F:D8:61:78:11:72:5B";

// Gives each fingerprint a media section of its own, as a description with several sections does.
// An empty list leaves only the session lines, which is the case without a fingerprint.
std::string sdp(const std::vector<std::string>& fingerprints) {
  std::string out = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  for (const auto& f : fingerprints) out += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" + f + "\r\n";
  return out;
}

// Digits and colons stay as they are: "63:D5" becomes "63:d5". The cast matters because tolower is
// undefined for negative values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(CertificateCheck, TheDescriptionsFingerprintsMustAllBeThePeersCertificate) {
  struct Case {
    const char* what;
    std::string pem;
    std::vector<std::string> lines;
    bool matches;
  };
  // The value now starts with "73" instead of "63". It is still well formed, so only the
  // comparison of digests can refuse it.
  std::string otherValue = kSha256;
  otherValue[0] = '7';
  // The row with a right value followed by a wrong one guards against a check that stops at the
  // first match.
  const std::vector<Case> cases = {
      {"sha-256 on every section", kPem, {"a=fingerprint:sha-256 " + kSha256, "a=fingerprint:sha-256 " + kSha256}, true},
      {"case of hash name and hex does not matter", kPem, {"A=FINGERPRINT:SHA-256 " + lower(kSha256)}, true},
      {"sha-1 is hashed with sha-1", kPem, {"a=fingerprint:sha-1 " + kSha1}, true},
      {"one changed digit", kPem, {"a=fingerprint:sha-256 " + otherValue}, false},
      {"a later section names another", kPem, {"a=fingerprint:sha-256 " + kSha256, "a=fingerprint:sha-256 " + otherValue},
       false},
      {"the sha-256 value under another hash name", kPem, {"a=fingerprint:sha-1 " + kSha256}, false},
      {"a hash not supported", kPem, {"a=fingerprint:md5 " + kSha1}, false},
      {"no fingerprint line", kPem, {}, false},
      {"no certificate (the handshake gave none)", "", {"a=fingerprint:sha-256 " + kSha256}, false},
      {"a certificate that is not base64", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
       {"a=fingerprint:sha-256 " + kSha256}, false},
  };
  for (const auto& c : cases) {
    // No mismatch means a match, hence the negation below. A failing row prints its description
    // and the refusal text.
    const auto mismatch = certificateMismatch(c.pem, sdp(c.lines));
    EXPECT_EQ(!mismatch, c.matches) << c.what << ": " << mismatch.value_or("");
  }
  // The refusal names both values, so the log tells which end was swapped.
  const auto named = certificateMismatch(kPem, sdp({"a=fingerprint:sha-256 " + otherValue}));
  // Ends the test here if there is no refusal, since the lines below dereference the optional.
  ASSERT_TRUE(named);
  EXPECT_NE(named->find(kSha256), std::string::npos) << *named;
  EXPECT_NE(named->find(otherValue), std::string::npos) << *named;
}

}  // namespace
}  // namespace corvel::platform
