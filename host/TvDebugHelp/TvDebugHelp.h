/*
 * TvDebugHelp: the host product's diagnostics library, as TX_IPC uses it:
 * settings, the log folder, the date and time, and running a self-test.
 */
#ifndef TVDEBUGHELP_H
#define TVDEBUGHELP_H

#if defined(_WIN32)
#ifdef TVDEBUGHELP_BUILD
#define TVDEBUGHELP_API /* exports come from TvDebugHelp.def */
#else
#define TVDEBUGHELP_API __declspec(dllimport)
#endif
#define TVDEBUGHELP_CALL __cdecl
#else
#define TVDEBUGHELP_API __attribute__((visibility("default")))
#define TVDEBUGHELP_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The integer configured for key in section of the INI file named by
 * TORVEX_INI (read afresh at every call), or defaultValue. */
TVDEBUGHELP_API int TVDEBUGHELP_CALL TorvexIniReadValueAsInt(const char *section, const char *key,
                                                             int defaultValue);
/* Puts the log folder into buffer and returns its length; 0 or less when
 * there is no folder. */
TVDEBUGHELP_API int TVDEBUGHELP_CALL GetTorvexLogFolder(char *buffer, int size);
/* Writes the local date and time with milliseconds into a 200-byte buffer. */
TVDEBUGHELP_API int TVDEBUGHELP_CALL GetDateTimeString(char *buffer, int flags);
/* Runs test and prints one line with the description and whether it passed
 * (a result of 0). Returns the test's result. */
TVDEBUGHELP_API int TVDEBUGHELP_CALL call_test(int (*test)(void), const char *description);

#ifdef __cplusplus
}
#endif

#endif /* TVDEBUGHELP_H */
