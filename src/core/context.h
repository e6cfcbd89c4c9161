// Context: cancellation with a cause, an optional deadline and a parent.
// Every operation that waits takes one and stops waiting when it ends. A
// derived context ends when its parent ends, when it is cancelled, or when
// its deadline passes; once ended it stays ended. Contexts are cheap handles
// to shared state and are safe to use from any number of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "core/error.h"

// The error of a context that was cancelled.
extern const Error errCanceled;
// The error of a context whose deadline passed.
extern const Error errDeadlineExceeded;

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  struct State;

  // A registration made by onDone; the callback is dropped when it is
  // destroyed or reset. Destroying it while the callback runs is safe: the
  // destructor waits for the callback to finish.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset();

   private:
    friend class Context;
    Registration(std::shared_ptr<State> state, uint64_t id);
    std::shared_ptr<State> state_;
    uint64_t id_ = 0;
  };

  // The root: never ends and has no deadline.
  static Context background();

  // A child that ends with this one or when cancel() is called on it.
  Context withCancel() const;
  // A child that also ends at the given time (or this one's deadline if
  // that is earlier).
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const;
  // A context that never ends, for work that must run to its end once begun.
  Context detached() const;

  // Ends this context and its children. An empty cause means errCanceled.
  // Later calls do nothing.
  void cancel(const Error& cause = Error()) const;

  bool done() const;
  // Empty while the context runs; errCanceled, errDeadlineExceeded or the
  // cause given to cancel() once it has ended.
  Error err() const;
  std::optional<Clock::time_point> deadline() const;

  // Runs fn once when the context ends, on the thread that ends it; at once,
  // on this thread, if it has already ended.
  [[nodiscard]] Registration onDone(std::function<void()> fn) const;
  // Waits until the context ends or the timeout passes; true if it ended.
  bool waitFor(Clock::duration timeout) const;
  // Waits until the context ends.
  void wait() const;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Waits until the first of the contexts ends.
void waitFirst(std::initializer_list<Context> contexts);
