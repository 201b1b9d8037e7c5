/*
 * Trace log: the process-wide trace state ("ipc.log" stream, source name,
 * level), the unlocked steps that work on it, and the seven exported
 * functions, each of which holds the trace lock for its whole run.
 */
#include "IPCInternal.h"

#include <mutex>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#define IPC_TRACE_SOURCE_SIZE 260    /* at most 259 characters and the terminator */
#define IPC_TRACE_MESSAGE_SIZE 1024  /* a longer message is cut to 1023 characters */
#define IPC_TRACE_DATE_TIME_SIZE 200 /* what GetDateTimeString is given */
#define IPC_TRACE_FILE_NAME "ipc.log"
#define IPC_TRACE_DEFAULT_SOURCE "IPC"
#define IPC_TRACE_LIBRARY_SOURCE "ipc.dll"
#define IPC_TRACE_EVENT_LEVEL 0 /* event type of the level announcement */
#ifndef _WIN32
#define IPC_TRACE_FILE_MODE 0600 /* a new trace file is the user's alone */
#endif

std::atomic<int32_t> ipcTraceLevel{0};

/* One lock over the stream and the source name, so that a line carries the
 * name its own open call set, an entry and its data stay together, and a
 * close never meets a write in progress. */
static std::mutex ipcTraceLock;
static FILE *ipcTraceFile;                         /* the open "ipc.log", or null */
static char ipcTraceSource[IPC_TRACE_SOURCE_SIZE]; /* the name every line carries */

#ifndef _WIN32
/* Opens path for appending, safely: never through a symbolic link (the last
 * component), never blocking (a FIFO or device named "ipc.log" is not
 * waited on), and only a regular file of this user with no other name. A
 * file of ours that others may write (left so by someone, or created by an
 * old version with a loose umask) is made owner-only, as a new one is: at
 * level 3 it receives message bytes. -1 when the path is refused. */
static int
IPCTraceOpenSafely(const char *path)
{
    struct stat info;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  IPC_TRACE_FILE_MODE);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        info.st_nlink != 1) {
        close(fd);
        return -1;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && fchmod(fd, info.st_mode & S_IRWXU) != 0) {
        close(fd);
        return -1;
    }
    /* Writes to a regular file do not block; the flag only kept the open
     * from waiting. */
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
#endif

/* Opens folder + separator + "ipc.log" for appending; null when the path
 * does not fit MAX_PATH or the file cannot be opened. */
static FILE *
IPCTraceOpenFile(const char *folder)
{
    char path[MAX_PATH];
    int written =
        snprintf(path, sizeof path, "%s%s%s", folder, IPC_PATH_SEPARATOR, IPC_TRACE_FILE_NAME);
    FILE *file = NULL;
    if (written <= 0 || (size_t)written >= sizeof path) {
        return NULL; /* a cut path would name another file */
    }
#ifdef _WIN32
    file = fopen(path, "ab");
#else
    {
        int fd = IPCTraceOpenSafely(path);
        if (fd < 0) {
            return NULL;
        }
        file = fdopen(fd, "ab");
        if (file == NULL) {
            close(fd);
        }
    }
#endif
    return file;
}

/* The open step under the lock: replaces the source name (a longer one is
 * cut to 259 characters) and opens the file if need be. */
static int
IPCTraceOpenLocked(const char *sourceName)
{
    char folder[MAX_PATH];
    size_t length = 0;
    if (sourceName != NULL) {
        while (length < IPC_TRACE_SOURCE_SIZE - 1 && sourceName[length] != '\0') {
            length++;
        }
        memcpy(ipcTraceSource, sourceName, length);
    }
    ipcTraceSource[length] = '\0';
    if (ipcTraceFile == NULL) {
        folder[0] = '\0';
        if (GetTorvexLogFolder(folder, MAX_PATH) > 0) {
            folder[MAX_PATH - 1] = '\0';
            ipcTraceFile = IPCTraceOpenFile(folder);
        }
    }
    return ipcTraceFile != NULL;
}

/* The report step under the lock: one entry, then the data when there is
 * any. The stream is not flushed; entries reach the file with the stream's
 * buffer, at the latest at the close. */
static int
IPCTraceReportLocked(const char *message, const void *data, uint32_t length)
{
    char dateTime[IPC_TRACE_DATE_TIME_SIZE];
    if (ipcTraceFile == NULL) {
        return 0;
    }
    dateTime[0] = '\0';
    GetDateTimeString(dateTime, 0);
    dateTime[IPC_TRACE_DATE_TIME_SIZE - 1] = '\0';
    fprintf(ipcTraceFile, "\r\n%s %s: %s", dateTime, ipcTraceSource,
            message != NULL ? message : "");
    if (length != 0 && data != NULL) {
        fwrite("\r\n", 1, 2, ipcTraceFile);
        fwrite(data, 1, length, ipcTraceFile);
    }
    return 1;
}

/* Formats into a message buffer, cut at IPC_TRACE_MESSAGE_SIZE - 1. */
static void
IPCTraceFormat(char *message, const char *format, va_list values)
{
    message[0] = '\0';
    if (format != NULL) {
        vsnprintf(message, IPC_TRACE_MESSAGE_SIZE, format, values);
    }
    message[IPC_TRACE_MESSAGE_SIZE - 1] = '\0';
}

int TX_IPC_CALL
IPCOpenEventLog(const char *unused, const char *sourceName)
{
    int result;
    (void)unused;
    ipcTraceLock.lock();
    result = IPCTraceOpenLocked(sourceName);
    ipcTraceLock.unlock();
    return result;
}

int TX_IPC_CALL
IPCReportEvent(int eventType, const char *message)
{
    int result;
    (void)eventType;
    ipcTraceLock.lock();
    result = IPCTraceReportLocked(message, NULL, 0);
    ipcTraceLock.unlock();
    return result;
}

int TX_IPC_CALL
IPCReportEventEx(int eventType, const char *message, const void *data, unsigned int length)
{
    int result;
    (void)eventType;
    ipcTraceLock.lock();
    result = IPCTraceReportLocked(message, data, length);
    ipcTraceLock.unlock();
    return result;
}

int TX_IPC_CALL
IPCCloseEventLog(void)
{
    int result = 0;
    ipcTraceLock.lock();
    if (ipcTraceFile != NULL) {
        result = fclose(ipcTraceFile);
        ipcTraceFile = NULL;
    }
    ipcTraceLock.unlock();
    return result;
}

void
IPCTraceCloseAtProcessExit(void)
{
    /* Waiting could last for ever: the holder may be a thread that no longer
     * runs. Left open, the file goes with the process, less what its holder
     * had not written out. */
    if (!ipcTraceLock.try_lock()) {
        return;
    }
    if (ipcTraceFile != NULL) {
        fclose(ipcTraceFile);
        ipcTraceFile = NULL;
    }
    ipcTraceLock.unlock();
}

int TX_IPC_CALL
IPCTracing(const char *unused, const char *sourceName, int eventType, const char *format, ...)
{
    char message[IPC_TRACE_MESSAGE_SIZE];
    va_list values;
    int result;
    (void)unused;
    (void)eventType;
    va_start(values, format);
    IPCTraceFormat(message, format, values);
    va_end(values);
    if (sourceName == NULL || sourceName[0] == '\0') {
        sourceName = IPC_TRACE_DEFAULT_SOURCE;
    }
    ipcTraceLock.lock();
    IPCTraceOpenLocked(sourceName);
    result = IPCTraceReportLocked(message, NULL, 0);
    ipcTraceLock.unlock();
    return result;
}

int TX_IPC_CALL
IPCTracingEx(const char *unused, const char *sourceName, int eventType, const void *data,
             short length, const char *format, ...)
{
    char message[IPC_TRACE_MESSAGE_SIZE];
    va_list values;
    int result;
    /* Only the low 16 bits of a wider count arrive; read as unsigned, they
     * never name more bytes than the caller's count did. */
    uint32_t dataLength = (uint16_t)length;
    (void)unused;
    (void)eventType;
    va_start(values, format);
    IPCTraceFormat(message, format, values);
    va_end(values);
    if (sourceName == NULL) {
        sourceName = IPC_TRACE_DEFAULT_SOURCE;
    }
    ipcTraceLock.lock();
    IPCTraceOpenLocked(sourceName);
    result = IPCTraceReportLocked(message, data, dataLength);
    ipcTraceLock.unlock();
    return result;
}

void TX_IPC_CALL
IPCEventLogTracing(int level)
{
    if (level > 0) {
        IPCTracing("", IPC_TRACE_LIBRARY_SOURCE, IPC_TRACE_EVENT_LEVEL, "IPC Tracing level = %d",
                   level);
    }
    ipcTraceLevel.store(level, std::memory_order_relaxed);
}
