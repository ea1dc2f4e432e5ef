/*
 * Turns an exception into one readable sentence plus its original message. plainReason asks
 * classify first, which goes by the exception's type, follows wrapped errors inwards and falls
 * back to searching the message's words. If that finds nothing, the message itself is used when it
 * reads as a sentence, and otherwise the caller's fallback.
 */
#include "src/capture/plain_reason.h"

#include <cerrno>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "voxlet/download/errors.h"

namespace corvel::capture {
namespace {

using voxlet::download::DownloadError;
using voxlet::download::HttpStatusError;
using voxlet::download::UrlError;

// Shared by the typed and the word-based paths, so the same trouble reads the same however it was
// reported.
const char* const unreachable = "The model hub couldn't be reached.";
const char* const unreadable = "The model hub sent an answer that couldn't be read.";

// The exact codes are tested before the 5xx range and the general answer. 503 passes them all and
// becomes "The model hub had a problem (HTTP error 503).", while 418 reaches the last line.
std::string statusSentence(int status) {
  const std::string code = " (HTTP error " + std::to_string(status) + ").";
  if (status == 404 || status == 410) return "The model hub doesn't have the model" + code;
  if (status == 401 || status == 403) return "The model hub refused access" + code;
  if (status == 429) return "The model hub is busy; try again in a while" + code;
  if (status >= 500) return "The model hub had a problem" + code;
  return "The model hub answered with an error" + code;
}

// Takes an errno value; callers must make sure the code comes from a category that uses those
// numbers.
std::string diskSentence(int code) {
  switch (code) {
    case ENOSPC: return "The disk is full.";
    case EDQUOT: return "The disk quota is used up.";
    case EACCES:
    case EPERM: return "The folder can't be written to.";
    case EROFS: return "The disk can only be read.";
    case ENOENT: return "A file or folder is missing.";
    case EIO: return "The disk reported an error.";
    default: return "A file couldn't be read or written.";
  }
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// `word` standing as a word of its own ("installed" does not hold "stalled").
bool hasWord(const std::string& text, const std::string& word) {
  // The cast matters: std::isalpha is undefined for a negative char, which a byte of UTF-8 text
  // can be.
  const auto letter = [&](std::size_t i) { return std::isalpha(static_cast<unsigned char>(text[i])) != 0; };
  // A hit inside a longer word does not end the search. In "installed, then stalled" the first hit
  // follows the letter 'n' and is passed over, and the second one counts.
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const auto end = at + word.size();
    if ((at == 0 || !letter(at - 1)) && (end >= text.size() || !letter(end))) return true;
  }
  return false;
}

// What a message says, when only its words are known (an error wrapped by
// a loader that kept the text alone).
std::optional<std::string> fromWords(const std::string& text) {
  // A status is the most exact clue, so it is looked for before the phrases below. Only the first
  // place each marker occurs is read.
  for (const char* code : {"HTTP error ", "(HTTP ", "HTTP status "}) {
    const auto at = text.find(code);
    if (at == std::string::npos) continue;
    std::size_t i = at + std::char_traits<char>::length(code);
    int status = 0;
    int digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 3; ++i, ++digits) {
      status = status * 10 + (text[i] - '0');
    }
    // Fewer than three digits is no status, so the next marker is tried. "HTTP status 404" gives
    // 404, while "HTTP error 40" gives nothing.
    if (digits == 3) return statusSentence(status);
  }
  if (contains(text, "No space left on device")) return diskSentence(ENOSPC);
  if (contains(text, "Permission denied")) return diskSentence(EACCES);
  if (hasWord(text, "stalled")) return std::string("The model hub was sending too slowly, or not at all.");
  if (hasWord(text, "Timeout") || hasWord(text, "timed out")) return std::string("The model hub didn't answer in time.");
  for (const char* part : {"resolve host", "resolve proxy", "connect to", "Connection refused", "Couldn't connect",
                           "Could not connect", "Failed to connect", "Network is unreachable"}) {
    if (contains(text, part)) return std::string(unreachable);
  }
  // Tested last, since these words say the least about the cause; a message naming both a refused
  // connection and JSON is reported as unreachable.
  if (contains(text, "json") || contains(text, "JSON") || contains(text, "HTML")) return std::string(unreadable);
  return std::nullopt;
}

// Rethrows the error to find its type, with the handlers running from the particular types to
// std::exception, because the first match wins. Gives nothing when neither the type nor the words
// are known.
std::optional<std::string> classify(std::exception_ptr error, int depth = 0) {
  // The depth limit ends the recursion when errors are wrapped in one another many times over.
  if (!error || depth > 8) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const DownloadError& e) {
    switch (e.kind()) {
      // A rate limit reported without a status is described as 429.
      case DownloadError::Kind::rateLimited: return statusSentence(e.statusCode() > 0 ? e.statusCode() : 429);
      case DownloadError::Kind::downloadFailed:
        // The cause inside says more than the failed download around it: a wrapped HttpStatusError
        // of 404 yields the 404 sentence. The general one is left for a missing or unknown cause.
        if (auto under = classify(e.underlying(), depth + 1)) return under;
        return std::string("The download failed.");
      case DownloadError::Kind::modelNotFound: return std::string("The model hub doesn't have the model.");
      case DownloadError::Kind::htmlErrorResponse:
      case DownloadError::Kind::invalidResponse: return std::string(unreadable);
      case DownloadError::Kind::invalidArtifact: return std::string("The model hub sent a damaged file.");
      case DownloadError::Kind::stalled: return std::string("The model hub was sending too slowly, or not at all.");
      case DownloadError::Kind::networkDisabled:
      case DownloadError::Kind::modelMissing:
        return std::string("Downloads are turned off and the model isn't on this computer.");
      case DownloadError::Kind::incompleteListing: return std::string("The model hub's list of files was incomplete.");
    }
    return std::nullopt;
  } catch (const UrlError& e) {
    switch (e.code()) {
      case UrlError::Code::timedOut: return std::string("The model hub didn't answer in time.");
      case UrlError::Code::secureConnectionFailed:
      case UrlError::Code::serverCertificateUntrusted:
        return std::string("The connection to the model hub couldn't be made secure.");
      case UrlError::Code::badServerResponse: return std::string(unreadable);
      case UrlError::Code::networkConnectionLost: return std::string("The download broke off before the end.");
      default: return std::string(unreachable);
    }
  } catch (const HttpStatusError& e) {
    return statusSentence(e.status());
  } catch (const nlohmann::json::exception&) {
    return std::string(unreadable);
  } catch (const std::system_error& e) {
    // On Linux both categories number their errors as errno does. Others, such as the iostream
    // category, use the same numbers for other things, so only their words are used.
    if (e.code().category() == std::generic_category() || e.code().category() == std::system_category()) {
      return diskSentence(e.code().value());
    }
    return fromWords(e.what());
  } catch (const std::exception& e) {
    // std::throw_with_nested adds std::nested_exception as a second base, which the cast finds. If
    // the inner error stays unknown, the outer one's words are tried.
    if (auto nested = dynamic_cast<const std::nested_exception*>(&e); nested && nested->nested_ptr()) {
      if (auto inner = classify(nested->nested_ptr(), depth + 1)) return inner;
    }
    return fromWords(e.what());
  } catch (...) {
  }
  return std::nullopt;
}

// Reads the outermost error only, so the details stay its own words even when the sentence came
// from a nested cause. A null pointer or a thrown value that is no std::exception gives an empty
// string.
std::string messageOf(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

}  // namespace

// Needs a capital first and a full stop last, then rejects any text holding one of the telltale
// parts. "Bad value [3]." has the right shape but fails on the bracket.
bool readsAsSentence(const std::string& text) {
  if (text.empty() || !std::isupper(static_cast<unsigned char>(text.front()))) return false;
  if (!text.ends_with('.')) return false;
  for (const char* part : {"[", "::", "<", "json", "JSON", "exception", "curl", "HTML", "Voxlet", "Hugging", "http://",
                           "https://", "errno", "0x", "\n"}) {
    if (contains(text, part)) return false;
  }
  return true;
}

PlainReason plainReason(std::exception_ptr error, const std::string& fallback) {
  PlainReason reason;
  reason.details = messageOf(error);
  // A recognised cause wins even over a message that is already a readable sentence.
  if (auto known = classify(error)) {
    reason.sentence = *known;
  } else if (readsAsSentence(reason.details)) {
    reason.sentence = reason.details;
  } else {
    reason.sentence = fallback;
  }
  return reason;
}

}  // namespace corvel::capture
