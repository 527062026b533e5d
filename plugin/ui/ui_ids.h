// The one place of the plug-in face's resource ids, control ids, window messages and timer ids.
// Included by the resource script as well as the code, so it holds only #defines.
#pragma once

// ---------------------------------------------------------------- dialog templates
#define IDD_PANEL 1004
#define IDD_SETTINGS 108
#define IDD_SETTINGS_HOST 118

// ---------------------------------------------------------------- bitmaps
#define IDB_BUS_ACTIVE_1 104
#define IDB_BUS_IDLE_1 105
#define IDB_SETTINGS_PICTURE_B 107
#define IDB_LOCK_ON 110
#define IDB_LOCK_OFF 111
#define IDB_BUS_ACTIVE_2 112
#define IDB_BUS_IDLE_2 113
#define IDB_BUS_IDLE_3 114
#define IDB_BUS_ACTIVE_3 115
#define IDB_HOST_PICTURE_B 116
#define IDB_HOST_PICTURE_MIX 117
#define IDB_SETTINGS_PICTURE_A 119
#define IDB_HOST_PICTURE_OTHER 120
#define IDB_BUS_ACTIVE_3B 121
#define IDB_BUS_IDLE_3B 122
// Glyphs: 0x7000 + character code.
#define IDB_GLYPH_SPACE 28704
#define IDB_GLYPH_MINUS 28717
#define IDB_GLYPH_DOT 28718
#define IDB_GLYPH_0 28720
#define IDB_GLYPH_1 28721
#define IDB_GLYPH_2 28722
#define IDB_GLYPH_3 28723
#define IDB_GLYPH_4 28724
#define IDB_GLYPH_5 28725
#define IDB_GLYPH_6 28726
#define IDB_GLYPH_7 28727
#define IDB_GLYPH_8 28728
#define IDB_GLYPH_9 28729
#define IDB_GLYPH_COLON 28730

// ---------------------------------------------------------------- panel (dialog 1004) controls
#define IDC_BUS_FIRST 32600  // "Master"; 32601..32616 are buses 1..16
#define IDC_BUS_LAST 32616
#define IDC_SYNC_LOCATION 1010
#define IDC_SYNC_UNIT 1011  // the unit label, the control after 1010
#define IDC_SCORE_PATH 1001
#define IDC_BROWSE 1004
#define IDC_AUTO_RELOAD 1005
#define IDC_CLEAR 1007
#define IDC_TEMPO_COUNT 1006
#define IDC_BUS_STATUS 1029
#define IDC_UNLOCKED 1024
#define IDC_LOCKED 1025
#define IDC_RENDERING 1027
#define IDC_SETTINGS 1015
#define IDC_PANEL_LABEL 1099  // the static labels (no role of their own)

// ---------------------------------------------------------------- settings dialog controls
#define IDC_FOLLOW_MIXER 1016
#define IDC_START_MIXER 1017
#define IDC_STOP_MIXER 1018
#define IDC_LOCATE_PLAYING 1019
#define IDC_LOCATE_STOPPED 1020
#define IDC_RENDER_DETECT 1021
#define IDC_VERSION 1022
#define IDC_WEB_1 1023
#define IDC_WEB_2 1024
#define IDC_DEBUG_LOG 1025
#define IDC_WEB_3 1026
#define IDC_RENDER_AMOUNT 1028
#define IDC_RENDER_AMOUNT_SPIN 1029
#define IDC_RENDER_WINDOW 1030
#define IDC_RENDER_WINDOW_SPIN 1031
#define IDC_PRECURSOR 1013
#define IDC_PRECURSOR_SPIN 1014
#define IDC_PICTURE_A 1032
#define IDC_PICTURE_B 1033
#define IDC_SETTINGS_LABEL 1098

// ---------------------------------------------------------------- window messages
#define WM_PANEL_LOCATION 0x1400
#define WM_PANEL_TEMPOCOUNT 0x1401
#define WM_PANEL_REFRESH 0x1402  // re-read bus, path and reload option from the effect
#define WM_IMAGEBUTTON_SETIMAGE 0x720
#define WM_IMAGEBUTTON_ALTERNATE 0x721
#define WM_SCORE_LOAD 0x8064

// ---------------------------------------------------------------- timers
#define TIMER_PANEL_STATUS 12345
#define TIMER_PANEL_BLANK 22345
#define TIMER_IMAGEBUTTON_HOVER 33333
