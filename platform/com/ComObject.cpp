/*
 * Tallies module holds in one file-local atomic counter.
 */
#include "platform/com/ComObject.h"

namespace stashwell {
namespace {
std::atomic<long> g_locks{0};
}  // namespace

void ModuleLocks::Lock() { ++g_locks; }
// Each call must pair with one earlier Lock.
void ModuleLocks::Unlock() { --g_locks; }
long ModuleLocks::Count() { return g_locks.load(); }

}  // namespace stashwell
