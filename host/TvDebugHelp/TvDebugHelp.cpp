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
#include <pthread.h>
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

/* Where the lines come from: the kept copy of the file, or (a file too
 * large to keep) the file itself. */
struct SettingsSource {
    FILE *file;
    const char *text;
    size_t length;
    size_t position;
};

static int
SourceNextByte(SettingsSource *source)
{
    if (source->file != NULL) {
        return getc(source->file);
    }
    return source->position < source->length ? (unsigned char)source->text[source->position++]
                                             : EOF;
}

/* Reads the next line, up to its line end, into line; a line that does not
 * fit is skipped whole and given as empty. A NUL byte ends the line's text
 * but not the line, so no part of a line is ever taken for the next one.
 * 0 at the end of the file. */
static int
ReadLine(SettingsSource *source, char *line, size_t size)
{
    size_t length = 0;
    int fits = 1;
    int any = 0;
    int c;
    while ((c = SourceNextByte(source)) != EOF) {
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
static int
FindValue(SettingsSource *source, const char *section, const char *key, int defaultValue)
{
    char line[LINE_SIZE];
    int inSection = 0;
    int first = 1;
    int result = defaultValue;
    char *text;
    char *equals;
    char *comment;
    char *end;
    while (ReadLine(source, line, sizeof line)) {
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
    return result;
}

/* ---- The kept copy of the settings file ----
 *
 * A host reads several keys at once (TX_IPC reads six at every open), and
 * each call must see the file as it is then. The file's text is kept with
 * what identifies its version: the path, and the file's identity (device
 * and inode, or volume and file index), size, and write and change times.
 * A call looks at these (natively one stat; on Windows an open for the
 * attributes only, no read) and parses the kept text while they are unchanged, and reads the
 * file again as soon as any differs. A file whose last change lies within
 * SETTINGS_TRUST_MARGIN of the moment it was read is read again at every
 * call, since a change made in the same tick of the file system's clock
 * would leave its times as they were (the same rule protects against file
 * systems with coarse times, down to FAT's two seconds). */

#define SETTINGS_KEEP_LIMIT (1024 * 1024) /* a larger file is read at every call */
#define SETTINGS_TRUST_MARGIN_MS 2500

struct SettingsStamp {
#ifdef _WIN32
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    DWORD sizeHigh;
    DWORD sizeLow;
    LARGE_INTEGER written;
    LARGE_INTEGER changed;
#else
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;
#endif
};

struct SettingsCopy {
    int valid;
    char path[PATH_SIZE * 4];
    SettingsStamp stamp;
    char *text;
    size_t length;
};

static SettingsCopy settingsCopy;
#ifdef _WIN32
static SRWLOCK settingsLock = SRWLOCK_INIT;
#define LOCK_SETTINGS() AcquireSRWLockExclusive(&settingsLock)
#define UNLOCK_SETTINGS() ReleaseSRWLockExclusive(&settingsLock)
#else
static pthread_mutex_t settingsLock = PTHREAD_MUTEX_INITIALIZER;
#define LOCK_SETTINGS() pthread_mutex_lock(&settingsLock)
#define UNLOCK_SETTINGS() pthread_mutex_unlock(&settingsLock)
#endif

/* Milliseconds of the wall clock, the clock that file times follow. */
static int64_t
WallClockMs(void)
{
#ifdef _WIN32
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (int64_t)((((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime) / 10000u);
#else
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
#endif
}

#ifdef _WIN32
/* The system's query of a path's attributes with its change time, which
 * the documented path queries do not give: no handle is opened. A rename
 * and every write set the change time, so it stands for the identity. */
struct NetworkOpenInformation {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG FileAttributes;
};
struct CountedWideString {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
struct PathObjectAttributes {
    ULONG Length;
    HANDLE RootDirectory;
    CountedWideString *ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
#define PATH_CASE_INSENSITIVE 0x40 /* OBJ_CASE_INSENSITIVE */
typedef LONG(NTAPI *QueryFullAttributesFunction)(PathObjectAttributes *, NetworkOpenInformation *);
typedef BOOLEAN(NTAPI *DosPathToNtPathFunction)(PCWSTR, CountedWideString *, PCWSTR *, PVOID);
typedef VOID(NTAPI *FreeWideStringFunction)(CountedWideString *);

/* 1 with the attributes, 0 when there is no such file, -1 when the query
 * is not there to ask. */
static int
QueryPathAttributes(const char *path, NetworkOpenInformation *attributes)
{
    static QueryFullAttributesFunction query;
    static DosPathToNtPathFunction toNtPath;
    static FreeWideStringFunction freeString;
    static LONG looked;
    WCHAR wide[PATH_SIZE * 4];
    CountedWideString ntPath;
    PathObjectAttributes object;
    LONG status;
    if (InterlockedCompareExchange(&looked, 1, 0) == 0) {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (ntdll != NULL) {
            freeString = (FreeWideStringFunction)(void (*)(void))GetProcAddress(
                ntdll, "RtlFreeUnicodeString");
            toNtPath = (DosPathToNtPathFunction)(void (*)(void))GetProcAddress(
                ntdll, "RtlDosPathNameToNtPathName_U");
            query = (QueryFullAttributesFunction)(void (*)(void))GetProcAddress(
                ntdll, "NtQueryFullAttributesFile");
        }
        InterlockedExchange(&looked, 2);
    }
    if (looked != 2 || query == NULL || toNtPath == NULL || freeString == NULL ||
        MultiByteToWideChar(CP_ACP, 0, path, -1, wide, PATH_SIZE * 4) == 0 ||
        !toNtPath(wide, &ntPath, NULL, NULL)) {
        return -1;
    }
    memset(&object, 0, sizeof object);
    object.Length = sizeof object;
    object.ObjectName = &ntPath;
    object.Attributes = PATH_CASE_INSENSITIVE;
    status = query(&object, attributes);
    freeString(&ntPath);
    return status >= 0 ? 1 : 0;
}
#endif

/* The stamp of the regular file (folder 0) or of the folder (folder 1) at
 * path; 0 when there is none of that kind there. */
static int
StampPath(const char *path, int folder, SettingsStamp *stamp, int64_t *lastChangeMs)
{
    memset(stamp, 0, sizeof *stamp);
#ifdef _WIN32
    NetworkOpenInformation attributes;
    int queried = QueryPathAttributes(path, &attributes);
    if (queried == 0) {
        return 0;
    }
    if (queried > 0) {
        if ((attributes.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ||
            ((attributes.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != (folder != 0)) {
            return 0;
        }
        stamp->sizeHigh = (DWORD)(attributes.EndOfFile.QuadPart >> 32);
        stamp->sizeLow = (DWORD)attributes.EndOfFile.QuadPart;
        stamp->written = attributes.LastWriteTime;
        stamp->changed = attributes.ChangeTime;
        *lastChangeMs = attributes.ChangeTime.QuadPart / 10000;
        return 1;
    }
    /* Without the path query, the file's handle gives the same, and its
     * identity, without reading it. */
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO times;
    int ok;
    HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    ok = GetFileInformationByHandle(file, &info) &&
         GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0 &&
         ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == (folder != 0) &&
         GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    if (!ok) {
        return 0;
    }
    stamp->volume = info.dwVolumeSerialNumber;
    stamp->indexHigh = info.nFileIndexHigh;
    stamp->indexLow = info.nFileIndexLow;
    stamp->sizeHigh = info.nFileSizeHigh;
    stamp->sizeLow = info.nFileSizeLow;
    stamp->written = times.LastWriteTime;
    stamp->changed = times.ChangeTime;
    /* Every write, and every change of the times, sets the change time. */
    *lastChangeMs = times.ChangeTime.QuadPart / 10000;
    return 1;
#else
    struct stat info;
    if (stat(path, &info) != 0 || !(folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))) {
        return 0;
    }
    stamp->device = info.st_dev;
    stamp->inode = info.st_ino;
    stamp->size = info.st_size;
    stamp->modified = info.st_mtim;
    stamp->changed = info.st_ctim;
    /* Every write, and every change of the times, sets the change time. */
    *lastChangeMs = (int64_t)info.st_ctim.tv_sec * 1000 + info.st_ctim.tv_nsec / 1000000;
    return 1;
#endif
}

static int
SameStamp(const SettingsStamp *a, const SettingsStamp *b)
{
#ifdef _WIN32
    return a->volume == b->volume && a->indexHigh == b->indexHigh && a->indexLow == b->indexLow &&
           a->sizeHigh == b->sizeHigh && a->sizeLow == b->sizeLow &&
           a->written.QuadPart == b->written.QuadPart && a->changed.QuadPart == b->changed.QuadPart;
#else
    return a->device == b->device && a->inode == b->inode && a->size == b->size &&
           a->modified.tv_sec == b->modified.tv_sec && a->modified.tv_nsec == b->modified.tv_nsec &&
           a->changed.tv_sec == b->changed.tv_sec && a->changed.tv_nsec == b->changed.tv_nsec;
#endif
}

/* ---- A settings file that is not there ----
 *
 * Most hosts have no settings file, and under Wine a look for a missing
 * file costs a scan of its folder. The nearest folder of the path that
 * exists is kept with its stamp instead: the file can appear only through
 * an entry made in that folder (the file itself, or the first missing
 * folder on its way), which changes the folder's times. The same margin as
 * for a kept copy applies: a folder changed within it is not trusted. A
 * relative path, whose folders follow the current folder, is not kept. */

struct SettingsAbsence {
    int valid;
    char path[PATH_SIZE * 4];
    char folder[PATH_SIZE * 4];
    SettingsStamp stamp;
};

static SettingsAbsence settingsAbsence;

static int
IsSeparator(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

/* A path that names the same place whatever the current folder and drive:
 * natively from the root, on Windows from a drive's root or a share. */
static int
IsAbsolute(const char *path)
{
#ifdef _WIN32
    return (path[0] != '\0' && path[1] == ':' && IsSeparator(path[2])) ||
           (IsSeparator(path[0]) && IsSeparator(path[1]));
#else
    return IsSeparator(path[0]);
#endif
}

/* Cuts path to its folder: 0 when it has none left (a relative name, or
 * a root already). */
static int
CutToFolder(char *path)
{
    size_t length = strlen(path);
    size_t cut;
    while (length > 0 && !IsSeparator(path[length - 1])) {
        length--;
    }
    if (length == 0) {
        return 0;
    }
    cut = length - 1;
    while (cut > 0 && IsSeparator(path[cut - 1])) {
        cut--;
    }
#ifdef _WIN32
    if (cut == 2 && path[1] == ':') {
        /* C:\ itself, not the drive's current folder. */
        if (path[3] == '\0') {
            return 0;
        }
        path[3] = '\0';
        return 1;
    }
#endif
    if (cut == 0) {
        /* The root. */
        if (path[1] == '\0') {
            return 0;
        }
        path[1] = '\0';
        return 1;
    }
    path[cut] = '\0';
    return 1;
}

/* Whether the file at path was missing when last looked for and its
 * nearest folder is unchanged since. */
static int
StillMissing(const char *path)
{
    char folder[PATH_SIZE * 4];
    SettingsStamp kept;
    SettingsStamp now;
    int64_t lastChangeMs = 0;
    int known = 0;
    LOCK_SETTINGS();
    if (settingsAbsence.valid && strcmp(settingsAbsence.path, path) == 0) {
        memcpy(folder, settingsAbsence.folder, sizeof folder);
        kept = settingsAbsence.stamp;
        known = 1;
    }
    UNLOCK_SETTINGS();
    return known && StampPath(folder, 1, &now, &lastChangeMs) && SameStamp(&kept, &now);
}

/* After a look that found no file at path: keeps its nearest existing
 * folder when that has been still since before readAtMs by the margin. */
static void
RememberMissing(const char *path, int64_t readAtMs)
{
    char folder[PATH_SIZE * 4];
    SettingsStamp stamp;
    int64_t lastChangeMs = 0;
    int found = 0;
    if (strlen(path) >= sizeof folder || !IsAbsolute(path)) {
        return;
    }
    memcpy(folder, path, strlen(path) + 1);
    while (!found && CutToFolder(folder)) {
        found = StampPath(folder, 1, &stamp, &lastChangeMs);
    }
    if (!found || lastChangeMs + SETTINGS_TRUST_MARGIN_MS >= readAtMs) {
        return;
    }
    LOCK_SETTINGS();
    settingsAbsence.valid = 1;
    memcpy(settingsAbsence.path, path, strlen(path) + 1);
    memcpy(settingsAbsence.folder, folder, sizeof folder);
    settingsAbsence.stamp = stamp;
    UNLOCK_SETTINGS();
}

/* Reads the whole file into a new buffer; 0 when it cannot be read or is
 * larger than limit (the caller then reads it line by line). */
static int
ReadWholeFile(FILE *file, size_t limit, char **text, size_t *length)
{
    size_t capacity = 4096;
    size_t used = 0;
    size_t got;
    char *buffer = (char *)malloc(capacity);
    char *grown;
    while (buffer != NULL) {
        got = fread(buffer + used, 1, capacity - used, file);
        used += got;
        if (used < capacity) {
            if (ferror(file)) {
                break;
            }
            *text = buffer;
            *length = used;
            return 1;
        }
        if (capacity >= limit) {
            break;
        }
        capacity *= 2;
        grown = (char *)realloc(buffer, capacity);
        if (grown == NULL) {
            break;
        }
        buffer = grown;
    }
    free(buffer);
    return 0;
}

extern "C" int TVDEBUGHELP_CALL
TorvexIniReadValueAsInt(const char *section, const char *key, int defaultValue)
{
    char path[PATH_SIZE * 4];
    SettingsStamp stamp;
    SettingsSource source;
    FILE *file;
    char *text = NULL;
    size_t length = 0;
    int64_t lastChangeMs = 0;
    int64_t readAtMs;
    int result = defaultValue;
    if (section == NULL || key == NULL || !SettingsPath(path, sizeof path)) {
        return defaultValue;
    }
    readAtMs = WallClockMs();
    if (StillMissing(path)) {
        return defaultValue;
    }
    if (!StampPath(path, 0, &stamp, &lastChangeMs)) {
        RememberMissing(path, readAtMs);
        return defaultValue;
    }
    memset(&source, 0, sizeof source);
    LOCK_SETTINGS();
    settingsAbsence.valid = 0;
    if (settingsCopy.valid && strcmp(settingsCopy.path, path) == 0 &&
        SameStamp(&settingsCopy.stamp, &stamp)) {
        source.text = settingsCopy.text;
        source.length = settingsCopy.length;
        result = FindValue(&source, section, key, defaultValue);
        UNLOCK_SETTINGS();
        return result;
    }
    file = OpenSettingsFile(path);
    if (file == NULL) {
        UNLOCK_SETTINGS();
        return defaultValue;
    }
    if (ReadWholeFile(file, SETTINGS_KEEP_LIMIT, &text, &length)) {
        source.text = text;
        source.length = length;
        result = FindValue(&source, section, key, defaultValue);
        free(settingsCopy.text);
        settingsCopy.text = NULL;
        settingsCopy.valid = 0;
        /* Kept only once it has been still for long enough that a later
         * change must show in its times. */
        if (lastChangeMs + SETTINGS_TRUST_MARGIN_MS < readAtMs) {
            settingsCopy.valid = 1;
            memcpy(settingsCopy.path, path, sizeof path);
            settingsCopy.stamp = stamp;
            settingsCopy.text = text;
            settingsCopy.length = length;
        } else {
            free(text);
        }
    } else {
        rewind(file);
        source.file = file;
        result = FindValue(&source, section, key, defaultValue);
    }
    fclose(file);
    UNLOCK_SETTINGS();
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
