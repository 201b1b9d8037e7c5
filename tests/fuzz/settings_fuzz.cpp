/*
 * Fuzz target of the settings reader: the input is the whole settings file.
 * It is written to a private file of this process that TORVEX_INI names,
 * then the reader is asked for the keys the library reads at every open and
 * for a few odd names. Whatever the file holds, the reader must not crash,
 * overrun or hang; its answers are not checked beyond that.
 */
#include "TvDebugHelp.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define SETTINGS_KEY_SIZE 300 /* longest key taken from the input itself */

static char settingsPath[4096];
static int settingsFile = -1;

static void
RemoveSettingsFile(void)
{
    if (settingsFile >= 0) {
        close(settingsFile);
        unlink(settingsPath);
    }
}

/* Creates the private file once and points TORVEX_INI at it. */
static bool
PrepareSettingsFile(void)
{
    const char *folder = getenv("TMPDIR");

    if (settingsFile >= 0) {
        return true;
    }
    if (folder == NULL || folder[0] == '\0') {
        folder = "/tmp";
    }
    snprintf(settingsPath, sizeof settingsPath, "%s/txipc-settings-fuzz-XXXXXX", folder);
    settingsFile = mkstemp(settingsPath);
    if (settingsFile < 0) {
        perror("settings_fuzz: mkstemp");
        abort();
    }
    atexit(RemoveSettingsFile);
    setenv("TORVEX_INI", settingsPath, 1);
    return true;
}

static void
WriteSettingsFile(const uint8_t *data, size_t size)
{
    size_t done = 0;
    ssize_t wrote;

    if (ftruncate(settingsFile, 0) != 0) {
        abort();
    }
    while (done < size) {
        wrote = pwrite(settingsFile, data + done, size - done, (off_t)done);
        if (wrote <= 0) {
            abort();
        }
        done += (size_t)wrote;
    }
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const ipcKeys[] = {"HeartBeat", "PipeToSocket", "EventLogging",
                                          "SocketSendTimeout", "SocketShutdownTimeout"};
    static const char *const oddNames[][2] = {
        {"IPC", ""},          {"", "HeartBeat"},      {"", ""},
        {"ipc", "heartbeat"}, {" IPC ", "HeartBeat"}, {"IPC", "Heart Beat"},
        {"[IPC]", "x"},       {"IPC", "=;#"},         {"\xEF\xBB\xBF", "\xff"},
    };
    char longName[2048];
    char key[SETTINGS_KEY_SIZE + 1];
    size_t keyLength = 0;
    volatile unsigned sink = 0; /* unsigned: adding the answers may wrap */
    size_t i;

    PrepareSettingsFile();
    WriteSettingsFile(data, size);

    for (i = 0; i < sizeof ipcKeys / sizeof ipcKeys[0]; i++) {
        sink += (unsigned)TorvexIniReadValueAsInt("IPC", ipcKeys[i], -7);
    }
    for (i = 0; i < sizeof oddNames / sizeof oddNames[0]; i++) {
        sink += (unsigned)TorvexIniReadValueAsInt(oddNames[i][0], oddNames[i][1], 3);
    }
    memset(longName, 'K', sizeof longName - 1);
    longName[sizeof longName - 1] = '\0';
    sink += (unsigned)TorvexIniReadValueAsInt("IPC", longName, 0);
    sink += (unsigned)TorvexIniReadValueAsInt(longName, "HeartBeat", 0);
    sink += (unsigned)TorvexIniReadValueAsInt(NULL, "HeartBeat", 0);
    sink += (unsigned)TorvexIniReadValueAsInt("IPC", NULL, 0);

    /* A key named by the input's first line: copied and terminated, so that
     * names the file does hold are found now and then. */
    while (keyLength < size && keyLength < SETTINGS_KEY_SIZE && data[keyLength] != '\n' &&
           data[keyLength] != '\0') {
        key[keyLength] = (char)data[keyLength];
        keyLength++;
    }
    key[keyLength] = '\0';
    sink += (unsigned)TorvexIniReadValueAsInt("IPC", key, 0);
    sink += (unsigned)TorvexIniReadValueAsInt(key, key, 0);
    (void)sink;
    return 0;
}
