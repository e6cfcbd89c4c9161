/*
 * Builds a tree of cancellation contexts. Each Context shares a State that ends once, with an
 * error, through cancel, a deadline timer or its parent's end. Ending wakes waiters, runs
 * registered callbacks outside the lock, then ends the live children with the same error. Parents
 * hold children weakly, and a destroyed child unlinks itself. A Registration removes its callback
 * and waits if that callback is running on another thread.
 */
#include "core/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/timer_thread.h"

const Error errCanceled = Error::make("context canceled");
const Error errDeadlineExceeded = Error::make("context deadline exceeded");

struct Context::State {
  std::mutex mu;
  std::condition_variable changed;
  bool ended = false;
  Error err;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  uint64_t idInParent = 0;
  TimerThread::Handle timer;
  // Callback and child ids come from this one counter starting at 1, so an id of 0 means none.
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // The id of the callback running now, so Registration can wait for it.
  uint64_t runningCallback = 0;
  std::thread::id runningThread;
  std::map<uint64_t, std::weak_ptr<State>> children;

  ~State();
  void end(const Error& cause);
  void detachFromParent();
};

Context::State::~State() {
  TimerThread::instance().remove(timer);
  detachFromParent();
}

void Context::State::detachFromParent() {
  if (!parent) return;
  std::lock_guard lock(parent->mu);
  parent->children.erase(idInParent);
}

void Context::State::end(const Error& cause) {
  const Error reason = cause ? cause : errCanceled;
  std::map<uint64_t, std::weak_ptr<State>> toEnd;
  {
    std::unique_lock lock(mu);
    // Only the first end counts; later calls, from the timer or a parent too, keep the first
    // error.
    if (ended) return;
    ended = true;
    err = reason;
    changed.notify_all();
    // Callbacks are taken one at a time so that a Registration reset
    // meanwhile either removes its callback first or waits for it.
    while (!callbacks.empty()) {
      auto first = callbacks.begin();
      std::function<void()> fn = std::move(first->second);
      runningCallback = first->first;
      runningThread = std::this_thread::get_id();
      callbacks.erase(first);
      lock.unlock();
      fn();
      lock.lock();
      runningCallback = 0;
      changed.notify_all();
    }
    toEnd.swap(children);
  }
  // Children are ended after the lock is released, since each child's end takes this state's lock
  // to detach.
  for (auto& [id, weak] : toEnd) {
    if (auto child = weak.lock()) child->end(reason);
  }
  detachFromParent();
}

Context Context::background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

Context Context::withCancel() const {
  auto child = std::make_shared<State>();
  Error parentErr;
  {
    std::lock_guard lock(state_->mu);
    // The child copies the deadline value but not the timer; the parent's end reaches it through
    // children.
    child->deadline = state_->deadline;
    if (state_->ended) {
      parentErr = state_->err;
    } else {
      child->parent = state_;
      child->idInParent = state_->nextId++;
      state_->children.emplace(child->idInParent, child);
    }
  }
  // A child of an ended context starts out ended with the parent's error and is never linked to
  // it.
  if (parentErr) child->end(parentErr);
  return Context(child);
}

Context Context::withDeadline(Clock::time_point deadline) const {
  Context child = withCancel();
  std::lock_guard lock(child.state_->mu);
  if (child.state_->ended) return child;
  // A deadline no earlier than the inherited one adds no timer: the ancestor's timer ends this
  // child first.
  if (child.state_->deadline && *child.state_->deadline <= deadline) {
    return child;
  }
  child.state_->deadline = deadline;
  std::weak_ptr<State> weak = child.state_;
  // The timer holds the state weakly, so it does not keep a dropped context alive; the destructor
  // removes it.
  child.state_->timer = TimerThread::instance().add(deadline, [weak] {
    if (auto state = weak.lock()) state->end(errDeadlineExceeded);
  });
  return child;
}

Context Context::withTimeout(Clock::duration timeout) const {
  return withDeadline(Clock::now() + timeout);
}

// Returns the root rather than a child, so this context's cancellation and deadline do not reach
// it.
Context Context::detached() const { return background(); }

void Context::cancel(const Error& cause) const { state_->end(cause); }

bool Context::done() const {
  std::lock_guard lock(state_->mu);
  return state_->ended;
}

Error Context::err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

Context::Registration Context::onDone(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->ended) {
      uint64_t id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  // On an ended context the callback runs at once on the calling thread, and the Registration
  // returned holds nothing.
  fn();
  return Registration();
}

bool Context::waitFor(Clock::duration timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout,
                                  [this] { return state_->ended; });
}

void Context::wait() const {
  std::unique_lock lock(state_->mu);
  state_->changed.wait(lock, [this] { return state_->ended; });
}

Context::Registration::Registration(std::shared_ptr<State> state, uint64_t id)
    : state_(std::move(state)), id_(id) {}

Context::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

Context::Registration& Context::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Context::Registration::~Registration() { reset(); }

void Context::Registration::reset() {
  if (!state_) return;
  {
    std::unique_lock lock(state_->mu);
    state_->callbacks.erase(id_);
    // A callback running on another thread must not outlive what it uses.
    if (state_->runningCallback == id_ &&
        state_->runningThread != std::this_thread::get_id()) {
      state_->changed.wait(lock,
                           [this] { return state_->runningCallback != id_; });
    }
  }
  state_.reset();
  id_ = 0;
}

void waitFirst(std::initializer_list<Context> contexts) {
  // With an empty list nothing here cancels any, so the wait does not end on its own.
  const Context any = Context::background().withCancel();
  std::vector<Context::Registration> registrations;
  registrations.reserve(contexts.size());
  for (const Context& context : contexts) {
    // The first context to end cancels any; the registrations die on return, removing the
    // callbacks left on the others.
    registrations.push_back(context.onDone([any] { any.cancel(); }));
  }
  any.wait();
}
