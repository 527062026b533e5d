# The plug-in's entry, start-up and effect class, and the q3tVst module itself.
#   q3t_plugin_effect  portable: start-up rules and state, the instance list, the effect class
#   q3t_plugin_shell   Win32: start-up, shutdown, messages, the effect's environment
#   q3tVst             the 32-bit VST 2 module (q3tVst.dll)
q3t_core_library(q3t_plugin_effect
  startup.cpp
  instances.cpp
  effect.cpp
)
target_link_libraries(q3t_plugin_effect PUBLIC q3t_vst2)

# Audio capture, portable: the virtual wave-out device, its pacing and the hand-off into the ring.
q3t_core_library(q3t_capture
  capture/wave_out_device.cpp
  capture/hand_off.cpp
)
target_link_libraries(q3t_capture PUBLIC q3t_plugin_effect q3t_plugin_core q3t_score)

if(Q3T_WINDOWS)
  set(q3t_plugin_parts q3t_plugin_core_win q3t_plugin_core q3t_common_win q3t_common)
  set(q3t_plugin_missing "")
  foreach(t ${q3t_plugin_parts})
    if(NOT TARGET ${t})
      list(APPEND q3t_plugin_missing ${t})
    endif()
  endforeach()
  if(TARGET q3t_score)
    list(APPEND q3t_plugin_parts q3t_score)
  endif()
  if(TARGET q3t_control)
    list(APPEND q3t_plugin_parts q3t_control)
  endif()
  foreach(t q3t_plugin_ui_win q3t_score_win)
    if(TARGET ${t})
      list(APPEND q3t_plugin_parts ${t})
    endif()
  endforeach()

  if(q3t_plugin_missing)
    message(STATUS "q3tVst: waiting for ${q3t_plugin_missing}")
  else()
    q3t_win_library(q3t_plugin_shell
      startup_win32.cpp
      effect_env_win32.cpp
      control/gui_hop_win32.cpp
      control/display_hooks_win32.cpp
      control/editor_windows_win32.cpp
      capture/hook_table.cpp
      capture/wave_out_replacements.cpp
    )
    target_link_libraries(q3t_plugin_shell PUBLIC q3t_capture q3t_plugin_effect ${q3t_plugin_parts}
                                           user32 advapi32 winmm)

    if(Q3T_BITS EQUAL 32)
      q3t_win_module(q3tVst
        OUTPUT_NAME q3tVst
        DESCRIPTION "Q3Tavo ReWire Synchronizer VST plug-in"
        DEF ${CMAKE_CURRENT_SOURCE_DIR}/q3tVst.def
        RC ${CMAKE_CURRENT_SOURCE_DIR}/res/q3tVst.rc ${CMAKE_CURRENT_SOURCE_DIR}/res/ui.rc
        SOURCES entry_win32.cpp
        LIBS q3t_plugin_shell
        DELIVER)
      set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/res/ui.rc APPEND PROPERTY INCLUDE_DIRECTORIES
                   ${CMAKE_CURRENT_SOURCE_DIR}/res/bitmaps)
    endif()
  endif()
endif()
