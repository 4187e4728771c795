#pragma once
// The panel socket of a process is <runtime>/<block name>.<pid>.sock; a killed process leaves its
// file behind.

#include <string>

namespace stashwell {

// Removes from `runtime` (with its trailing '/') the panel socket files of this user whose
// process no longer runs; returns how many. Anything else in the folder is left alone.
int RemoveDeadProcessSockets(const std::string& runtime);

}  // namespace stashwell
