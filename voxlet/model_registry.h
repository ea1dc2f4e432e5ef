// Where the speech package's models come from: the hub's base address, the
// repository and revision overrides a host program may set, the address
// builders, and the proxy settings read from the environment. All state is
// process-wide and guarded, so any thread may read or set it at any time; an
// address already built keeps what it was built with.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace voxlet {

struct ProxyEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const ProxyEndpoint&) const = default;
};

// The proxies of one session: for https addresses and for http addresses.
struct ProxySettings {
  std::optional<ProxyEndpoint> https;
  std::optional<ProxyEndpoint> http;
  bool operator==(const ProxySettings&) const = default;
};

class ModelRegistry {
 public:
  class Error : public std::runtime_error {
   public:
    explicit Error(std::string url) : std::runtime_error("Invalid URL construction: " + url), url_(std::move(url)) {}
    const std::string& url() const { return url_; }

   private:
    std::string url_;
  };

  static constexpr const char* kDefaultOrigin = "https://huggingface.co";

  // The host's value, else REGISTRY_URL, else MODEL_REGISTRY_URL, else the default.
  static std::string baseURL();
  static void setBaseURL(std::string url);
  // Forgets a base set by the host, so the environment decides again (tests).
  static void resetBaseURL();

  static std::map<std::string, std::string> repoOverrides();
  static void setRepoOverrides(std::map<std::string, std::string> overrides);
  static std::map<std::string, std::string> revisionOverrides();
  static void setRevisionOverrides(std::map<std::string, std::string> overrides);

  static std::string mapRepoPath(const std::string& repo);
  static std::string mapRevision(const std::string& repo, const std::string& defaultRevision);

  // Address builders: plain joins, no escaping; throw Error when the text is no URL.
  static std::string resolveModel(const std::string& repo, const std::string& path, const std::string& revision);
  static std::string apiModels(const std::string& repo, const std::string& path);
  static std::string apiDatasets(const std::string& dataset, const std::string& path);
  static std::string resolveDataset(const std::string& dataset, const std::string& path);
  static std::string resolveDatasetBase(const std::string& dataset);

  // https_proxy and http_proxy as proxy settings; nothing when neither yields one.
  static std::optional<ProxySettings> configureProxySettings();
};

// Whether the text parses as an absolute URL (scheme and host).
bool isValidURL(const std::string& text);

}  // namespace voxlet
