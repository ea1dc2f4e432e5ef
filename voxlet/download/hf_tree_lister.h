// Lists the files of a model repository (or of one folder in it) on the hub at
// a revision: walks the tree listing page by page along the Link header,
// descends into the folders an include rule accepts, and returns every accepted
// file with its published size. Pages are fetched one after another; a page
// that fails transiently (rate limit, 5xx, an HTML error page, a dropped
// connection) is tried again, and a listing that cannot be completed is an
// error, never a short success.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/download/cancellation.h"
#include "voxlet/download/http_transfer.h"

namespace voxlet::download {

struct RemoteFile {
  std::string path;   // inside the repository, folders joined by "/"
  int64_t size = -1;  // published size in bytes, -1 when the listing gave none
  bool operator==(const RemoteFile&) const = default;
};

class HFTreeLister {
 public:
  using Include = std::function<bool(const std::string& path, bool isFolder)>;
  using Fetch = std::function<std::pair<std::string, HttpResponse>(const std::string& url)>;

  static std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                          const std::string& startingAt, const Include& include, const Fetch& fetch,
                                          const CancellationToken& cancel = CancellationToken());

  // The standard page fetch: offline check, token, a page that stops for
  // kSmallRequestIdleSeconds (or cannot connect in seconds) fails, and so do
  // the pages of one fetch once they arrive slower than the small requests'
  // pace, counted over all of them.
  static Fetch fetch(const SessionConfiguration& session, const CancellationToken& cancel = CancellationToken());
};

}  // namespace voxlet::download
