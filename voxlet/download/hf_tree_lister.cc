#include "voxlet/download/hf_tree_lister.h"

#include <nlohmann/json.hpp>
#include <memory>
#include <set>

#include "voxlet/download/errors.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/retry_policy.h"
#include "voxlet/model_registry.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::download {
namespace {

constexpr const char* kListerCategory = "HFTreeLister";
constexpr int kPageAttempts = 4;
constexpr double kPageBackoff = 1.0;

struct Page {
  nlohmann::json items;
  std::optional<std::string> next;
};

Page readPage(const std::string& url, const std::string& startingAt, const HFTreeLister::Fetch& fetch) {
  auto [body, response] = fetch(url);
  int status = response.statusCode;
  if (status == 429 || status == 503) {
    std::string what = startingAt.empty() ? "listing files" : "listing files in " + startingAt;
    auto error = std::make_exception_ptr(
        DownloadError::rateLimited(status, "Rate limited while " + what + " (HTTP " + std::to_string(status) + ")"));
    if (auto hint = HFClient::retryAfter(response)) throw RetryPolicy::RetryAfterHint(error, *hint);
    std::rethrow_exception(error);
  }
  if (status >= 500 && status <= 599) {
    // A passing server error is transient: the page is asked for again.
    throw DownloadError::downloadFailed(startingAt.empty() ? "repo root" : startingAt,
                                        std::make_exception_ptr(HttpStatusError(status)));
  }
  if (status < 200 || status > 299) {
    // An answer that is not a listing (404 for a repository the hub does not
    // have) says so by its status; its body is the hub's page, not ours to read.
    throw DownloadError::downloadFailed(startingAt.empty() ? "repo root" : startingAt,
                                        std::make_exception_ptr(HttpStatusError(status)));
  }
  HFClient::validateJSONResponse(body, startingAt);
  Page page;
  try {
    page.items = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // The parser's own words are for the log; the caller gets ours.
    AppLogger(kListerCategory).warning("Listing page of " + (startingAt.empty() ? std::string("repo root") : startingAt) +
                                       " is not JSON: " + e.what());
    throw DownloadError::invalidResponse();
  }
  if (!page.items.is_array()) throw DownloadError::invalidResponse();
  for (const auto& item : page.items)
    if (!item.is_object()) throw DownloadError::invalidResponse();
  page.next = HFClient::nextPageURL(response);
  return page;
}

}  // namespace

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& revision,
                                               const std::string& startingAt, const Include& include,
                                               const Fetch& fetch, const CancellationToken& cancel) {
  std::string subPath = startingAt.empty() ? "tree/" + revision : "tree/" + revision + "/" + startingAt;
  std::string url = ModelRegistry::apiModels(repoRemotePath, subPath);
  std::vector<RemoteFile> results;
  std::set<std::string> requested;
  std::string where = startingAt.empty() ? "repo root" : startingAt;
  while (true) {
    if (!requested.insert(url).second) {
      AppLogger(kListerCategory).warning("Pagination cursor for " + where + " repeats " + url + "; stopping after " +
                                   std::to_string(requested.size()) + " page(s).");
      throw DownloadError::incompleteListing(where, static_cast<int>(requested.size()));
    }
    Page page = RetryPolicy::withRetryResult<Page>(
        "listTree(" + where + ")", kPageAttempts, kPageBackoff, kListerCategory,
        [&](int) {
          try {
            return readPage(url, startingAt, fetch);
          } catch (const UrlError& e) {
            // A page the hub took and left unanswered for the whole idle
            // limit would be left so again: the error goes out at once.
            if (e.code() == UrlError::Code::timedOut) throw RetryPolicy::Final(std::current_exception());
            throw;
          } catch (const DownloadError& e) {
            // So would a listing the hub trickles.
            if (e.kind() == DownloadError::Kind::stalled) throw RetryPolicy::Final(std::current_exception());
            throw;
          }
        },
        cancel);
    for (const auto& item : page.items) {
      auto p = item.find("path");
      auto t = item.find("type");
      if (p == item.end() || !p->is_string() || t == item.end() || !t->is_string()) continue;
      std::string path = p->get<std::string>();
      std::string type = t->get<std::string>();
      if (type == "directory") {
        if (include(path, true)) {
          auto inner = listTree(repoRemotePath, revision, path, include, fetch, cancel);
          results.insert(results.end(), inner.begin(), inner.end());
        }
      } else if (type == "file") {
        if (include(path, false)) {
          int64_t size = -1;
          auto s = item.find("size");
          if (s != item.end() && (s->is_number_integer() || s->is_number_unsigned())) size = s->get<int64_t>();
          results.push_back(RemoteFile{path, size});
        }
      }
    }
    if (!page.next) return results;
    url = *page.next;
  }
}

HFTreeLister::Fetch HFTreeLister::fetch(const SessionConfiguration& session, const CancellationToken& cancel) {
  // One pace for every page of the listing: many small pages trickled are
  // as slow as one large one.
  auto pace = std::make_shared<PaceWatch>(kSmallRequestMinBytes, kSmallRequestWindowSeconds);
  return [session, cancel, pace](const std::string& url) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + urlPath(url) + ")");
    HttpRequest request;
    request.url = url;
    request.timeout = kSmallRequestIdleSeconds;
    HFClient::addAuthorization(request);
    return fetchToMemory(request, session, cancel, pace.get());
  };
}

}  // namespace voxlet::download
