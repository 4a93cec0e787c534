// A value each thread owns until it ends, for types whose destructor matters.
#pragma once

#ifdef _WIN32
#include <pthread.h>

#include <memory>
#include <system_error>
#endif

namespace om {

// The calling thread's own T, value-initialised on the thread's first call and
// destroyed when the thread ends; one T per thread and type. Raises what T's
// constructor raises, and on Windows std::system_error when no thread key is
// left.
//
// Off Windows this is a plain thread_local. mingw-w64's thread_local frees an
// object's storage before it runs the object's destructor when a thread ends
// (the emulated TLS and the runtime's list of thread-exit destructors run in no
// fixed order), so a destructor that reads a member reads freed memory, and a
// shared_ptr so destroyed lets go of whatever pointer the allocator left there.
// On Windows the object lives on the heap under a winpthreads key instead,
// whose destructor gets the pointer itself; the main thread's object is not
// destroyed when the process ends there.
template <class T>
T& ThisThreads() {
#ifdef _WIN32
  static const pthread_key_t key = [] {
    pthread_key_t made;
    const int failed =
        pthread_key_create(&made, [](void* aOwned) { delete static_cast<T*>(aOwned); });
    if (failed != 0) throw std::system_error(failed, std::generic_category(), "pthread_key_create");
    return made;
  }();
  if (void* owned = pthread_getspecific(key)) return *static_cast<T*>(owned);
  auto made = std::make_unique<T>();
  const int failed = pthread_setspecific(key, made.get());
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "pthread_setspecific");
  return *made.release();
#else
  thread_local T owned{};
  return owned;
#endif
}

}  // namespace om
