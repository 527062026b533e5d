// String ids of the plug-in module (English and Japanese tables carry the same ids).
#pragma once

#define IDS_UNIT_MBT 113
#define IDS_UNIT_SECS 114
#define IDS_CAPTION 115
#define IDS_HOOKS_FAILED 116
#define IDS_EDITOR_TOO_OLD 117
