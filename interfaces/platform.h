// Platform macros for the modules' binary interfaces, in one place.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define Q3T_CDECL __cdecl
#else
#define Q3T_CDECL
#endif

#if defined(_WIN32)
#define Q3T_EXPORT __declspec(dllexport)
#else
#define Q3T_EXPORT __attribute__((visibility("default")))
#endif
