// Bonjour over the Avahi daemon. One AvahiClient on a threaded poll per
// discovery object: Avahi's callbacks run on the poll's thread, every call
// from elsewhere takes the poll's lock, and results reach their owners only
// by posting to the owner's queue.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <tuple>

#include "src/platform/net/discovery.h"

namespace corvel::platform {

namespace {


// Everything that must be (re)made when the daemon (re)appears.
class Registration {
 public:
  virtual ~Registration() = default;
  // Runs on the poll's thread, or inside AvahiCore::add() with the lock held. It must neither take
  // the lock nor add or remove registrations, as clientCallback may be walking the set.
  virtual void clientRunning(AvahiClient* client) = 0;
  // The daemon went away or the client restarts: Avahi's objects of the old
  // connection are gone with it, so they are forgotten, not freed.
  virtual void clientLost() = 0;
  // The daemon came or went (a renaming of the host is neither).
  virtual void responderChanged(bool) {}
};

// Owns the poll and the client and tells the registrations how the client's state moves. They hold
// it by shared_ptr, so it outlives them, while it keeps plain pointers to them. Once the poll
// runs, its lock guards running_, present_ and the set.
class AvahiCore {
 public:
  AvahiCore() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return;
    int error = 0;
    // clientCallback already runs inside this call, which is why it stores the client itself. The
    // poll's thread is not started and no registration exists yet, so no lock is needed. NO_FAIL
    // lets the client wait for a daemon that is not running.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiCore::clientCallback,
                               this, &error);
    // Without a system bus there is no client, and no daemon to wait for.
    if (client_ == nullptr) present_ = false;
    avahi_threaded_poll_start(poll_);
  }
  ~AvahiCore() {
    if (!poll_) return;
    // Stopping ends the poll's thread, so no callback can run during the frees below. It must not
    // be called with the lock held or from that thread. The client goes before the poll it depends
    // on.
    avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
  }

  void lock() {
    if (poll_) avahi_threaded_poll_lock(poll_);
  }
  void unlock() {
    if (poll_) avahi_threaded_poll_unlock(poll_);
  }

  bool running() const { return running_; }
  // With the lock held: whether the daemon answers.
  bool present() const { return present_; }

  // With the lock held.
  void add(Registration* r) {
    // While the client runs, a registration starts at once; otherwise clientCallback starts it
    // later. Constructors call this last, with their members set, because clientRunning may use
    // them before add() returns.
    registrations_.insert(r);
    if (running_) r->clientRunning(client_);
  }
  void remove(Registration* r) { registrations_.erase(r); }

 private:
  static void clientCallback(AvahiClient* client, AvahiClientState state, void* self) {
    auto* core = static_cast<AvahiCore*>(self);
    core->client_ = client;
    // Registering and collision count as present: the daemon answers, only its host name is
    // unsettled. With a late daemon, connecting leaves present_ false and reports nothing,
    // registering turns it true with one report, and running adds no second report but calls
    // clientRunning.
    const bool present = state != AVAHI_CLIENT_FAILURE && state != AVAHI_CLIENT_CONNECTING;
    if (present != core->present_) {
      core->present_ = present;
      for (auto* r : core->registrations_) r->responderChanged(present);
    }
    if (state == AVAHI_CLIENT_S_RUNNING) {
      if (core->running_) return;
      core->running_ = true;
      for (auto* r : core->registrations_) r->clientRunning(client);
    } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
      // The host name changes; entries are re-registered once running again.
      if (core->running_) {
        core->running_ = false;
        for (auto* r : core->registrations_) r->clientLost();
      }
    } else if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_CONNECTING) {
      if (core->running_) {
        core->running_ = false;
        for (auto* r : core->registrations_) r->clientLost();
      }
    }
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool running_ = false;
  bool present_ = false;
  std::set<Registration*> registrations_;
};

// Keeps one entry group holding one service. A name collision, seen at once in publish() or later
// in groupCallback, goes through rename(), which publishes again under the next name.
class AvahiAdvertisement final : public Advertisement, public Registration {
 public:
  AvahiAdvertisement(std::shared_ptr<AvahiCore> core, ServiceRecord record)
      : core_(std::move(core)), record_(std::move(record)), name_(record_.name) {
    core_->lock();
    core_->add(this);
    core_->unlock();
  }
  ~AvahiAdvertisement() override {
    core_->lock();
    core_->remove(this);
    // The group is usable only while the client runs. Freeing it withdraws the service and ends
    // its callbacks.
    if (core_->running() && group_) avahi_entry_group_free(group_);
    group_ = nullptr;
    core_->unlock();
  }

  void clientRunning(AvahiClient* client) override {
    client_ = client;
    if (!group_) group_ = avahi_entry_group_new(client, &AvahiAdvertisement::groupCallback, this);
    publish();
  }
  void clientLost() override { group_ = nullptr; }

 private:
  void publish() {
    if (!group_) return;
    // rename() can come here with the group already filled, so the old entry must go before the
    // service is added again.
    avahi_entry_group_reset(group_);
    AvahiStringList* txt = nullptr;
    if (record_.txt) {
      for (const auto& [key, value] : *record_.txt) {
        // Each call puts the pair in front and returns the new head, so txt must be reassigned.
        // Without a TXT record it stays null, Avahi's empty list.
        txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
      }
    }
    int rc = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                   name_.c_str(), record_.type.c_str(), nullptr, nullptr,
                                                   record_.port, txt);
    avahi_string_list_free(txt);
    if (rc == AVAHI_ERR_COLLISION) {
      rename();
      return;
    }
    if (rc >= 0) avahi_entry_group_commit(group_);
  }

  void rename() {
    // Built from the current name, not the wanted one, so repeated collisions count on: "Studio"
    // becomes "Studio #2", then "Studio #3". The returned string is ours to free.
    char* next = avahi_alternative_service_name(name_.c_str());
    name_ = next;
    avahi_free(next);
    publish();
  }

  static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto* ad = static_cast<AvahiAdvertisement*>(self);
    // The first callback can come from inside avahi_entry_group_new, before group_ is assigned, so
    // a null group_ is accepted and filled in here. Callbacks for any other group are ignored.
    if (ad->group_ != group && ad->group_ != nullptr) return;
    ad->group_ = group;
    if (state == AVAHI_ENTRY_GROUP_COLLISION) ad->rename();
  }

  std::shared_ptr<AvahiCore> core_;
  ServiceRecord record_;
  std::string name_;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
};

// One browser reports the instances of a type, each new one gets a resolver, and the resolvers'
// results fill found_map_, from which deliver() posts the whole set. Both maps share one key, so a
// removal finds resolver and result together.
class AvahiBrowse final : public Browse, public Registration {
 public:
  AvahiBrowse(std::shared_ptr<AvahiCore> core, std::string type, base::DispatchQueue& queue, Discovery::Found found)
      : core_(std::move(core)), type_(std::move(type)), queue_(queue),
        found_(std::make_shared<Discovery::Found>(std::move(found))) {
    core_->lock();
    core_->add(this);
    deliver();
    core_->unlock();
  }
  ~AvahiBrowse() override {
    core_->lock();
    core_->remove(this);
    if (core_->running()) {
      for (auto& [key, resolver] : resolvers_) avahi_service_resolver_free(resolver);
      if (browser_) avahi_service_browser_free(browser_);
    }
    // Deliveries still waiting in the queue then find their weak pointer expired and do nothing.
    found_.reset();
    core_->unlock();
  }

  void clientRunning(AvahiClient* client) override {
    if (browser_) return;
    browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type_.c_str(), nullptr,
                                         AvahiLookupFlags(0), &AvahiBrowse::browseCallback, this);
    // browseCallback needs the client for its resolvers. It cannot run before this is set, since
    // the poll's thread is either here or kept out by the lock.
    client_ = client;
  }
  void clientLost() override {
    resolvers_.clear();
    browser_ = nullptr;
    // With nothing found, the last set posted was already empty, so it is not repeated.
    if (!found_map_.empty()) {
      found_map_.clear();
      deliver();
    }
  }

 private:
  using Key = std::tuple<AvahiIfIndex, std::string, std::string>;  // interface, name, domain

  void deliver() {
    if (!found_) return;
    // One entry per service name, whatever interface it was seen on.
    std::vector<FoundService> list;
    // The map is ordered by interface first, so the lowest index wins. With "Studio" on interfaces
    // 2 and 3, the endpoint of 2 is delivered; once that entry is removed, the next set carries
    // the endpoint of 3.
    std::set<std::string> names;
    for (const auto& [key, service] : found_map_) {
      if (names.insert(service.name).second) list.push_back(service);
    }
    std::weak_ptr<Discovery::Found> weak = found_;
    queue_.async([weak, list = std::move(list)] {
      if (auto f = weak.lock()) (*f)(list);
    });
  }

  static void browseCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                             AvahiLookupResultFlags, void* self) {
    auto* b = static_cast<AvahiBrowse*>(self);
    // The browser's other events, such as "all for now", carry no name, so name and domain become
    // strings only inside the two branches.
    if (event == AVAHI_BROWSER_NEW) {
      Key key{interface, name, domain};
      if (b->resolvers_.count(key)) return;
      AvahiServiceResolver* r = avahi_service_resolver_new(b->client_, interface, protocol, name, type, domain,
                                                           AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                                           &AvahiBrowse::resolveCallback, b);
      if (r) b->resolvers_[key] = r;
    } else if (event == AVAHI_BROWSER_REMOVE) {
      Key key{interface, name, domain};
      // The resolver goes first, so no later result can put the entry back. A service that never
      // resolved has no entry, and its removal delivers nothing.
      if (auto it = b->resolvers_.find(key); it != b->resolvers_.end()) {
        avahi_service_resolver_free(it->second);
        b->resolvers_.erase(it);
      }
      if (b->found_map_.erase(key)) b->deliver();
    }
  }

  static void resolveCallback(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                              AvahiResolverEvent event, const char* name, const char*, const char* domain,
                              const char*, const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                              AvahiLookupResultFlags, void* self) {
    auto* b = static_cast<AvahiBrowse*>(self);
    // The resolver stays: it reports TXT changes of the service as new results.
    if (event != AVAHI_RESOLVER_FOUND || !address) return;
    char text[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(text, sizeof text, address);
    FoundService service{name, NetEndpoint{text, port}, std::nullopt};
    if (txt) {
      TxtRecord record;
      for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) == 0) {
          // A pair without "=" gives a null value, so "flag" and "flag=" both end as an empty
          // string. The size is passed on because a value may hold zero bytes. For a repeated key
          // the last value stays.
          record[key] = value ? std::string(value, size) : std::string();
          avahi_free(key);
          avahi_free(value);
        }
      }
      service.txt = std::move(record);
    }
    Key key{interface, name, domain};
    auto& slot = b->found_map_[key];
    // A new slot has an empty name and so differs from a real result. A repeat with the same
    // endpoint and TXT record ends here without a delivery.
    if (slot == service) return;
    slot = std::move(service);
    b->deliver();
  }

  std::shared_ptr<AvahiCore> core_;
  std::string type_;
  base::DispatchQueue& queue_;
  std::shared_ptr<Discovery::Found> found_;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<Key, AvahiServiceResolver*> resolvers_;
  std::map<Key, FoundService> found_map_;
};

class AvahiResponderWatch final : public ResponderWatch, public Registration {
 public:
  AvahiResponderWatch(std::shared_ptr<AvahiCore> core, base::DispatchQueue& queue, std::function<void(bool)> changed)
      : core_(std::move(core)), queue_(queue),
        changed_(std::make_shared<std::function<void(bool)>>(std::move(changed))) {
    core_->lock();
    core_->add(this);
    // Adding and reporting the present state happen under one lock, so no change can slip in
    // between and go unreported or be queued first.
    responderChanged(core_->present());
    core_->unlock();
  }
  ~AvahiResponderWatch() override {
    core_->lock();
    core_->remove(this);
    changed_.reset();
    core_->unlock();
  }

  void clientRunning(AvahiClient*) override {}
  void clientLost() override {}
  void responderChanged(bool present) override {
    std::weak_ptr<std::function<void(bool)>> weak = changed_;
    queue_.async([weak, present] {
      if (auto f = weak.lock()) (*f)(present);
    });
  }

 private:
  std::shared_ptr<AvahiCore> core_;
  base::DispatchQueue& queue_;
  std::shared_ptr<std::function<void(bool)>> changed_;
};

class AvahiDiscovery final : public Discovery {
 public:
  // What is made through this discovery holds the core too, so it goes on working after the
  // discovery is dropped.
  AvahiDiscovery() : core_(std::make_shared<AvahiCore>()) {}

  std::unique_ptr<Advertisement> advertise(const ServiceRecord& record) override {
    return std::make_unique<AvahiAdvertisement>(core_, record);
  }
  std::unique_ptr<Browse> browse(const std::string& type, base::DispatchQueue& queue, Found found) override {
    return std::make_unique<AvahiBrowse>(core_, type, queue, std::move(found));
  }
  std::unique_ptr<ResponderWatch> watchResponder(base::DispatchQueue& queue,
                                                 std::function<void(bool running)> changed) override {
    return std::make_unique<AvahiResponderWatch>(core_, queue, std::move(changed));
  }

 private:
  std::shared_ptr<AvahiCore> core_;
};

}  // namespace

std::shared_ptr<Discovery> avahiDiscovery() { return std::make_shared<AvahiDiscovery>(); }

}  // namespace corvel::platform
