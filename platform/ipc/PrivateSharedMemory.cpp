/*
 * Prepares the mutex when SharedPanelBlock creates or rebuilds its block, and checks a block's
 * descriptor before it is mapped.
 */
#include "platform/ipc/PrivateSharedMemory.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace stashwell {

bool InitRobustSharedMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  // If a holder dies, the next locker gets EOWNERDEAD and must call pthread_mutex_consistent
  // before unlocking.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  const int rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0;
}

bool CheckPrivate(int fd, std::string* error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return *error = std::string("cannot stat: ") + strerror(errno), false;
  if (st.st_uid != geteuid()) return *error = "it belongs to another user", false;
  // Tests only group and other bits: 0640 leaves 040 and is refused, 0400 leaves 0 and passes.
  if ((st.st_mode & 077) != 0) return *error = "others may access it (mode is not 0600)", false;
  return true;
}

}  // namespace stashwell
