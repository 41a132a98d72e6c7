// Layer-internal: memory a long-running copy gives back when its loop is
// about to sleep for long, after start-up and after a menu or message box.
// One copy runs per printer for the whole session, so a cache that helped
// start-up or one menu would otherwise stay in every copy for hours.
#pragma once

namespace kel3 {

// Adds a cache's release (a function that frees what its owner rebuilds on
// its next use). Called once per kind of cache; releases run on the loop
// thread, in the order they were added.
void AddIdleRelease(void (*release)());

// Runs every release, then hands the heap's free pages back to the system
// (glibc returns only the top of the heap by itself).
void ReleaseIdleMemory();

}  // namespace kel3
