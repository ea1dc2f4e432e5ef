/*
 * Keeps advertised services and browses in one shared State, so that both ends of a discovery work
 * without a daemon. Advertising or dropping an advertisement changes the records and then calls
 * notify(), which posts the new whole set to the browses of that type. One mutex covers the
 * records, the watchers and the posting, so sets are queued in the order of the changes. The
 * objects handed out share the State and take themselves out of it when destroyed.
 */
#include <algorithm>
#include <mutex>

#include "src/platform/net/discovery.h"

namespace corvel::platform {

struct FakeDiscovery::State {
  struct Watcher {
    std::string type;
    // Not owned: the queue must outlive the browse, as notify() posts to it until the watcher is
    // erased.
    base::DispatchQueue* queue;
    std::shared_ptr<Found> found;
  };
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, ServiceRecord> records;
  std::map<std::uint64_t, Watcher> watchers;

  std::vector<FoundService> results(const std::string& type) {
    std::vector<FoundService> out;
    for (const auto& [id, record] : records) {
      if (record.type != type) continue;
      out.push_back({record.name, NetEndpoint{"127.0.0.1", record.port}, record.txt});
    }
    return out;
  }

  // Called with the mutex held; deliveries happen on the watchers' queues.
  void notify(const std::string& type) {
    for (const auto& [id, w] : watchers) {
      if (w.type != type) continue;
      std::weak_ptr<Found> found = w.found;
      // The set is taken now, under the mutex, so a delivery shows the records as they were at
      // this change, even if it runs later.
      w.queue->async([found, list = results(type)] {
        if (auto f = found.lock()) (*f)(list);
      });
    }
  }
};

namespace {

class FakeAdvertisement final : public Advertisement {
 public:
  FakeAdvertisement(std::shared_ptr<FakeDiscovery::State> state, std::uint64_t id, std::string type)
      : state_(std::move(state)), id_(id), type_(std::move(type)) {}
  ~FakeAdvertisement() override {
    std::lock_guard lock(state_->mutex);
    // Erased before notify(), so the posted set no longer has the service. The type is kept apart
    // because the record is gone by then.
    state_->records.erase(id_);
    state_->notify(type_);
  }

 private:
  std::shared_ptr<FakeDiscovery::State> state_;
  std::uint64_t id_;
  std::string type_;
};

class FakeBrowse final : public Browse {
 public:
  FakeBrowse(std::shared_ptr<FakeDiscovery::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  ~FakeBrowse() override {
    std::lock_guard lock(state_->mutex);
    // The watcher holds the callback too. Holder destroys its own reference first and this object
    // after it, so the erase drops the last one the browse kept.
    state_->watchers.erase(id_);
  }

 private:
  std::shared_ptr<FakeDiscovery::State> state_;
  std::uint64_t id_;
};

}  // namespace

FakeDiscovery::FakeDiscovery() : state_(std::make_shared<State>()) {}

std::shared_ptr<FakeDiscovery> FakeDiscovery::make() { return std::shared_ptr<FakeDiscovery>(new FakeDiscovery()); }

std::unique_ptr<Advertisement> FakeDiscovery::advertise(const ServiceRecord& record) {
  std::lock_guard lock(state_->mutex);
  ServiceRecord taken = record;
  // Like mDNS, a second service of the same name and type gets a new name.
  for (int n = 2;; ++n) {
    const bool clash = std::any_of(state_->records.begin(), state_->records.end(), [&](const auto& entry) {
      return entry.second.type == taken.type && entry.second.name == taken.name;
    });
    if (!clash) break;
    // The number is added to the wanted name, not to the last try: with "Studio" and "Studio #2"
    // taken, the third becomes "Studio #3".
    taken.name = record.name + " #" + std::to_string(n);
  }
  // Records and watchers draw from one counter that only goes up, so an id is not used again after
  // its owner has gone.
  const auto id = state_->nextId++;
  state_->records[id] = taken;
  state_->notify(record.type);
  return std::make_unique<FakeAdvertisement>(state_, id, record.type);
}

std::unique_ptr<Browse> FakeDiscovery::browse(const std::string& type, base::DispatchQueue& queue, Found found) {
  std::lock_guard lock(state_->mutex);
  const auto id = state_->nextId++;
  auto shared = std::make_shared<Found>(std::move(found));
  state_->watchers[id] = State::Watcher{type, &queue, shared};
  std::weak_ptr<Found> weak = shared;
  // The first set is posted even when empty, and under the same lock as the registration, so no
  // change is missed in between.
  queue.async([weak, list = state_->results(type)] {
    if (auto f = weak.lock()) (*f)(list);
  });
  // The browse owns the callback: once it is dropped, queued deliveries find nothing.
  struct Holder final : Browse {
    std::unique_ptr<FakeBrowse> browse;
    std::shared_ptr<Found> found;
  };
  auto holder = std::make_unique<Holder>();
  holder->browse = std::make_unique<FakeBrowse>(state_, id);
  holder->found = shared;
  state_->watchers[id].found = shared;
  return holder;
}

std::vector<ServiceRecord> FakeDiscovery::advertised() const {
  std::lock_guard lock(state_->mutex);
  std::vector<ServiceRecord> out;
  // Lists the services in the order they were advertised, under the names they got after any
  // clash.
  for (const auto& [id, record] : state_->records) out.push_back(record);
  return out;
}

}  // namespace corvel::platform
