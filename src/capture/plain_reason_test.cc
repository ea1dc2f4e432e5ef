/*
 * Checks plainReason from outside with a table of errors, each paired with the sentence it must
 * give. The rows cover typed errors, a wrapped one, errors known only by their words, and messages
 * that are kept or replaced. A separate test throws something that is no std::exception.
 */
#include "src/capture/plain_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxlet/download/errors.h"

namespace corvel::capture {
namespace {

using voxlet::download::DownloadError;
using voxlet::download::HttpStatusError;
using voxlet::download::UrlError;

// Keeps the static type E in the exception pointer, so each row reaches the handler for its own
// type.
template <class E>
std::exception_ptr thrown(E error) {
  return std::make_exception_ptr(std::move(error));
}

// Gets a genuine parser exception by parsing broken JSON. current_exception keeps it alive after
// the handler ends; the null return would be stopped by the ASSERT_TRUE in the loop.
std::exception_ptr parseFailure() {
  try {
    const auto parsed = nlohmann::json::parse("[{\"path\": oops");
    (void)parsed;
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Whatever failed and however it was wrapped, the sentence is one a person
// reads, and the details are the failing code's words, whole.
TEST(PlainReason, EachFailureIsASentenceWithTheLibrarysWordsKeptApart) {
  const std::string fallback = "The model couldn't be loaded.";
  struct Case {
    const char* what;
    std::exception_ptr error;
    std::string sentence;
  };
  // Several rows guard a particular path. The 404 sits inside a DownloadError, so its sentence
  // shows that the cause is followed inwards. "installed" contains "stalled", so that row fails if
  // whole words are no longer required. "basic_string::_M_create" starts in lower case and holds a
  // scope mark, so it must give way to the fallback.
  const std::vector<Case> cases = {
      {"a refused connection", thrown(UrlError(UrlError::Code::cannotConnectToHost, "Couldn't connect to server", 7)),
       "The model hub couldn't be reached."},
      {"a name that does not resolve",
       thrown(UrlError(UrlError::Code::cannotFindHost, "Could not resolve host: hub.invalid", 6)),
       "The model hub couldn't be reached."},
      {"a transfer cut short", thrown(UrlError(UrlError::Code::networkConnectionLost, "Transferred a partial file", 18)),
       "The download broke off before the end."},
      {"a timeout", thrown(UrlError(UrlError::Code::timedOut, "Timeout was reached", 28)),
       "The model hub didn't answer in time."},
      {"a 404 inside a failed download",
       thrown(DownloadError::downloadFailed("repo root", std::make_exception_ptr(HttpStatusError(404)))),
       "The model hub doesn't have the model (HTTP error 404)."},
      {"a 503", thrown(HttpStatusError(503)), "The model hub had a problem (HTTP error 503)."},
      {"a stalled transfer", thrown(DownloadError::stalled("model.bin", 30)),
       "The model hub was sending too slowly, or not at all."},
      {"a web page for a listing", thrown(DownloadError::htmlErrorResponse("", "<!DOCTYPE html>")),
       "The model hub sent an answer that couldn't be read."},
      {"a parser's own error", parseFailure(), "The model hub sent an answer that couldn't be read."},
      {"a full disk",
       thrown(std::filesystem::filesystem_error("cannot write", "/media/shoot/.session.json.tmp",
                                                std::error_code(ENOSPC, std::generic_category()))),
       "The disk is full."},
      {"a read-only disk", thrown(std::system_error(EROFS, std::generic_category(), "open")),
       "The disk can only be read."},
      {"a full disk said in words only", thrown(std::runtime_error("write failed: No space left on device")),
       "The disk is full."},
      {"a message that is already a sentence", thrown(std::runtime_error("The speech model could not be installed.")),
       "The speech model could not be installed."},
      {"a message in a library's words", thrown(std::runtime_error("basic_string::_M_create")), fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops at a missing error, which would otherwise quietly test the fallback.
    ASSERT_TRUE(c.error);
    const auto reason = plainReason(c.error, fallback);
    EXPECT_EQ(reason.sentence, c.sentence);
    // Holds the produced sentences to the same rule that library messages must pass, so a new
    // sentence in the table with a bracket or no full stop fails here.
    EXPECT_TRUE(readsAsSentence(reason.sentence)) << reason.sentence;
    std::string what;
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      what = e.what();
    }
    // Compared with the outer exception's text, also for the row that wraps another error.
    EXPECT_EQ(reason.details, what);
  }
}

// An int carries no message, so the details are empty and neither the type nor the words can help.
TEST(PlainReason, AnErrorThatIsNoExceptionGetsTheFallback) {
  const auto reason = plainReason(std::make_exception_ptr(42), "The model couldn't be loaded.");
  EXPECT_EQ(reason.sentence, "The model couldn't be loaded.");
  EXPECT_EQ(reason.details, "");
}

}  // namespace
}  // namespace corvel::capture
