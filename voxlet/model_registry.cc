/*
 * Builds the addresses of models and datasets from a base address, the repository overrides and a
 * path. Setters store the host program's choices in one process-wide state behind a mutex, and
 * getters return copies, so the lookups and joins run without the lock. Model addresses go through
 * mapRepoPath, dataset addresses do not. The caller picks the revision, if need be through
 * mapRevision, before calling resolveModel. Proxy settings are not kept: they are parsed from the
 * environment on each call.
 */
#include "voxlet/model_registry.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "voxlet/shared/app_logger.h"

namespace voxlet {
namespace {

constexpr const char* kCategory = "ModelRegistry";

struct RegistryState {
  // Guards the three fields below. It is not recursive, so a method holding it must not call
  // another method that locks it.
  std::mutex mutex;
  // Empty means the environment decides; a stored value wins even if it is an empty string.
  std::optional<std::string> customBase;
  std::map<std::string, std::string> repoOverrides;
  std::map<std::string, std::string> revisionOverrides;
};

// A local static is built on first use, and the language makes that first use thread-safe.
RegistryState& state() {
  static RegistryState s;
  return s;
}

// A variable that is set but empty gives an empty string, not nullopt, so it counts as present.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The longest key that is the path or a folder above it, with its value.
std::optional<std::pair<std::string, std::string>> lookup(const std::map<std::string, std::string>& table,
                                                          const std::string& path) {
  // The pointers refer into the caller's table and are valid only during this call; the result is
  // therefore returned as copies.
  std::vector<const std::pair<const std::string, std::string>*> entries;
  for (const auto& e : table) entries.push_back(&e);
  // Longest key first, so the first match is the most specific. Ties do not matter, as two
  // different keys of equal length cannot both match one path.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* e : entries) {
    const std::string& key = e->first;
    // Key "a/b" matches "a/b" and "a/b/c" but not "a/bc". The size comparison must come first,
    // since it keeps path[key.size()] inside the string.
    if (path == key || (path.size() > key.size() && path.compare(0, key.size(), key) == 0 && path[key.size()] == '/')) {
      return std::make_pair(key, e->second);
    }
  }
  return std::nullopt;
}

std::string checkedUrl(std::string url) {
  if (!isValidURL(url)) throw ModelRegistry::Error(url);
  return url;
}

std::optional<ProxyEndpoint> parseProxy(const std::string& kind, const std::string& value) {
  CURLU* u = curl_url();
  std::optional<ProxyEndpoint> out;
  // The flag accepts schemes that this libcurl cannot transfer itself, so only the form of the
  // address is judged.
  if (curl_url_set(u, CURLUPART_URL, value.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && host != nullptr && host[0] != '\0') {
      out = ProxyEndpoint{host, std::atoi(port)};
    }
    // Either pointer may still be null if its query failed or was skipped; curl_free accepts that.
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  if (out) {
    AppLogger(kCategory).info("Configured " + kind + " proxy: " + out->host + ":" + std::to_string(out->port));
  } else {
    AppLogger(kCategory).warning("Invalid " + kind + " proxy URL: " + value);
  }
  return out;
}

}  // namespace

bool isValidURL(const std::string& text) {
  CURLU* u = curl_url();
  bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  curl_url_cleanup(u);
  return ok;
}

std::string ModelRegistry::baseURL() {
  {
    // The lock covers only the stored value and its copy, and is released before the environment
    // is read.
    std::lock_guard lock(state().mutex);
    if (state().customBase) return *state().customBase;
  }
  if (auto v = env("REGISTRY_URL")) return *v;
  if (auto v = env("MODEL_REGISTRY_URL")) return *v;
  return kDefaultOrigin;
}

// The text is not checked here. A bad base shows up later, as an Error from the builders that use
// checkedUrl.
void ModelRegistry::setBaseURL(std::string url) {
  std::lock_guard lock(state().mutex);
  state().customBase = std::move(url);
}

void ModelRegistry::resetBaseURL() {
  std::lock_guard lock(state().mutex);
  state().customBase.reset();
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
  std::lock_guard lock(state().mutex);
  return state().repoOverrides;
}

// Replaces the whole table instead of merging, so an empty map removes all overrides.
void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
  std::lock_guard lock(state().mutex);
  state().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
  std::lock_guard lock(state().mutex);
  return state().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
  std::lock_guard lock(state().mutex);
  state().revisionOverrides = std::move(overrides);
}

std::string ModelRegistry::mapRepoPath(const std::string& repo) {
  auto hit = lookup(repoOverrides(), repo);
  if (!hit) return repo;
  // Only the matched prefix is swapped: with "a/b" mapped to "c/d", "a/b/e" becomes "c/d" plus
  // "/e".
  return hit->second + repo.substr(hit->first.size());
}

std::string ModelRegistry::mapRevision(const std::string& repo, const std::string& defaultRevision) {
  auto hit = lookup(revisionOverrides(), repo);
  return hit ? hit->second : defaultRevision;
}

// The revision is used as given; revision overrides are not applied here.
std::string ModelRegistry::resolveModel(const std::string& repo, const std::string& path, const std::string& revision) {
  return checkedUrl(baseURL() + "/" + mapRepoPath(repo) + "/resolve/" + revision + "/" + path);
}

std::string ModelRegistry::apiModels(const std::string& repo, const std::string& path) {
  return checkedUrl(baseURL() + "/api/models/" + mapRepoPath(repo) + "/" + path);
}

std::string ModelRegistry::apiDatasets(const std::string& dataset, const std::string& path) {
  return checkedUrl(baseURL() + "/api/datasets/" + dataset + "/" + path);
}

std::string ModelRegistry::resolveDataset(const std::string& dataset, const std::string& path) {
  return checkedUrl(baseURL() + "/datasets/" + dataset + "/resolve/main/" + path);
}

// Returns a prefix for callers to extend and, unlike the other builders, does not check it.
std::string ModelRegistry::resolveDatasetBase(const std::string& dataset) {
  return baseURL() + "/datasets/" + dataset + "/resolve/main";
}

std::optional<ProxySettings> ModelRegistry::configureProxySettings() {
  ProxySettings settings;
  if (auto v = env("https_proxy")) settings.https = parseProxy("HTTPS", *v);
  if (auto v = env("http_proxy")) settings.http = parseProxy("HTTP", *v);
  // One usable proxy is enough for a result; the other then stays empty.
  if (!settings.https && !settings.http) return std::nullopt;
  return settings;
}

}  // namespace voxlet
