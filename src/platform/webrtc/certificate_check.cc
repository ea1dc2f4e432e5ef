// Whether the DTLS certificate a peer presented is the one its session
// description names (webrtcbin's DTLS accepts any certificate).
#include <glib.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/webrtc/webrtc.h"

namespace corvel::platform {

namespace {

// PEM text to the DER bytes of its first certificate; empty when there is none.
std::vector<std::uint8_t> derOf(std::string_view pem) {
  static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view end = "-----END CERTIFICATE-----";
  const auto from = pem.find(begin);
  if (from == std::string_view::npos) return {};
  const auto to = pem.find(end, from + begin.size());
  if (to == std::string_view::npos) return {};
  std::string text;
  // White space between the markers is skipped. Any other character outside the base64 alphabet
  // rejects the whole text, because g_base64_decode would pass over it without a word.
  for (char c : pem.substr(from + begin.size(), to - from - begin.size())) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') {
      text.push_back(c);
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      return {};
    }
  }
  // Base64 comes in groups of four characters, so a length such as 6 means that some of the text
  // is missing.
  if (text.empty() || text.size() % 4 != 0) return {};
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  // The bytes are copied out because GLib's buffer has to be released with g_free.
  std::vector<std::uint8_t> out(bytes, bytes + size);
  g_free(bytes);
  return out;
}

// The fingerprint of `der` under a hash named as in SDP, in SDP's form
// (upper-case hex pairs joined by colons); none for a hash not supported.
std::optional<std::string> fingerprintOf(const std::vector<std::uint8_t>& der, std::string_view hash) {
  std::string name;
  // Lower-cased first, so that "SHA-256" and "sha-256" choose the same algorithm.
  for (char c : hash) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  GChecksumType type{};
  if (name == "sha-1") {
    type = G_CHECKSUM_SHA1;
  } else if (name == "sha-256") {
    type = G_CHECKSUM_SHA256;
  } else if (name == "sha-384") {
    type = G_CHECKSUM_SHA384;
  } else if (name == "sha-512") {
    type = G_CHECKSUM_SHA512;
  } else {
    return std::nullopt;
  }
  GChecksum* checksum = g_checksum_new(type);
  g_checksum_update(checksum, der.data(), static_cast<gssize>(der.size()));
  std::vector<std::uint8_t> digest(static_cast<std::size_t>(g_checksum_type_get_length(type)));
  // Goes in as the room in the buffer and comes back as the number of bytes written, 32 for
  // SHA-256.
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) out.push_back(':');
    // High half first: the byte 0x63 gives "63". A SHA-256 digest becomes 95 characters, 64 digits
    // and 31 colons.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

}  // namespace

// An empty result means the certificate matches; otherwise the text says why not. Every
// fingerprint line has to match, so one line with a wrong value or a hash not supported is enough
// to refuse.
std::optional<std::string> certificateMismatch(std::string_view pem, std::string_view sdp) {
  const auto der = derOf(pem);
  std::vector<std::pair<std::string, std::string>> named;  // (hash, value) of every fingerprint line
  std::size_t at = 0;
  while (at < sdp.size()) {
    // Either character ends a line, so CRLF leaves an empty line in between, which the length
    // check below drops.
    auto next = sdp.find_first_of("\r\n", at);
    if (next == std::string_view::npos) next = sdp.size();
    std::string_view line = sdp.substr(at, next - at);
    at = next + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    static constexpr std::string_view prefix = "a=fingerprint:";
    if (line.size() < prefix.size()) continue;
    std::string head(line.substr(0, prefix.size()));
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head != prefix) continue;
    std::istringstream words{std::string(line.substr(prefix.size()))};
    std::string hash;
    std::string value;
    words >> hash >> value;
    // Upper case is the form fingerprintOf returns. The hash name keeps its spelling here, since
    // fingerprintOf lower-cases it itself.
    for (auto& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    named.emplace_back(hash, value);
  }
  // Without this, a description with no fingerprint would pass the loop below untouched and count
  // as a match.
  if (named.empty()) return "The remote session description names no certificate fingerprint";
  for (const auto& [hash, value] : named) {
    // With no readable certificate there is no actual value, so the first line already fails,
    // reported as "none".
    const auto actual = der.empty() ? std::nullopt : fingerprintOf(der, hash);
    if (!actual || *actual != value) {
      return "The remote DTLS certificate (" + hash + " " + (der.empty() ? std::string("none") : actual.value_or("hash not supported")) +
             ") does not match the fingerprint of the remote session description (" + hash + " " + value + ")";
    }
  }
  return std::nullopt;
}

}  // namespace corvel::platform
