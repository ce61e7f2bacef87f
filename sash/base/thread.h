// Named threads with a chosen stack size, whose fatal stops reach the joiner.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sash/base/fatal.h"
#include "sash/base/os_error.h"
#include "sash/base/result.h"

namespace sash {


template <typename T>
class JoinHandle {
 public:
  // Waits for the thread. Empty when the thread ended in a fatal stop.
  std::optional<T> join() {
    ::pthread_join(thread_, nullptr);
    return std::move(state_->value);
  }

  struct State {
    std::function<T()> job;
    std::string name;
    std::optional<T> value;
  };
  JoinHandle(pthread_t t, std::shared_ptr<State> s) : thread_(t), state_(std::move(s)) {}

 private:
  pthread_t thread_;
  std::shared_ptr<State> state_;
};

// Starts `job` on a new thread named `name` (the OS name is cut to 15 bytes).
// A failure to start is the OS error in its debug form, e.g.
// "Os { code: 11, kind: WouldBlock, message: \"Resource temporarily unavailable\" }".
template <typename T>
Result<JoinHandle<T>> spawn_named_thread(std::string name, std::size_t stack_size, std::function<T()> job) {
  using State = typename JoinHandle<T>::State;
  auto state = std::make_shared<State>(State{std::move(job), std::move(name), std::nullopt});
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, stack_size);
  auto* arg = new std::shared_ptr<State>(state);
  pthread_t thread;
  int rc = ::pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(p));
        auto& st = **s;
        ::pthread_setname_np(::pthread_self(), st.name.substr(0, 15).c_str());
        detail::set_thread_name(st.name, true);
        try {
          st.value = st.job();
        } catch (const FatalStop&) {
          // Already reported; the joiner sees an empty value.
        }
        return nullptr;
      },
      arg);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return Error(os_error_debug(rc));
  }
  return JoinHandle<T>(thread, state);
}

}  // namespace sash
