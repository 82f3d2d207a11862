/*
 * Runs a function on a temporary thread with a chosen stack size and hands its status back,
 * blocking the caller until it ends.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <string>

namespace inkden {

namespace {
struct ThreadState {
    const std::function<Status()>* fn;
    Status result;
};

void* thread_main(void* arg) {
    auto* state = static_cast<ThreadState*>(arg);
    // An exception leaving a thread's entry function would end the process, so it becomes an error
    // status here.
    try {
        state->result = (*state->fn)();
    } catch (const std::exception& e) {
        state->result = make_error(std::string("start-up thread failed: ") + e.what());
    } catch (...) {
        state->result = make_error("start-up thread failed");
    }
    return nullptr;
}
}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<Status()>& fn) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0)
        return make_error(std::string("cannot create the start-up thread: ") + std::strerror(rc));
    // This lives on the caller's stack; the join below keeps it valid while the thread uses it and
    // makes the result ready to read.
    ThreadState state{&fn, {}};
    pthread_t thread;
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &state);
    pthread_attr_destroy(&attr);
    if (rc != 0) return make_error(std::string("cannot create the start-up thread: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    return state.result;
}

}  // namespace inkden
