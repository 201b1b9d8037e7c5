/*
 * Runs a one-message echo between a server thread and a client in the calling thread, and supplies
 * the settings, names and ports such a run needs. The server reports its open through a promise,
 * so the client connects only after that open succeeded. Failures travel back as strings, an empty
 * one meaning success, and the client's result takes precedence over the server's.
 */
#include "consumer.h"

#include <TX_IPC.h>
#include <TX_IPCError.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace consumer {

namespace {

std::string
failure(const char *what)
{
    // Read before anything else, so that the code is still that of the call that just failed;
    // callers likewise build the text before closing a handle.
    unsigned int code = IPCGetLastError();
    const char *name = IPCErrorName(code);
    return std::string(what) + ": " + (name ? name : "error") + " (" + std::to_string(code) + ")";
}

bool
client_failed(const std::string &result)
{
    // Searching backwards from position 0 can match only at the start, so "server open: ..." or
    // "client read: ..." gives false.
    return result.rfind("client open", 0) == 0;
}

} // namespace

void
use_default_settings()
{
    setenv("TORVEX_INI", "", 1);
    setenv("TORVEX_LOG_DIR", "", 1);
}

std::string
unique_name(const char *what)
{
    static int count;
    // The process id separates concurrent processes and the counter separates calls within one:
    // "pipe" in process 4242 gives "consumer-pipe-4242-0" if called first.
    return std::string("consumer-") + what + "-" + std::to_string(getpid()) + "-" +
           std::to_string(count++);
}

std::string
free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a port; getsockname then reads back which one.
    address.sin_port = 0;
    if (fd < 0 || bind(fd, (sockaddr *)&address, sizeof(address)) != 0 ||
        getsockname(fd, (sockaddr *)&address, &length) != 0) {
        std::perror("free_port");
        std::abort();
    }
    close(fd);
    return std::to_string(ntohs(address.sin_port));
}

std::string
exchange(const char *serverName, const std::string &serviceName, unsigned int flags,
         const std::string &message)
{
    std::promise<std::string> opened;
    std::future<std::string> serverOpened = opened.get_future();
    std::string serverResult;
    std::thread server([&] {
        IPCHandle handle = IPCOpen(serverName, serviceName.c_str(), IPC_SERVER | flags, 0, 0);
        if (handle == 0) {
            opened.set_value(failure("server open"));
            return;
        }
        opened.set_value("");
        char buffer[256];
        unsigned int count = 0;
        if (!IPCWaitForClientConnection(handle)) {
            serverResult = failure("wait for the client");
        } else if (!IPCRead(handle, buffer, sizeof(buffer), &count, 0)) {
            serverResult = failure("server read");
        } else if (!IPCWrite(handle, buffer, count, &count, 0)) {
            // This last read is expected to fail: it returns once the client has closed, so
            // success here is the error.
            serverResult = failure("server write");
        } else if (IPCRead(handle, buffer, sizeof(buffer), &count, 0)) {
            serverResult = "the server read a message after the client closed";
        }
        IPCServerClose(handle);
    });
    std::string result;
    if (serverOpened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        result = "the server open did not return";
        server.detach();
        return result;
    }
    result = serverOpened.get();
    if (result.empty()) {
        IPCHandle client = IPCOpen(serverName, serviceName.c_str(), IPC_CLIENT | flags, 10000, 0);
        char answer[256];
        unsigned int count = 0;
        if (client == 0) {
            result = failure("client open");
        } else if (!IPCWrite(client, message.data(), (unsigned int)message.size(), &count, 0)) {
            result = failure("client write");
        } else if (!IPCRead(client, answer, sizeof(answer), &count, 0)) {
            result = failure("client read");
        } else if (std::string(answer, count) != message) {
            result = "the answer differs: " + std::string(answer, count);
        }
        // Must come before the join, because the server thread's final read waits for this close.
        IPCClose(client);
    }
    if (client_failed(result)) {
        /* The server thread may wait for a client that never comes: end
         * the process, so that the test ends, with the reason on record. */
        std::fprintf(stderr, "%s\n", result.c_str());
        std::fflush(stderr);
        _exit(1);
    }
    server.join();
    // The join above makes serverResult safe to read here.
    return result.empty() ? serverResult : result;
}

} // namespace consumer
