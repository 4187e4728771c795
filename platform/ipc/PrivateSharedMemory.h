#pragma once
// What every shared-memory object of ours needs: a lock that survives its holder's death, and a
// check that nobody but this user could have written the object.

#include <pthread.h>

#include <string>

namespace stashwell {

// A process-shared, robust mutex in shared memory.
bool InitRobustSharedMutex(pthread_mutex_t* mutex);

// Whether the object behind `fd` is this user's alone (owner and mode 0600); why not in `error`.
bool CheckPrivate(int fd, std::string* error);

}  // namespace stashwell
