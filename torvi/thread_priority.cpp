/*
 * Reads and sets the nice value of the calling thread by passing its kernel thread id to
 * getpriority and setpriority, and probes once whether a lowered priority can be raised again.
 */
#include "torvi/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace Torvi {

namespace {

id_t this_thread() { return static_cast<id_t>(::syscall(SYS_gettid)); }

} // namespace

int thread_niceness() {
    // getpriority may legitimately return -1, so errno is cleared first to tell a failure apart,
    // which then gives 0.
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, this_thread());
    return errno == 0 ? niceness : 0;
}

bool set_thread_niceness(int niceness) { return ::setpriority(PRIO_PROCESS, this_thread(), niceness) == 0; }

bool thread_priority_restorable() {
    // The probe runs on a new thread so the caller's own priority is never changed. Its result is
    // computed once and kept in the static.
    static const bool restorable = [] {
        bool ok = false;
        std::thread([&ok] {
            const int niceness = thread_niceness();
            ok = niceness < 19 && set_thread_niceness(niceness + 1) && set_thread_niceness(niceness);
        }).join();
        return ok;
    }();
    return restorable;
}

} // namespace Torvi
