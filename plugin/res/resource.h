// String ids of the plug-in module; 106 to 111 are the texts of the virtual wave-out device's own
// result codes (English and Japanese tables carry the same ids).
#pragma once

#define IDS_WAVE_BAD_FORMAT 106
#define IDS_WAVE_RATE_44100 108
#define IDS_WAVE_RATE_48000 109
#define IDS_WAVE_RATE_96000 110
#define IDS_WAVE_RATE_OTHER 111
#define IDS_DEFAULT 112
#define IDS_UNIT_MBT 113
#define IDS_UNIT_SECS 114
#define IDS_CAPTION 115
#define IDS_HOOKS_FAILED 116
#define IDS_EDITOR_TOO_OLD 117
#define IDS_GUIDE_MISSING 118
#define IDS_OTHER_EDITOR_LINKED 119
