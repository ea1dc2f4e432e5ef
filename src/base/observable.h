// An observable stored property, the building block of the live session and
// the application model.
//
// set() with a value equal to the current one stores it and tells nobody;
// set() with a different value stores it and notifies every observer. A change
// made in place through modify() (appending, changing one element, writing a
// map entry) always notifies, even when the result equals the old value.
// Observers are told synchronously, after the change, in subscription order.
// An observer may subscribe or cancel others while being told; one cancelled
// during a notification is not called afterwards.
//
// Not thread-safe: an Observable lives on one thread (the main thread for the
// session and the application model), like the object that holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvel::base {

// Keeps one observer registered; destroying it (or cancel()) unregisters.
class Subscription final {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }

 private:
  std::function<void()> cancel_;
};

// The observer list shared by all observable kinds.
class ObserverList final {
 public:
  Subscription subscribe(std::function<void()> observer) {
    auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
    entries_->push_back(entry);
    std::weak_ptr<std::vector<std::shared_ptr<Entry>>> weakEntries = entries_;
    return Subscription([weakEntries, entry] {
      entry->active = false;
      if (auto list = weakEntries.lock()) {
        std::erase(*list, entry);
      }
    });
  }

  void notify() const {
    if (entries_->empty()) return;
    const auto snapshot = *entries_;
    for (const auto& entry : snapshot) {
      if (entry->active) entry->observer();
    }
  }

  std::size_t count() const { return entries_->size(); }

 private:
  struct Entry {
    std::function<void()> observer;
    bool active;
  };
  std::shared_ptr<std::vector<std::shared_ptr<Entry>>> entries_ =
      std::make_shared<std::vector<std::shared_ptr<Entry>>>();
};

template <class T>
class Observable final {
 public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

  // Stores `value`; notifies only when it differs from the current value.
  void set(const T& value) {
    if (value_ == value) {
      value_ = value;
      return;
    }
    value_ = value;
    observers_.notify();
  }
  void set(T&& value) {
    if (value_ == value) {
      value_ = std::move(value);
      return;
    }
    value_ = std::move(value);
    observers_.notify();
  }

  // Changes the value in place and always notifies.
  template <class F>
  decltype(auto) modify(F&& change) {
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      std::forward<F>(change)(value_);
      observers_.notify();
    } else {
      auto result = std::forward<F>(change)(value_);
      observers_.notify();
      return result;
    }
  }

  // Tells observers without a change (used when one edit touches the value
  // through several steps and wants to notify once).
  void touch() { observers_.notify(); }

  // Observing does not change the value, so a read-only holder may observe.
  [[nodiscard]] Subscription subscribe(std::function<void()> observer) const {
    return observers_.subscribe(std::move(observer));
  }

 private:
  T value_{};
  mutable ObserverList observers_;
};

}  // namespace corvel::base
