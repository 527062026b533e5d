#include "plugin/base/instances.h"

namespace q3t::plugin {

std::recursive_mutex& PluginLock() noexcept {
  static std::recursive_mutex lock;
  return lock;
}

InstanceList& Instances() noexcept {
  static InstanceList list;
  return list;
}

}  // namespace q3t::plugin
