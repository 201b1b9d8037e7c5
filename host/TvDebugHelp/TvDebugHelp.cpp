/*
 * TvDebugHelp stand-in: the INI reader behind TorvexIniReadValueAsInt, the
 * log folder, the date-time text and call_test, in that order. The per-user
 * defaults of the settings file and the log folder are chosen here.
 */
#include "TvDebugHelp.h"

#ifdef _WIN32
#include <sys/stat.h>
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#endif

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PATH_SIZE 260  /* MAX_PATH, the log folder's buffer */
#define LINE_SIZE 1024 /* a line of more than 1023 characters is ignored */
#define DATE_TIME_SIZE 200

#ifdef _WIN32
#define PATH_SEPARATOR '\\'
#else
#define PATH_SEPARATOR '/'
#endif

/* ---- Environment and paths ---- */

#define VARIABLE_UNSET 0
#define VARIABLE_SET 1
#define VARIABLE_TOO_LONG (-1)

/* Reads an environment variable into out. On Windows the process's own
 * environment block is asked, since the C runtime's copy cannot hold an
 * empty value and "set but empty" has a meaning here. */
static int
ReadVariable(const char *name, char *out, size_t size)
{
#ifdef _WIN32
    DWORD length;
    SetLastError(ERROR_SUCCESS);
    length = GetEnvironmentVariableA(name, out, (DWORD)size);
    if (length == 0) {
        out[0] = '\0';
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? VARIABLE_UNSET : VARIABLE_SET;
    }
    return length < size ? VARIABLE_SET : VARIABLE_TOO_LONG;
#else
    const char *value = getenv(name);
    if (value == NULL) {
        return VARIABLE_UNSET;
    }
    if (strlen(value) >= size) {
        return VARIABLE_TOO_LONG;
    }
    memcpy(out, value, strlen(value) + 1);
    return VARIABLE_SET;
#endif
}

/* Joins base and tail into out (size bytes); 0 when it does not fit. */
static int
JoinPath(char *out, size_t size, const char *base, const char *tail)
{
    int written = snprintf(out, size, "%s%c%s", base, PATH_SEPARATOR, tail);
    return written > 0 && (size_t)written < size;
}

/* The per-user base of our files: the folder in the given environment
 * variable, or on Linux the home folder joined with homeFallback. 0 when
 * none is known. */
static int
UserBase(char *out, size_t size, const char *variable, const char *homeFallback)
{
    if (ReadVariable(variable, out, size) == VARIABLE_SET && out[0] != '\0') {
        return 1;
    }
#ifdef _WIN32
    (void)homeFallback;
    return 0;
#else
    {
        char home[PATH_SIZE];
        struct passwd entry;
        struct passwd *found = NULL;
        char scratch[1024];
        if (ReadVariable("HOME", home, sizeof home) != VARIABLE_SET || home[0] == '\0') {
            if (getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) != 0 ||
                found == NULL || strlen(found->pw_dir) >= sizeof home) {
                return 0;
            }
            memcpy(home, found->pw_dir, strlen(found->pw_dir) + 1);
        }
        return JoinPath(out, size, home, homeFallback);
    }
#endif
}

/* ---- Settings file ---- */

/* TORVEX_INI, or %APPDATA%\Torvex\torvex.ini on Windows and
 * $XDG_CONFIG_HOME/torvex/torvex.ini (~/.config/torvex/torvex.ini) on Linux.
 * Set but empty: no settings file. */
static int
SettingsPath(char *out, size_t size)
{
    char base[PATH_SIZE];
    int named = ReadVariable("TORVEX_INI", out, size);
    if (named != VARIABLE_UNSET) {
        return named == VARIABLE_SET && out[0] != '\0';
    }
#ifdef _WIN32
    return UserBase(base, sizeof base, "APPDATA", NULL) &&
           JoinPath(out, size, base, "Torvex\\torvex.ini");
#else
    return UserBase(base, sizeof base, "XDG_CONFIG_HOME", ".config") &&
           JoinPath(out, size, base, "torvex/torvex.ini");
#endif
}

static char *
Trim(char *text)
{
    char *end;
    while (*text != '\0' && isspace((unsigned char)*text)) {
        text++;
    }
    end = text + strlen(text);
    while (end > text && isspace((unsigned char)end[-1])) {
        end--;
    }
    *end = '\0';
    return text;
}

/* A whole decimal integer with an optional sign, or 0x and hex digits. Any
 * value from INT32_MIN to UINT32_MAX is taken, as 32 bits, so that unsigned
 * settings (time-outs up to INFINITE) can be written as they are meant. */
static int
ParseInteger(const char *text, int *value)
{
    const char *digits = text;
    int negative = 0;
    int base = 10;
    uint64_t magnitude = 0;
    unsigned digit;
    if (*digits == '+' || *digits == '-') {
        negative = *digits == '-';
        digits++;
    } else if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    if (*digits == '\0') {
        return 0;
    }
    for (; *digits != '\0'; digits++) {
        if (isdigit((unsigned char)*digits)) {
            digit = (unsigned)(*digits - '0');
        } else if (base == 16 && isxdigit((unsigned char)*digits)) {
            digit = (unsigned)(tolower((unsigned char)*digits) - 'a' + 10);
        } else {
            return 0;
        }
        magnitude = magnitude * (unsigned)base + digit;
        if (magnitude > UINT32_MAX) {
            return 0;
        }
    }
    if (negative) {
        if (magnitude > (uint64_t)INT32_MAX + 1u) {
            return 0;
        }
        *value = (int)(int64_t)(0 - magnitude);
        return 1;
    }
    *value = (int)(uint32_t)magnitude;
    return 1;
}

/* Reads the next line, up to its line end, into line; a line that does not
 * fit is skipped whole and given as empty. A NUL byte ends the line's text
 * but not the line, so no part of a line is ever taken for the next one.
 * 0 at the end of the file. */
static int
ReadLine(FILE *file, char *line, size_t size)
{
    size_t length = 0;
    int fits = 1;
    int any = 0;
    int c;
    while ((c = getc(file)) != EOF) {
        any = 1;
        if (c == '\n') {
            break;
        }
        if (length + 1 < size) {
            line[length++] = (char)c;
        } else {
            fits = 0;
        }
    }
    line[fits ? length : 0] = '\0';
    return any;
}

/* Opens the settings file for reading; only a regular file counts, so that
 * a FIFO or a device named there can neither block nor feed an endless
 * line. */
static FILE *
OpenSettingsFile(const char *path)
{
    FILE *file = NULL;
#ifdef _WIN32
    struct _stat64 info;
    file = fopen(path, "rb");
    if (file != NULL && (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFREG) == 0)) {
        fclose(file);
        file = NULL;
    }
#else
    struct stat info;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return NULL;
    }
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        file = fdopen(fd, "rb");
    }
    if (file == NULL) {
        close(fd);
    }
#endif
    return file;
}

/*
 * INI lines: "[section]", "key = value", comments from ';' or '#', blank
 * lines; names compare without regard to case and surrounding blanks. The
 * first value of the key in any section of that name counts; one that is
 * not a whole integer gives the default.
 */
extern "C" int TVDEBUGHELP_CALL
TorvexIniReadValueAsInt(const char *section, const char *key, int defaultValue)
{
    char path[PATH_SIZE * 4];
    char line[LINE_SIZE];
    FILE *file;
    int inSection = 0;
    int first = 1;
    int result = defaultValue;
    char *text;
    char *equals;
    char *comment;
    char *end;
    if (section == NULL || key == NULL || !SettingsPath(path, sizeof path)) {
        return defaultValue;
    }
    file = OpenSettingsFile(path);
    if (file == NULL) {
        return defaultValue;
    }
    while (ReadLine(file, line, sizeof line)) {
        text = line;
        if (first && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
            (unsigned char)text[2] == 0xBF) {
            text += 3; /* a UTF-8 byte-order mark */
        }
        first = 0;
        text = Trim(text);
        if (text[0] == ';' || text[0] == '#' || text[0] == '\0') {
            continue;
        }
        if (text[0] == '[') {
            end = strchr(text, ']');
            if (end == NULL) {
                inSection = 0;
                continue;
            }
            *end = '\0';
            inSection = strcasecmp(Trim(text + 1), section) == 0;
            continue;
        }
        equals = strchr(text, '=');
        if (!inSection || equals == NULL) {
            continue;
        }
        *equals = '\0';
        if (strcasecmp(Trim(text), key) != 0) {
            continue;
        }
        comment = strpbrk(equals + 1, ";#");
        if (comment != NULL) {
            *comment = '\0';
        }
        if (!ParseInteger(Trim(equals + 1), &result)) {
            result = defaultValue;
        }
        break;
    }
    fclose(file);
    return result;
}

/* ---- Log folder ---- */

#ifdef _WIN32
static int
MakeFolder(const char *path)
{
    return CreateDirectoryA(path, NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
}
#else
static int
MakeFolder(const char *path)
{
    return mkdir(path, 0700) == 0 || errno == EEXIST;
}
#endif

/* Creates the folder and any missing parents (owner-only on Linux). */
static int
MakeFolders(char *path)
{
    char *cursor;
    for (cursor = path + 1; *cursor != '\0'; cursor++) {
        if (*cursor == '/' || *cursor == '\\') {
            char saved = *cursor;
            if (cursor[-1] == ':') {
                continue; /* a drive letter */
            }
            *cursor = '\0';
            MakeFolder(path);
            *cursor = saved;
        }
    }
    return MakeFolder(path);
}

/*
 * TORVEX_LOG_DIR as it is (set but empty: no folder), or the per-user
 * default, created when missing: %LOCALAPPDATA%\Torvex\Logs on Windows,
 * $XDG_STATE_HOME/torvex/log (~/.local/state/torvex/log) on Linux.
 */
extern "C" int TVDEBUGHELP_CALL
GetTorvexLogFolder(char *buffer, int size)
{
    char base[PATH_SIZE];
    char folder[PATH_SIZE];
    size_t length;
    int named;
    if (buffer == NULL || size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    named = ReadVariable("TORVEX_LOG_DIR", folder, sizeof folder);
    if (named == VARIABLE_TOO_LONG) {
        return 0;
    }
    if (named == VARIABLE_UNSET) {
#ifdef _WIN32
        if (!UserBase(base, sizeof base, "LOCALAPPDATA", NULL) ||
            !JoinPath(folder, sizeof folder, base, "Torvex\\Logs")) {
            return 0;
        }
#else
        if (!UserBase(base, sizeof base, "XDG_STATE_HOME", ".local/state") ||
            !JoinPath(folder, sizeof folder, base, "torvex/log")) {
            return 0;
        }
#endif
        if (!MakeFolders(folder)) {
            return 0;
        }
    }
    length = strlen(folder);
    if (length == 0 || length >= (size_t)size) {
        return 0; /* set but empty: no folder; a cut path would name another */
    }
    memcpy(buffer, folder, length + 1);
    return (int)length;
}

/* ---- Date and time ---- */

/* "YYYY-MM-DD HH:MM:SS.mmm", local time. */
extern "C" int TVDEBUGHELP_CALL
GetDateTimeString(char *buffer, int flags)
{
    int written;
    (void)flags;
    if (buffer == NULL) {
        return 0;
    }
#ifdef _WIN32
    SYSTEMTIME now;
    GetLocalTime(&now);
    written =
        snprintf(buffer, DATE_TIME_SIZE, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear,
                 now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
#else
    struct timespec now;
    struct tm local;
    clock_gettime(CLOCK_REALTIME, &now);
    if (localtime_r(&now.tv_sec, &local) == NULL) {
        buffer[0] = '\0';
        return 0;
    }
    written = snprintf(buffer, DATE_TIME_SIZE, "%04d-%02d-%02d %02d:%02d:%02d.%03ld",
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, (long)(now.tv_nsec / 1000000));
#endif
    return written > 0 ? written : 0;
}

/* ---- Self-tests ---- */

/* One line on standard output: the description and "passed" (a result of
 * 0) or "FAILED" with the result. */
extern "C" int TVDEBUGHELP_CALL
call_test(int (*test)(void), const char *description)
{
    int result = test != NULL ? test() : -1;
    if (description == NULL) {
        description = "(unnamed test)";
    }
    if (result == 0) {
        printf("%s passed\n", description);
    } else {
        printf("%s FAILED (%d)\n", description, result);
    }
    fflush(stdout);
    return result;
}
