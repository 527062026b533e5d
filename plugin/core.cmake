# The plug-in's core services: debug log, settings, link client (portable) and their Win32 shells.
q3t_core_library(q3t_plugin_core
  ${CMAKE_CURRENT_LIST_DIR}/debug_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_client.cpp
)
target_link_libraries(q3t_plugin_core PUBLIC q3t_common)

q3t_win_library(q3t_plugin_core_win
  ${CMAKE_CURRENT_LIST_DIR}/win32/debug_log_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32/settings_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32/link_attach.cpp
)
if(TARGET q3t_plugin_core_win)
  target_link_libraries(q3t_plugin_core_win PUBLIC q3t_plugin_core q3t_common_win winmm)
endif()
