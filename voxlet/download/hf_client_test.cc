/*
 * Checks HFClient's helpers on literal headers and bodies, without any network. The token test
 * changes the process environment, and the retry test depends on the system clock, so its date
 * strings are built relative to now.
 */
#include "voxlet/download/hf_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

#include "voxlet/download/errors.h"

namespace voxlet::download {
namespace {

// Clears all three variables first, since the machine running the test may have a token of its
// own. They are then set from lowest to highest precedence, so each check shows the newer one
// winning. The last values stay set afterwards.
TEST(HFClientTest, TokenComesFromTheFirstVariableThatIsSet) {
  ::unsetenv("HF_TOKEN");
  ::unsetenv("HUGGING_FACE_HUB_TOKEN");
  ::unsetenv("HUGGINGFACEHUB_API_TOKEN");
  EXPECT_EQ(HFClient::huggingFaceToken(), std::nullopt);
  ::setenv("HUGGINGFACEHUB_API_TOKEN", "third", 1);
  ::setenv("HUGGING_FACE_HUB_TOKEN", " second ", 1);
  EXPECT_EQ(HFClient::huggingFaceToken(), " second ");
  ::setenv("HF_TOKEN", "", 1);
  EXPECT_EQ(HFClient::huggingFaceToken(), "");
  HttpRequest request;
  HFClient::addAuthorization(request);
  EXPECT_EQ(request.header("authorization"), "Bearer ");
}

TEST(HFClientTest, NextPageLink) {
  struct Case {
    std::string link;
    std::optional<std::string> next;
  };
  // The rows cover case, several relations in one rel, and entries that must be passed over. The
  // row with blanks around the equals sign finds nothing because the parser searches for "rel="
  // exactly.
  std::vector<Case> cases{
      {"", std::nullopt},
      {"<https://h.test/p?c=1>; rel=\"prev\"", std::nullopt},
      {"<https://h.test/p?c=0>; rel=\"prev\", <https://h.test/p?c=2>; rel=\"next\"", "https://h.test/p?c=2"},
      {"<https://h.test/A?B=C>; REL=NEXT", "https://h.test/A?B=C"},
      {"<https://h.test/a>; rel=\"first next\"", "https://h.test/a"},
      {"<https://h.test/a>; rel = \"next\"", std::nullopt},
      {"<https://h.test/a>; title=x, <https://h.test/b>; rel=next", "https://h.test/b"},
      {"<not a url>; rel=\"next\"", std::nullopt},
      {"<https://h.test/a; rel=\"next\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HFClient::nextPageURL(c.link), c.next) << c.link;
  HttpResponse response;
  EXPECT_EQ(HFClient::nextPageURL(response), std::nullopt);
  response.headers = {{"link", "<https://h.test/n>; rel=\"next\""}};
  EXPECT_EQ(HFClient::nextPageURL(response), "https://h.test/n");
}

TEST(HFClientTest, HtmlDetectionAndListingCheck) {
  EXPECT_TRUE(HFClient::looksLikeHTML("\n\n  <!DOCTYPE HTML><html>"));
  EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?>"));
  EXPECT_TRUE(HFClient::looksLikeHTML("<html>"));
  EXPECT_FALSE(HFClient::looksLikeHTML("[{\"path\":\"a\"}]"));
  EXPECT_FALSE(HFClient::looksLikeHTML(""));
  EXPECT_NO_THROW(HFClient::validateJSONResponse("[]", "x"));
  // 0xFF can never occur in UTF-8, so this body takes the looksLikeHTML path and passes there.
  EXPECT_NO_THROW(HFClient::validateJSONResponse(std::string("\xff\xfe[", 3), "x"));
  try {
    HFClient::validateJSONResponse("   <" + std::string(300, 'a'), "folder");
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::htmlErrorResponse);
    EXPECT_EQ(e.path(), "folder");
    // The leading blanks are trimmed before counting, so the 100 characters are "<" and 99 of the
    // 300 letters.
    EXPECT_EQ(e.snippet(), "<" + std::string(99, 'a'));
  }
  // A cut through a multi-byte character: strict decoding fails, the HTML check decides.
  std::string cut = "<html>" + std::string(505, 'a') + "\xc3\xa9";
  // The tag's 6 bytes and 505 letters make 511, so the 512-byte head ends with 0xC3 and loses its
  // 0xA9.
  EXPECT_THROW(HFClient::validateJSONResponse(cut, "x"), DownloadError);
}

TEST(HFClientTest, RetryAfterInBothForms) {
  auto date = [](int offset) {
    std::time_t t = std::time(nullptr) + offset;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buf);
  };
  EXPECT_EQ(HFClient::retryAfter("120"), 120.0);
  EXPECT_EQ(HFClient::retryAfter("-5"), 0.0);
  EXPECT_EQ(HFClient::retryAfter("1.5"), 1.5);
  // The leading blank rules out the number form, and the text is no date either.
  EXPECT_EQ(HFClient::retryAfter(" 120"), std::nullopt);
  EXPECT_EQ(HFClient::retryAfter("soon"), std::nullopt);
  EXPECT_EQ(HFClient::retryAfter(date(-100)), 0.0);
  auto ahead = HFClient::retryAfter(date(10));
  ASSERT_TRUE(ahead);
  // The clock is read once to build the date and again to parse it, in whole seconds, so 9 is as
  // possible as 10.
  EXPECT_NEAR(*ahead, 10.0, 1.5);
  HttpResponse response;
  EXPECT_EQ(HFClient::retryAfter(response), std::nullopt);
}

}  // namespace
}  // namespace voxlet::download
