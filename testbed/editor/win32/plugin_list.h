// The editor's per-user plug-in list, %APPDATA%\VOCALOID<g>\VST_HOST\VstPluginInfo.dat (UTF-16
// little-endian): the editor offers the available PLUGIN_INFO entries by their PluginName and loads
// the entry's FileName from its plug-in folder.
#pragma once

#include <string>

namespace q3t::testbed {

// FileName of the first PLUGIN_INFO record whose PluginName is `name` and whose PluginAvailable is
// not 0; empty when the list or the entry is missing.
std::string ListedPluginFile(unsigned generation, const std::string& name);

}  // namespace q3t::testbed
