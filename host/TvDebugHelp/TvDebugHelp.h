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

/* The integer configured for key in section of the INI file, or
 * defaultValue when the file, the section or the key is missing or the
 * value is not a whole integer (decimal with an optional sign, or 0x hex;
 * INT32_MIN to UINT32_MAX, taken as 32 bits). Names compare without regard
 * to case; the first value of the key counts. Every call sees the file as
 * it is then: the reader keeps the text of a file whose last change lies
 * more than 2.5 s back and, while the file's identity, size and times stay
 * as they were, parses the kept text instead of reading the file again
 * (the change time counts, which every write sets). The file: TORVEX_INI, or when that is unset
 * %APPDATA%\Torvex\torvex.ini on Windows and $XDG_CONFIG_HOME/torvex/torvex.ini (by default
 * ~/.config/torvex/torvex.ini) on Linux; set but empty: no file. */
TVDEBUGHELP_API int TVDEBUGHELP_CALL TorvexIniReadValueAsInt(const char *section, const char *key,
                                                             int defaultValue);
/* Puts the log folder into buffer and returns its length; 0 when there is
 * no folder. TORVEX_LOG_DIR as it is (set but empty: no folder), or when
 * that is unset the per-user default, created when missing (owner-only on
 * Linux): %LOCALAPPDATA%\Torvex\Logs on Windows, $XDG_STATE_HOME/torvex/log
 * (by default ~/.local/state/torvex/log) on Linux. A path that does not fit
 * size bytes gives 0. */
TVDEBUGHELP_API int TVDEBUGHELP_CALL GetTorvexLogFolder(char *buffer, int size);
/* Writes the local date and time with milliseconds, "YYYY-MM-DD
 * HH:MM:SS.mmm", into a 200-byte buffer; returns its length. flags: 0. */
TVDEBUGHELP_API int TVDEBUGHELP_CALL GetDateTimeString(char *buffer, int flags);
/* Runs test and prints one line on standard output, "<description> passed"
 * for a result of 0, else "<description> FAILED (<result>)". Returns the
 * test's result (-1 for a null test). */
TVDEBUGHELP_API int TVDEBUGHELP_CALL call_test(int (*test)(void), const char *description);

#ifdef __cplusplus
}
#endif

#endif /* TVDEBUGHELP_H */
