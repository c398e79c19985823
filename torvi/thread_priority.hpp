#pragma once

namespace Torvi {

// The scheduling priority (nice value, -20 to 19) of the calling thread
// only: on Linux each thread has its own.
int thread_niceness();
// Sets it; false (and nothing changed) when the process may not, as raising
// a priority needs root or a matching RLIMIT_NICE.
bool set_thread_niceness(int niceness);
// Whether a thread of this process, once lowered, may be given its
// priority back; tried once, on a thread of its own.
bool thread_priority_restorable();

} // namespace Torvi
