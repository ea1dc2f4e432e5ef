// Where the application keeps small secrets (the Claude API key): one
// generic password per service and account, as the desktop's secret store
// holds them. The layer names only what its callers need — does an item
// exist, read it, write it, remove it — in our own types; libsecret's types
// never leak past it.
//
// Three implementations: the Secret Service over libsecret (the desktop's
// keyring), a file in a private folder of the user's data for machines
// without a Secret Service, and memory for tests. makeSecretStore() picks the
// first that works on this machine.
//
// Every call is synchronous and may block (a D-Bus round trip, or a keyring
// prompt waiting on the user); none throws, and none belongs on the main
// thread. A write replaces the item's data in place: a write that fails
// leaves the item as it was, so a key is never lost by saving another one.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvel::platform {

struct SecretItem {
  std::string service;
  std::string account;
  bool operator<(const SecretItem& o) const { return std::tie(service, account) < std::tie(o.service, o.account); }
};

// What a write did: stored, or why not (in words for the user).
struct SecretWrite {
  bool stored = false;
  std::string error;
  explicit operator bool() const { return stored; }
};

// Where a store keeps secrets.
enum class SecretPlace { keyring, file, memory, nowhere };

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether an item exists; asks for its attributes only, never its data.
  virtual bool exists(const SecretItem& item) = 0;
  // The item's data; none when there is no item or the store fails.
  virtual std::optional<std::string> read(const SecretItem& item) = 0;
  // Stores the data under the item, replacing what it held in one step;
  // not stored (and the old data kept) when the store refuses.
  virtual SecretWrite write(const SecretItem& item, std::string_view label, std::string_view data) = 0;
  // Removes the item; nothing when there is none.
  virtual void remove(const SecretItem& item) = 0;
  // What the store is, for the log ("Secret Service", a file, "memory").
  virtual std::string describe() const = 0;
  virtual SecretPlace place() const = 0;
};

class MemorySecretStore final : public SecretStore {
 public:
  bool exists(const SecretItem& item) override;
  std::optional<std::string> read(const SecretItem& item) override;
  SecretWrite write(const SecretItem& item, std::string_view label, std::string_view data) override;
  void remove(const SecretItem& item) override;
  std::string describe() const override { return "memory"; }
  SecretPlace place() const override { return SecretPlace::memory; }
  // Tests: the next write fails (and keeps the old data).
  void failNextWrite() { failNext_ = true; }

 private:
  std::mutex mutex_;
  std::map<SecretItem, std::string> items_;
  bool failNext_ = false;
};

// One JSON file in a folder only the user may read (0700); each write
// replaces the whole file atomically.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path file);
  // $XDG_DATA_HOME/Corvel/private/secrets.json (~/.local/share when unset).
  static std::filesystem::path defaultFile();
  bool exists(const SecretItem& item) override;
  std::optional<std::string> read(const SecretItem& item) override;
  SecretWrite write(const SecretItem& item, std::string_view label, std::string_view data) override;
  void remove(const SecretItem& item) override;
  std::string describe() const override { return file_.string(); }
  SecretPlace place() const override { return SecretPlace::file; }

 private:
  std::map<SecretItem, std::string> load() const;
  // Empty when stored, else why not.
  std::string store(const std::map<SecretItem, std::string>& items) const;
  std::filesystem::path file_;
  std::mutex mutex_;
};

// The desktop's Secret Service (gnome-keyring, KWallet's bridge, KeePassXC),
// reached over the session bus through libsecret. Items go into the default
// collection under our own schema, with the attributes "service" and
// "account".
class SecretServiceStore final : public SecretStore {
 public:
  // Whether a Secret Service answers on the session bus now.
  static bool available();
  // Makes the GLib types that libsecret and GIO's D-Bus use, on the calling
  // thread. GLib can deadlock when one thread makes a type while another
  // thread readies a class that needs it, so the main thread calls this
  // before any thread of ours reaches the keyring.
  static void prepareTypes();
  bool exists(const SecretItem& item) override;
  std::optional<std::string> read(const SecretItem& item) override;
  SecretWrite write(const SecretItem& item, std::string_view label, std::string_view data) override;
  void remove(const SecretItem& item) override;
  std::string describe() const override { return "Secret Service"; }
  SecretPlace place() const override { return SecretPlace::keyring; }
};

// Nowhere to keep secrets (the search for a store failed): nothing exists,
// and every write is refused with the reason.
class UnavailableSecretStore final : public SecretStore {
 public:
  explicit UnavailableSecretStore(std::string reason) : reason_(std::move(reason)) {}
  bool exists(const SecretItem&) override { return false; }
  std::optional<std::string> read(const SecretItem&) override { return std::nullopt; }
  SecretWrite write(const SecretItem&, std::string_view, std::string_view) override { return {false, reason_}; }
  void remove(const SecretItem&) override {}
  // Why there is no store.
  std::string describe() const override { return reason_; }
  SecretPlace place() const override { return SecretPlace::nowhere; }

 private:
  std::string reason_;
};

// The Secret Service when one answers, else the file of defaultFile().
// Asks the session bus, so it may block for as long as the bus lets a
// service start (25 s for a stuck keyring): never call it on the main thread.
std::unique_ptr<SecretStore> makeSecretStore();

// A store that is still being found: made at once, it runs `find` on a
// thread of its own, and each call waits until the store is there, then
// forwards to it. So a program starts without waiting on the keyring and
// waits only when it first needs a secret. A search that fails (throws or
// finds nothing) leaves an UnavailableSecretStore that says why. Going away
// never waits for the search or for work under way; what ends after that is
// dropped.
class DeferredSecretStore final : public SecretStore {
 public:
  using Find = std::function<std::unique_ptr<SecretStore>()>;
  explicit DeferredSecretStore(Find find = makeSecretStore);
  ~DeferredSecretStore() override;
  DeferredSecretStore(const DeferredSecretStore&) = delete;
  DeferredSecretStore& operator=(const DeferredSecretStore&) = delete;

  // Whether the search has ended (never blocks).
  bool found() const;
  bool exists(const SecretItem& item) override { return store().exists(item); }
  std::optional<std::string> read(const SecretItem& item) override { return store().read(item); }
  SecretWrite write(const SecretItem& item, std::string_view label, std::string_view data) override {
    return store().write(item, label, data);
  }
  void remove(const SecretItem& item) override { store().remove(item); }
  // What the store is once found; "secret store (still looking)" until then.
  std::string describe() const override;
  // Waits for the search, like the calls above.
  SecretPlace place() const override;

  // Runs `work` with the found store on the store's own thread, one piece at
  // a time in the order given, and returns at once: for callers that must not
  // wait on the keyring (the main thread). Work not yet started when the
  // store goes away is dropped.
  void async(std::function<void(SecretStore&)> work);

 private:
  struct Search {
    mutable std::mutex lock;
    std::condition_variable done;
    std::unique_ptr<SecretStore> store;
    bool ended = false;
    std::deque<std::function<void(SecretStore&)>> work;
    bool closed = false;
  };
  SecretStore& store() const;
  std::shared_ptr<Search> search_;
};

}  // namespace corvel::platform
