/*
 * Carries link bytes over a WebRTC data channel that may be attached before or after start().
 * Transport callbacks pass through stateChanged() and received() to deliverLocked(), which posts
 * events to the owner's queue or keeps them in early_ until start() hands them over. send() cuts a
 * payload into messages and parks its completion in waiting_, which drainLocked() releases once
 * the buffer has room. finishLocked() is the single way to end: it fails the parked completions,
 * sends the last event and blocks later ones. lock_ guards the state; where sendLock_ is needed
 * too, it is taken first.
 */
#include "src/capture/internet/data_link_channel.h"

#include <chrono>
#include <thread>

namespace corvel::capture {

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "data-link"; }
  std::string message(int value) const override {
    switch (static_cast<DataLinkFailure>(value)) {
      case DataLinkFailure::closedBeforeOpen: return "The session channel closed before it opened.";
      case DataLinkFailure::refused: return "The session channel wouldn't take the bytes.";
      case DataLinkFailure::notOpen: return "The session channel isn't open.";
      case DataLinkFailure::ended: return "The session channel ended.";
      case DataLinkFailure::connectionFailed: return "The internet connection failed.";
    }
    return "The session channel failed.";
  }
};

// Completions due before start() run here, never inside the call that made them.
base::DispatchQueue& globalQueue() {
  // Never deleted, so no static destructor can take the queue away while work is still posted to
  // it.
  static auto* queue = new base::DispatchQueue("data-link-global");
  return *queue;
}

}  // namespace

const std::error_category& dataLinkCategory() {
  // One shared instance is needed because std::error_category compares by address; codes from two
  // instances would never be equal.
  static Category category;
  return category;
}

std::error_code make_error_code(DataLinkFailure failure) { return {static_cast<int>(failure), dataLinkCategory()}; }

std::shared_ptr<DataLinkChannel> DataLinkChannel::make() {
  return std::shared_ptr<DataLinkChannel>(new DataLinkChannel());
}

void DataLinkChannel::scheduleLocked(std::function<void()> work) {
  (queue_ ? *queue_ : globalQueue()).async(std::move(work));
}

void DataLinkChannel::attach(std::shared_ptr<platform::RtcDataChannel> channel) {
  {
    std::lock_guard lock(lock_);
    // Only the first data channel is taken. A second one, or one that arrives after the end, is
    // closed at once.
    if (channel_ || finished_) {
      channel->close();
      return;
    }
    channel_ = channel;
  }
  // The delegate is handed to the data channel, which this object owns, so a strong pointer in it
  // could form a cycle that keeps both alive.
  std::weak_ptr<DataLinkChannel> weak = weak_from_this();
  platform::RtcDataChannel::Delegate d;
  d.onState = [weak](platform::RtcDataChannelState s) {
    if (auto self = weak.lock()) self->stateChanged(s);
  };
  d.onMessage = [weak](std::vector<std::uint8_t> bytes) {
    if (auto self = weak.lock()) self->received(std::move(bytes));
  };
  d.onBufferedAmount = [weak](std::uint64_t amount) {
    auto self = weak.lock();
    if (!self || amount >= highWater) return;
    std::lock_guard lock(self->lock_);
    self->drainLocked();
  };
  // The threshold is 262,143, the largest amount onBufferedAmount treats as room; it ignores
  // 262,144 and above.
  channel->setDelegate(std::move(d), highWater - 1);
  // The channel may have opened before the delegate was set, so its present state is read once
  // here. Seeing open twice is harmless, because opened_ lets only the first through.
  stateChanged(channel->readyState());
}

void DataLinkChannel::stateChanged(platform::RtcDataChannelState state) {
  std::lock_guard lock(lock_);
  if (state == platform::RtcDataChannelState::open) {
    if (opened_ || finished_) return;
    opened_ = true;
    deliverLocked(LinkChannelEvent::ready());
  } else if (state == platform::RtcDataChannelState::closed) {
    // After close() the final event has already gone out, and finishLocked() ignores whatever is
    // chosen here.
    if (!opened_ && !closedHere_) {
      finishLocked(LinkChannelEvent::failed(DataLinkFailure::closedBeforeOpen));
    } else {
      finishLocked(LinkChannelEvent::closed());
    }
  }
}

void DataLinkChannel::received(std::vector<std::uint8_t> bytes) {
  std::function<void(const core::Bytes&)> tap;
  {
    std::lock_guard lock(lock_);
    tap = tap_;
  }
  // Stamped as the transport hands it over, before it waits on the queue.
  const auto arrivedAt = std::chrono::steady_clock::now();
  core::Bytes data(bytes.begin(), bytes.end());
  // Called on a copy and without lock_, so the tap may itself call into this object; std::mutex
  // cannot be locked twice by one thread.
  if (tap) tap(data);
  std::lock_guard lock(lock_);
  deliverLocked(LinkChannelEvent::bytes(std::move(data), arrivedAt));
}

void DataLinkChannel::deliverLocked(LinkChannelEvent event) {
  if (finished_) return;
  if (queue_ && events_) {
    // The handler is copied into the work, so an event already posted still reaches it after
    // finishLocked() clears events_.
    queue_->async([events = events_, event = std::move(event)] { events(event); });
  } else {
    early_.push_back(std::move(event));
  }
}

void DataLinkChannel::finishLocked(LinkChannelEvent event) {
  if (finished_) return;
  finished_ = true;
  auto held = std::move(waiting_);
  waiting_.clear();
  // Posted before the final event, each held completion reports that the channel ended, so no
  // sender is left waiting.
  if (!held.empty()) {
    scheduleLocked([held = std::move(held)] {
      for (const auto& done : held) done(std::error_code(DataLinkFailure::ended));
    });
  }
  if (queue_ && events_) {
    queue_->async([events = events_, event = std::move(event)] { events(event); });
  } else {
    early_.push_back(std::move(event));
  }
  // Drops the handler and whatever it captured; the final event carries its own copy.
  events_ = nullptr;
}

void DataLinkChannel::start(base::DispatchQueue& queue, Events events) {
  std::lock_guard lock(lock_);
  // Only the first call counts. The queue is kept by address, so it must outlive the work this
  // channel posts to it.
  if (queue_) return;
  queue_ = &queue;
  // If the channel ended before start(), no handler is kept, but the early events, the final one
  // among them, are still delivered below.
  if (!finished_) events_ = events;
  auto early = std::move(early_);
  early_.clear();
  if (!early.empty()) {
    queue.async([events = std::move(events), early = std::move(early)] {
      for (const auto& e : early) events(e);
    });
  }
}

void DataLinkChannel::send(platform::SharedBytes data, Done done) {
  // Held for the whole payload so that the messages of two concurrent sends cannot interleave.
  // lock_ is let go during sendData(), which leaves transport callbacks free to run.
  std::lock_guard whole(sendLock_);
  std::shared_ptr<platform::RtcDataChannel> channel;
  std::function<void(const core::Bytes&)> tap;
  {
    std::lock_guard lock(lock_);
    if (!opened_ || finished_ || !channel_) {
      scheduleLocked([done = std::move(done)] { done(std::error_code(DataLinkFailure::notOpen)); });
      return;
    }
    channel = channel_;
    tap = tap_;
  }
  const core::Bytes& bytes = *data;
  if (tap) tap(bytes);
  std::size_t at = 0;
  bool refused = false;
  // The body runs at least once, so an empty payload still goes out as one empty message. 70,000
  // bytes become 65,536 and 4,464.
  do {
    const std::size_t n = std::min(messageSize, bytes.size() - at);
    if (!channel->sendData(bytes.data() + at, n)) {
      refused = true;
      break;
    }
    at += n;
  } while (at < bytes.size());
  std::lock_guard lock(lock_);
  // The channel may have ended while lock_ was free. finishLocked() has then already emptied
  // waiting_, so a completion parked now would never be called.
  if (finished_) {
    scheduleLocked([done = std::move(done)] { done(std::error_code(DataLinkFailure::ended)); });
  } else {
    waiting_.push_back(std::move(done));
  }
  // This send's completion is already in waiting_, so it reports "ended", while the final event
  // carries the refusal itself.
  if (refused) {
    finishLocked(LinkChannelEvent::failed(DataLinkFailure::refused));
    if (auto c = takeChannelLocked()) c->close();
    return;
  }
  // Read after the completion is parked: a drop in the buffer reported earlier would have found
  // nothing to release. With room, this completion and the older held ones all succeed together.
  if (channel->bufferedAmount() < highWater) drainLocked();
}

void DataLinkChannel::drainLocked() {
  if (finished_ || waiting_.empty()) return;
  auto held = std::move(waiting_);
  waiting_.clear();
  scheduleLocked([held = std::move(held)] {
    for (const auto& done : held) done(std::nullopt);
  });
}

std::shared_ptr<platform::RtcDataChannel> DataLinkChannel::takeChannelLocked() { return channel_; }

void DataLinkChannel::close() {
  std::shared_ptr<platform::RtcDataChannel> channel;
  {
    std::lock_guard lock(lock_);
    closedHere_ = true;
    channel = channel_;
    finishLocked(LinkChannelEvent::closed());
  }
  // Done without lock_, since a state callback made from inside close() needs that lock.
  if (channel) channel->close();
}

void DataLinkChannel::closeHere() { close(); }

// If the channel has already ended, the earlier final event stands and this failure is not
// reported.
void DataLinkChannel::fail(DataLinkFailure failure) {
  std::shared_ptr<platform::RtcDataChannel> channel;
  {
    std::lock_guard lock(lock_);
    channel = channel_;
    finishLocked(LinkChannelEvent::failed(failure));
  }
  if (channel) channel->close();
}

std::optional<core::ChannelBinding> DataLinkChannel::binding() const {
  std::lock_guard lock(lock_);
  return binding_;
}

void DataLinkChannel::setBinding(core::ChannelBinding binding) {
  std::lock_guard lock(lock_);
  // The first binding stays; later ones are ignored.
  if (!binding_) binding_ = std::move(binding);
}

void DataLinkChannel::setTap(std::function<void(const core::Bytes&)> tap) {
  std::lock_guard lock(lock_);
  tap_ = std::move(tap);
}

}  // namespace corvel::capture
