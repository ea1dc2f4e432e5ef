/*
 * Supplies what requests to the model hub have in common: session, token, offline flag, and the
 * reading of paging links, error pages and retry delays. The overloads taking a response only look
 * up the header and pass its text to the string overloads, which do the parsing. Link parameters
 * and the start of a body go through lossyLower first, so matching ignores ASCII case and survives
 * broken UTF-8. Only the offline flag and the session outlive a call.
 */
#include "voxlet/download/hf_client.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "voxlet/download/errors.h"
#include "voxlet/model_registry.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet::download {
namespace {

// Nothing in this class consults the flag before acting; a caller such as HFTreeLister::fetch has
// to ask offlineMode() itself before it sends.
std::atomic<bool> gOffline{false};

bool isWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
  // continuation byte such as 0xA9 matches no pattern and yields 0.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  if (n == 2 && b < 0xC2) return 0;
  return n;
}

std::string lossyLower(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8Length(s, i);
    if (n == 0) {
      // One bad byte becomes U+FFFD and the scan moves on by one, so text after it is still read.
      // The result can therefore be longer than the input.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (n == 1) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

const SessionConfiguration& HFClient::session() {
  // A function-local static is initialized once even when threads race here, so later changes to
  // the proxy environment do not reach the session.
  static const SessionConfiguration shared{ModelRegistry::configureProxySettings()};
  return shared;
}

bool HFClient::offlineMode() { return gOffline.load(); }
void HFClient::setOfflineMode(bool on) { gOffline.store(on); }

std::optional<std::string> HFClient::huggingFaceToken() {
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    if (const char* v = std::getenv(name)) return std::string(v);
  }
  return std::nullopt;
}

void HFClient::addAuthorization(HttpRequest& request) {
  if (auto token = huggingFaceToken()) request.setHeader("Authorization", "Bearer " + *token);
}

std::optional<std::string> HFClient::nextPageURL(const HttpResponse& response) {
  auto link = response.header("Link");
  if (!link) return std::nullopt;
  return nextPageURL(*link);
}

std::optional<std::string> HFClient::nextPageURL(std::string_view remainder) {
  while (true) {
    std::size_t open = remainder.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = remainder.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Copied from the original text, not the lowercased one, because paths and queries in a URL
    // are case-sensitive.
    std::string target(remainder.substr(open + 1, close - open - 1));
    std::string_view afterTarget = remainder.substr(close + 1);
    std::size_t comma = afterTarget.find(',');
    // Stopping at the comma keeps a later entry's rel from being credited to this target. With no
    // comma, substr takes all that is left.
    std::string params = lossyLower(afterTarget.substr(0, comma));
    std::size_t rel = params.find("rel=");
    if (rel != std::string::npos) {
      std::string value = params.substr(rel + 4);
      value = value.substr(0, value.find(';'));
      std::size_t b = value.find_first_not_of(" \t");
      std::size_t e = value.find_last_not_of(" \t");
      // Blanks go first, then quotes: the quotes are only at the ends once the blanks around them
      // are gone.
      value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
      b = value.find_first_not_of('"');
      e = value.find_last_not_of('"');
      value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
      std::size_t start = 0;
      // A rel may hold several relations: "first next" is split at the space into "first" and
      // "next", and the second matches. An empty value gives one empty piece and ends the loop.
      while (start <= value.size()) {
        std::size_t sp = value.find(' ', start);
        std::string piece = value.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
        if (piece == "next") {
          if (!isValidURL(target)) return std::nullopt;
          return target;
        }
        if (sp == std::string::npos) break;
        start = sp + 1;
      }
    }
    if (comma == std::string_view::npos) return std::nullopt;
    remainder = afterTarget.substr(comma + 1);
    if (remainder.empty()) return std::nullopt;
  }
}

bool HFClient::looksLikeHTML(std::string_view body) {
  std::string text = lossyLower(body.substr(0, 512));
  std::string_view t = StringUtils::trimAsciiWhiteSpace(text);
  return t.rfind("<!doctype html", 0) == 0 || t.rfind("<html", 0) == 0 || t.rfind("<?xml", 0) == 0;
}

void HFClient::validateJSONResponse(std::string_view body, const std::string& path) {
  std::string_view head = body.substr(0, 512);
  if (StringUtils::isValidUtf8(head)) {
    std::string_view t = StringUtils::trimAsciiWhiteSpace(head);
    if (!t.empty() && t.front() == '<') {
      // The first 100 characters (code points) of the page.
      std::size_t i = 0;
      // Steps by whole characters so the snippet never ends inside one; the head has already
      // passed the UTF-8 check.
      for (int count = 0; i < t.size() && count < 100; ++count) i += utf8Length(t, i);
      throw DownloadError::htmlErrorResponse(path, std::string(t.substr(0, i)));
    }
    return;
  }
  // Reached when the head is not valid UTF-8, which may only mean that byte 512 fell inside a
  // character. The snippet stays empty because the text cannot be quoted faithfully.
  if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
}

std::optional<double> HFClient::retryAfter(const HttpResponse& response) {
  auto v = response.header("Retry-After");
  if (!v) return std::nullopt;
  return retryAfter(*v);
}

std::optional<double> HFClient::retryAfter(std::string_view value) {
  std::string text(value);
  // strtod would skip leading blanks, and on empty text it would stop at the end at once and pass
  // for 0. Both are kept from the number branch.
  if (!text.empty() && !isWhite(static_cast<unsigned char>(text.front()))) {
    char* end = nullptr;
    double n = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "120" is a number while "12x" falls through to the date
    // form.
    if (end == text.c_str() + text.size()) {
      if (std::isnan(n) || n < 0) return 0.0;
      return n;
    }
  }
  std::tm tm{};
  const char* rest = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (rest == nullptr) return std::nullopt;
  std::string zone = std::string(StringUtils::trimAsciiWhiteSpace(rest));
  // timegm reads the fields as UTC, so a date in another zone is refused instead of being shifted
  // by hours.
  if (zone != "GMT" && zone != "UTC") return std::nullopt;
  std::time_t when = timegm(&tm);
  double wait = std::difftime(when, std::time(nullptr));
  return wait < 0 ? 0.0 : wait;
}

}  // namespace voxlet::download
