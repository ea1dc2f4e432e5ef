// What every request of the speech package to the model hub shares: the one
// process-wide session configuration (proxies read once, at first use), the
// offline switch, the access token from the environment, and small pure helpers
// over responses and bodies. All members are static and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "voxlet/download/http_transfer.h"

namespace voxlet::download {

class HFClient {
 public:
  // The shared session: made on first use, with the environment's proxies.
  static const SessionConfiguration& session();

  // While on, every network operation of the package refuses with networkDisabled.
  static bool offlineMode();
  static void setOfflineMode(bool on);

  // HF_TOKEN, else HUGGING_FACE_HUB_TOKEN, else HUGGINGFACEHUB_API_TOKEN; a set
  // but empty variable counts. Read at every call.
  static std::optional<std::string> huggingFaceToken();
  // Adds "Authorization: Bearer <token>" when there is a token.
  static void addAuthorization(HttpRequest& request);

  // The target of the Link header's entry of relation "next", when it is a valid URL.
  static std::optional<std::string> nextPageURL(const HttpResponse& response);
  static std::optional<std::string> nextPageURL(std::string_view linkHeader);
  // Whether the body begins like an HTML or XML document.
  static bool looksLikeHTML(std::string_view body);
  // Throws htmlErrorResponse when a listing body is an HTML page.
  static void validateJSONResponse(std::string_view body, const std::string& path);
  // Seconds to wait from Retry-After (a number or an HTTP date), never negative.
  static std::optional<double> retryAfter(const HttpResponse& response);
  static std::optional<double> retryAfter(std::string_view value);
};

}  // namespace voxlet::download
