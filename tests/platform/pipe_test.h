/*
 * What the named-pipe tests share: the modes and sizes of a test server,
 * pipe paths, servers and clients, an OVERLAPPED with its own event,
 * blocking-style reads and writes over overlapped handles, a joined pair
 * in this process (with default or given buffer sizes), and a role's
 * unbuffered server with its client joined. Uses only the Win32 subset and
 * the test fixture (txtest.h, txhook.h).
 */
#ifndef TXIPC_TESTS_PLATFORM_PIPE_TEST_H
#define TXIPC_TESTS_PLATFORM_PIPE_TEST_H

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "txhook.h"
#include "txtest.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

/* The layer's live-object count, for leak checks. */
extern "C" int32_t w32posix_object_count(void);
#endif

namespace {

const DWORD server_open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH;
const DWORD server_pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
const DWORD default_timeout_ms = 1000;
const unsigned hang_ms = 10000;
/* Room for a few messages, so that one thread may write and then read. With
 * no room at all Windows completes a write only once the peer reads it. */
const DWORD test_buffer_size = 65536;

inline std::string
pipe_path(const std::string &name, const char *server = ".")
{
    return std::string("\\\\") + server + "\\pipe\\" + name;
}

inline std::string
fresh_path()
{
    return pipe_path(txtest::unique_name("txpipe"));
}

inline HANDLE
create_server(const std::string &path, DWORD open_mode = server_open_mode,
              DWORD buffer_size = test_buffer_size)
{
    return CreateNamedPipeA(path.c_str(), open_mode, server_pipe_mode, PIPE_UNLIMITED_INSTANCES,
                            buffer_size, buffer_size, default_timeout_ms, NULL);
}

inline HANDLE
open_client(const std::string &path, DWORD flags = FILE_FLAG_OVERLAPPED)
{
    HANDLE client =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    NULL, OPEN_EXISTING, flags, NULL);
    if (client != INVALID_HANDLE_VALUE) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(client, &mode, NULL, NULL);
    }
    return client;
}

/* An OVERLAPPED with its own manual-reset event. */
struct Overlapped {
    OVERLAPPED ov;
    Overlapped()
    {
        memset(&ov, 0, sizeof(ov));
        ov.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    }
    ~Overlapped()
    {
        CloseHandle(ov.hEvent);
    }
    Overlapped(const Overlapped &) = delete;
    Overlapped &operator=(const Overlapped &) = delete;
};

/* Blocking-style helpers over overlapped handles, as the library uses them. */
inline BOOL
write_message(HANDLE pipe, const void *data, DWORD size, DWORD *written)
{
    Overlapped o;
    BOOL ok = WriteFile(pipe, data, size, written, &o.ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(pipe, &o.ov, written, TRUE);
    }
    return ok;
}

inline BOOL
write_text(HANDLE pipe, const std::string &text)
{
    DWORD written = 0;
    return write_message(pipe, text.data(), (DWORD)text.size(), &written);
}

inline BOOL
read_message(HANDLE pipe, void *buffer, DWORD size, DWORD *count)
{
    Overlapped o;
    BOOL ok = ReadFile(pipe, buffer, size, count, &o.ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(pipe, &o.ov, count, TRUE);
    } else if (!ok && GetLastError() == ERROR_MORE_DATA) {
        GetOverlappedResult(pipe, &o.ov, count, FALSE);
        SetLastError(ERROR_MORE_DATA);
    }
    return ok;
}

inline std::string
read_text(HANDLE pipe, DWORD size = 256)
{
    std::vector<char> buffer(size + 1);
    DWORD count = 0;
    if (!read_message(pipe, buffer.data(), size, &count)) {
        return "<" + txtest::win_error_name(GetLastError()) + ">";
    }
    return std::string(buffer.data(), count);
}

/* A joined pair in this process: the server instance and a client. */
struct Pair {
    std::string path = fresh_path();
    HANDLE server = create_server(path);
    HANDLE client = INVALID_HANDLE_VALUE;
    Pair()
    {
        if (server != INVALID_HANDLE_VALUE) {
            client = open_client(path);
        }
        if (client != INVALID_HANDLE_VALUE) {
            Overlapped o;
            ConnectNamedPipe(server, &o.ov);
        }
    }
    ~Pair()
    {
        close_client();
        close_server();
    }
    bool ok() const
    {
        return server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE;
    }
    void close_client()
    {
        if (client != INVALID_HANDLE_VALUE) {
            CloseHandle(client);
            client = INVALID_HANDLE_VALUE;
        }
    }
    void close_server()
    {
        if (server != INVALID_HANDLE_VALUE) {
            CloseHandle(server);
            server = INVALID_HANDLE_VALUE;
        }
    }
};

/* A joined pair whose server was created with the given buffer sizes. */
struct QuotaPair {
    std::string path = fresh_path();
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
    QuotaPair(DWORD out_size, DWORD in_size)
    {
        server =
            CreateNamedPipeA(path.c_str(), server_open_mode, server_pipe_mode,
                             PIPE_UNLIMITED_INSTANCES, out_size, in_size, default_timeout_ms, NULL);
        if (server != INVALID_HANDLE_VALUE) {
            client = open_client(path);
        }
        if (client != INVALID_HANDLE_VALUE) {
            Overlapped o;
            ConnectNamedPipe(server, &o.ov);
        }
    }
    ~QuotaPair()
    {
        for (HANDLE h : {client, server}) {
            if (h != INVALID_HANDLE_VALUE) {
                CancelIoEx(h, NULL);
                CloseHandle(h);
            }
        }
    }
    bool ok() const
    {
        return server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE;
    }
};

/* Starts an overlapped write: true when it completed at once. */
inline bool
write_completes_at_once(HANDLE pipe, const std::vector<char> &data, Overlapped &o)
{
    DWORD written = 0;
    if (WriteFile(pipe, data.data(), (DWORD)data.size(), &written, &o.ov)) {
        return true;
    }
    EXPECT_WIN_CODE(GetLastError(), ERROR_IO_PENDING);
    return false;
}

/* Inside a role: an unbuffered instance of pipe name, announced ready, with
 * its client joined. 0, or the role's exit code for what failed (10: the
 * instance, 11: no client came). */
inline int
serve_one_client(const std::string &name, HANDLE *server)
{
    *server = CreateNamedPipeA(pipe_path(name).c_str(), server_open_mode, server_pipe_mode,
                               PIPE_UNLIMITED_INSTANCES, 0, 0, default_timeout_ms, NULL);
    if (*server == INVALID_HANDLE_VALUE) {
        return 10;
    }
    Overlapped connect;
    BOOL joined = ConnectNamedPipe(*server, &connect.ov);
    txtest::role_ready();
    if (!joined && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(connect.ov.hEvent, txtest::scaled_ms(30000)) != WAIT_OBJECT_0) {
        return 11;
    }
    return 0;
}

} // namespace

#endif /* TXIPC_TESTS_PLATFORM_PIPE_TEST_H */
