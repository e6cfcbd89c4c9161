/*
 * Starts detached POSIX threads with a given stack size. The callable goes to the new thread as a
 * heap copy, which that thread owns and frees.
 */
#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/thread_start.h"

namespace {

void* runThread(void* arg) {
  // The thread takes ownership of the copy made in startThread and frees it once fn has run.
  std::unique_ptr<std::function<void()>> fn(
      static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

size_t connectionStackSize() {
#if defined(__SANITIZE_ADDRESS__)
  return size_t{1} << 20;  // the sanitizer's frames are much larger
#else
  return size_t{256} << 10;
#endif
}

Error startThread(size_t stackSize, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) {
    return Error::make(std::string("pthread_attr_init: ") + strerror(err));
  }
  pthread_attr_setstacksize(&attr, stackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* arg = new std::function<void()>(std::move(fn));
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, runThread, arg);
  pthread_attr_destroy(&attr);
  if (err) {
    // pthread_create failed, so no thread owns arg and it is freed here.
    delete arg;
    return Error::make(std::string("pthread_create: ") + strerror(err));
  }
  return Error();
}
