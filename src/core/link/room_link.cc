/*
 * Draws room ids and passcodes, writes them into join links and reads such links back from
 * arbitrary text. Reading runs in stages: parse tidies the text, splitUrl cuts it into parts and
 * checks their characters, then parse matches scheme, host and path, tests the room, and takes a
 * passcode from passcodeCandidate. Characters are checked before percent escapes are decoded, and
 * the decoding helpers depend on that order.
 */
#include "src/core/link/room_link.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

#include "src/base/unicode.h"
#include "src/core/link/digest.h"

namespace corvel::core {
namespace {

// The bound itself is never drawn: uniformBelow(62) gives 0 to 61. sodium_init returns 1 when it
// has already run, so only a negative result is a failure.
std::uint32_t uniformBelow(std::uint32_t bound) {
  // sodium_init is idempotent and thread-safe; randombytes_uniform avoids modulo bias.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  return randombytes_uniform(bound);
}

// Plain ASCII ranges instead of <cctype>: the locale has no say, and bytes above 127, negative
// where char is signed, simply fail the test.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
         c == ',' || c == ';' || c == '=';
}
// '%' is left out on purpose of all these sets; wellFormed deals with escapes itself.
bool isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects a character that passed isHex; others give a meaningless number.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether every character is allowed by `allowed` or is part of a well-formed
// percent escape.
template <class Allowed>
bool wellFormed(std::string_view s, Allowed allowed) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, while "%4" is
      // refused.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!allowed(s[i])) {
      return false;
    }
  }
  return true;
}

// Call it on text that passed wellFormed, since the two digits aren't checked here. "%36" becomes
// 3 * 16 + 6 = 54, the character '6'. A '+' stays a plus sign.
std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The parts of a URL reference with an authority, as RFC 3986 splits them.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, decoded
  std::string path;    // still encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::optional<UrlParts> splitUrl(std::string_view text) {
  UrlParts parts;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  parts.scheme = lowerAscii(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment goes first because it may itself contain '?'; looking for the query first would
  // cut such a fragment in two.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (!wellFormed(fragment, [](char c) { return isPathChar(c) || c == '/' || c == '?'; })) return std::nullopt;
    parts.fragment = percentDecoded(fragment);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    if (!wellFormed(query, [](char c) { return isPathChar(c) || c == '/' || c == '?'; })) return std::nullopt;
    // Kept encoded, unlike the fragment, so that passcodeCandidate can split it at '&' and '='
    // before an escaped one turns into a separator.
    parts.query = std::string(query);
    rest = rest.substr(0, question);
  }
  // Without an authority there is no host, and no join link.
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // The path is empty or starts with its slash.
  parts.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  if (!wellFormed(parts.path, [](char c) { return isPathChar(c) || c == '/'; })) return std::nullopt;

  // The host is what follows the last '@'. User information is checked and then dropped; a second
  // '@' fails that check, as '@' isn't among the allowed characters.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!wellFormed(userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
      return std::nullopt;
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed address has colons of its own, so the port is looked for only after the closing
  // bracket.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!isHex(c) && c != ':' && c != '.') return std::nullopt;
    }
  } else {
    // Only the last colon starts the port. An earlier one stays in the host and is refused below,
    // since ':' isn't allowed there.
    if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    if (!wellFormed(host, [](char c) { return isUnreserved(c) || isSubDelim(c); })) return std::nullopt;
  }
  // The port only has to be digits, or empty; its value isn't kept, so links with different ports
  // read alike.
  for (char c : port) {
    if (!isDigit(c)) return std::nullopt;
  }
  // Decoding comes before lowering, so a capital written as an escape is lowered too.
  parts.host = lowerAscii(percentDecoded(host));
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

// Keeps empty pieces, so "/j/X" gives "", "j" and "X", and an empty text gives one empty piece.
// The views point into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = s.find(separator, begin);
    out.push_back(s.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return out;
}

// The first "p" found decides, fragment before query, even when its value is no passcode:
// "?p=654321#p=12" yields "12", which parse then drops without going back to the query.
std::optional<std::string> passcodeCandidate(const UrlParts& parts) {
  if (parts.fragment) {
    for (std::string_view piece : split(*parts.fragment, '&')) {
      if (piece.starts_with("p=")) return std::string(piece.substr(2));
    }
  }
  if (parts.query) {
    for (std::string_view item : split(*parts.query, '&')) {
      const std::size_t eq = item.find('=');
      // Without '=' the whole item is the name, so a bare "p" matches here and ends the search
      // with no passcode.
      if (percentDecoded(item.substr(0, eq)) != "p") continue;
      if (eq == std::string_view::npos) return std::nullopt;
      return percentDecoded(item.substr(eq + 1));
    }
  }
  return std::nullopt;
}

// Counts bytes, which is exact here because each accepted digit is one byte.
bool isSixDigits(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

Json RoomAccess::toJson() const {
  Json o = Json::object();
  o["room"] = room;
  linkjson::putOptional(o, "passcode", passcode);
  return o;
}

// Checks presence and types, not form: the room isn't passed through isValidRoom, nor the passcode
// through isSixDigits.
RoomAccess RoomAccess::fromJson(const Json& value) {
  const Json& o = linkjson::object(value, "RoomAccess");
  return RoomAccess{linkjson::getString(o, "room"), linkjson::optString(o, "passcode")};
}

std::string RoomLink::newRoom() {
  std::string room;
  room.reserve(newRoomLength);
  for (std::size_t i = 0; i < newRoomLength; ++i) {
    // One independent draw per character, so 62 to the power of 16 ids are equally likely, about
    // 95 bits.
    room.push_back(alphabet[uniformBelow(static_cast<std::uint32_t>(alphabet.size()))]);
  }
  return room;
}

std::string RoomLink::newPasscode() {
  char text[8];
  // Draws 0 to 999999, so 42 becomes "000042"; six digits and the terminator fit the eight bytes.
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(uniformBelow(1000000)));
  return text;
}

bool RoomLink::isValidRoom(std::string_view room) {
  // Every valid character is one byte, so counting bytes counts characters
  // for every text that can pass the alphabet test below.
  if (room.size() < minRoomLength || room.size() > maxRoomLength) return false;
  for (char c : room) {
    if (alphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string RoomLink::advertisedHash(std::string_view room) {
  const Sha256Digest digest = sha256(bytesOf(room));
  return hexOf(ByteView(digest).first(8));
}

// Nothing is escaped here. A valid room and a six-digit passcode need no escaping, but other text
// would go into the link unchanged.
std::string RoomLink::web(const RoomAccess& access, bool includePasscode) {
  std::string link = "https://" + std::string(webHost) + "/j/" + access.room;
  if (includePasscode && access.passcode) link += "#p=" + *access.passcode;
  return link;
}

std::string RoomLink::app(std::string_view room, const std::optional<std::string>& passcode) {
  std::string link = "corvel://join/" + std::string(room);
  if (passcode) link += "#p=" + *passcode;
  return link;
}

std::optional<RoomAccess> RoomLink::parse(std::string_view input) {
  std::string text = base::unicode::trimmed(input);
  while (!text.empty() && (text.back() == '.' || text.back() == '/')) text.pop_back();
  if (text.find("://") == std::string::npos) text = "https://" + text;

  const std::optional<UrlParts> parts = splitUrl(text);
  if (!parts) return std::nullopt;

  std::vector<std::string> path;
  // Splitting before decoding keeps an escaped slash inside its piece. Empty pieces are skipped,
  // so doubled slashes do no harm.
  for (std::string_view piece : split(parts->path, '/')) {
    if (!piece.empty()) path.push_back(percentDecoded(piece));
  }

  std::string room;
  // Scheme and host are already lower case here, but the path is compared as typed, so "/J/" is
  // refused.
  if ((parts->scheme == "https" || parts->scheme == "http") && parts->host == webHost) {
    if (path.size() != 2 || path[0] != "j") return std::nullopt;
    room = path[1];
  } else if (parts->scheme == "corvel" && parts->host == "join") {
    if (path.size() != 1) return std::nullopt;
    room = path[0];
  } else {
    return std::nullopt;
  }
  if (!isValidRoom(room)) return std::nullopt;

  std::optional<std::string> passcode = passcodeCandidate(*parts);
  if (passcode && !isSixDigits(*passcode)) passcode.reset();
  return RoomAccess{std::move(room), std::move(passcode)};
}

}  // namespace corvel::core
