// A lock that remembers a holder's failure.
//
// When code holding the lock throws, the data it guarded may be half
// updated. The lock is then poisoned: every later lock() answers
// "lock poisoned: " followed by the text of the failure, instead of handing
// out data nobody can trust. Recover() is for the few owners that can repair
// their state and go on.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "support/result.h"

namespace zuvor {

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;

    ~Guard() {
      // Leaving the critical section by an exception poisons the lock. The
      // exception in flight cannot be read here; with_lock() records its text.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_ && !owner_->poison_) {
        owner_->poison_ = "a holder of the lock failed";
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // The guard, or "lock poisoned: <text>" when a holder failed before.
  Result<Guard> lock() {
    Guard guard(this);
    if (poison_) return fail("lock poisoned", *poison_);
    return guard;
  }

  // Runs fn with the guarded value. An exception that leaves fn poisons the
  // lock with its text and is passed on.
  template <class Fn>
  auto with_lock(Fn&& fn) -> Result<decltype(fn(std::declval<T&>()))> {
    using R = decltype(fn(std::declval<T&>()));
    auto guard = lock();
    if (!guard) return fail(guard.error());
    try {
      if constexpr (std::is_void_v<R>) {
        fn(**guard);
        return {};
      } else {
        return fn(**guard);
      }
    } catch (const std::exception& e) {
      poison_ = e.what();
      throw;
    } catch (...) {
      poison_ = "a holder of the lock failed";
      throw;
    }
  }

  // The guard whether or not the lock is poisoned; clears the poison. For
  // owners whose state is valid whatever a holder left behind.
  Guard recover() {
    Guard guard(this);
    poison_.reset();
    return guard;
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poison_.has_value();
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> poison_;  // guarded by mutex_
  T value_;                            // guarded by mutex_
};

}  // namespace zuvor
