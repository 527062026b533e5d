// The process's effect instances: the plug-in lock, the instance list (head = the first instance
// constructed that is still alive, in construction order) and the instance count.
#pragma once

#include <cstdint>
#include <mutex>

namespace q3t::plugin {

class Q3TVST;

// Re-entrant. Guards the instance list and count, the path commit, bNoAutoReload propagation and
// dwBusClaims, and (in the control pieces) the GUI hop and the display hooks. Order: wave-out lock,
// then this lock, then the link mutex.
std::recursive_mutex& PluginLock() noexcept;

struct InstanceList {
  Q3TVST* head = nullptr;
  uint32_t count = 0;
};

// Read and changed under PluginLock().
InstanceList& Instances() noexcept;

}  // namespace q3t::plugin
