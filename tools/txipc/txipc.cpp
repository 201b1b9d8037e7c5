/*
 * txipc: a small host of TX_IPC that shows the library at work.
 *
 *   txipc demo                         a server and a client process talk over
 *                                      each transport and say what they did
 *   txipc server pipe|memory|socket SERVICE [ADDRESS]
 *   txipc client pipe|memory|socket SERVICE [ADDRESS] [MESSAGE...]
 *   txipc selftest                     runs the library's self-test
 *
 * The server echoes every message back in upper case until its client
 * closes. Settings and the trace file are those of the environment
 * (TORVEX_INI, TORVEX_LOG_DIR).
 */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

#include "TX_IPC.h"
#include "TX_IPCError.h"

namespace {

unsigned
last_error()
{
    return IPCGetLastError();
}

const unsigned client_timeout_ms = 10000;
const unsigned message_size = 4096;

unsigned int
transport_flag(const std::string &name)
{
    if (name == "pipe") {
        return IPC_PIPE;
    }
    if (name == "memory") {
        return IPC_MEMORY;
    }
    if (name == "socket") {
        return IPC_SOCKET;
    }
    return 0;
}

/* The server name each transport is opened with: pipes and shared memory
 * on this machine, sockets on the loopback address. */
const char *
server_name(const std::string &transport, const char *address)
{
    if (transport == "socket") {
        return address ? address : "127.0.0.1";
    }
    if (transport == "memory") {
        return "";
    }
    return nullptr;
}

int
run_server(const std::string &transport, const char *service, const char *address)
{
    unsigned int flags = transport_flag(transport);
    IPCHandle handle = IPCOpen(server_name(transport, address), service, IPC_SERVER | flags, 0, 0);
    if (handle == 0) {
        printf("[server %s] open of \"%s\" failed: error %u\n", transport.c_str(), service,
               last_error());
        return 1;
    }
    printf("[server %s] listening on \"%s\"\n", transport.c_str(), service);
    fflush(stdout);
    if (!IPCWaitForClientConnection(handle)) {
        printf("[server %s] wait for the client failed: error %u\n", transport.c_str(),
               last_error());
        IPCServerClose(handle);
        return 1;
    }
    printf("[server %s] client connected\n", transport.c_str());
    std::vector<char> buffer(message_size);
    unsigned messages = 0;
    for (;;) {
        unsigned int count = 0;
        if (!IPCRead(handle, buffer.data(), message_size, &count, 0)) {
            printf("[server %s] read ended: error %u (the client closed)\n", transport.c_str(),
                   last_error());
            break;
        }
        std::string text(buffer.data(), count);
        printf("[server %s] received \"%s\"\n", transport.c_str(), text.c_str());
        for (auto &c : text) {
            c = (char)toupper((unsigned char)c);
        }
        if (!IPCWrite(handle, text.data(), (unsigned int)text.size(), &count, 0)) {
            printf("[server %s] write failed: error %u\n", transport.c_str(), last_error());
            break;
        }
        messages++;
    }
    IPCServerClose(handle);
    printf("[server %s] closed after %u messages\n", transport.c_str(), messages);
    return messages > 0 ? 0 : 1;
}

int
run_client(const std::string &transport, const char *service, const char *address,
           const std::vector<std::string> &messages)
{
    unsigned int flags = transport_flag(transport);
    /* The retry loop of the open waits for a server that is still starting. */
    IPCHandle handle =
        IPCOpen(server_name(transport, address), service, IPC_CLIENT | flags, client_timeout_ms, 0);
    if (handle == 0) {
        printf("[client %s] open of \"%s\" failed: error %u\n", transport.c_str(), service,
               last_error());
        return 1;
    }
    printf("[client %s] connected to \"%s\"\n", transport.c_str(), service);
    std::vector<char> buffer(message_size);
    int result = 0;
    for (const auto &message : messages) {
        unsigned int count = 0;
        if (!IPCWrite(handle, message.data(), (unsigned int)message.size(), &count, 0)) {
            printf("[client %s] write failed: error %u\n", transport.c_str(), last_error());
            result = 1;
            break;
        }
        printf("[client %s] sent \"%s\" (%u bytes)\n", transport.c_str(), message.c_str(), count);
        if (!IPCRead(handle, buffer.data(), message_size, &count, 0)) {
            printf("[client %s] read failed: error %u\n", transport.c_str(), last_error());
            result = 1;
            break;
        }
        printf("[client %s] got back \"%s\"\n", transport.c_str(),
               std::string(buffer.data(), count).c_str());
    }
    IPCClose(handle);
    printf("[client %s] closed\n", transport.c_str());
    return result;
}

/* A free TCP port on the loopback address, for the socket demonstration. */
unsigned
free_port()
{
    unsigned port = 0;
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
    int length = sizeof(address);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s != INVALID_SOCKET && bind(s, (struct sockaddr *)&address, sizeof(address)) == 0 &&
        getsockname(s, (struct sockaddr *)&address, &length) == 0) {
        port = ntohs(address.sin_port);
    }
    closesocket(s);
#else
    socklen_t length = sizeof(address);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s >= 0 && bind(s, (struct sockaddr *)&address, sizeof(address)) == 0 &&
        getsockname(s, (struct sockaddr *)&address, &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (s >= 0) {
        close(s);
    }
#endif
    return port;
}

/* Starts this program with the given arguments; returns a process token. */
struct child {
#ifdef _WIN32
    HANDLE process = nullptr;
#else
    pid_t pid = -1;
#endif
};

child
start_self(const char *self, const std::vector<std::string> &args)
{
    child c;
#ifdef _WIN32
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, sizeof(path));
    std::string line = std::string("\"") + path + "\"";
    for (const auto &a : args) {
        line += " \"" + a + "\"";
    }
    STARTUPINFOA startup;
    PROCESS_INFORMATION info;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    if (CreateProcessA(NULL, text.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
        CloseHandle(info.hThread);
        c.process = info.hProcess;
    }
    (void)self;
#else
    std::vector<std::string> words = {self};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
        c.pid = -1;
    }
#endif
    return c;
}

int
wait_child(child &c)
{
#ifdef _WIN32
    DWORD code = 1;
    if (c.process == nullptr) {
        return 1;
    }
    WaitForSingleObject(c.process, INFINITE);
    GetExitCodeProcess(c.process, &code);
    CloseHandle(c.process);
    return (int)code;
#else
    int status = 0;
    if (c.pid < 0 || waitpid(c.pid, &status, 0) != c.pid) {
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
#endif
}

int
run_demo(const char *self)
{
    int failures = 0;
    const char *transports[] = {"pipe", "memory", "socket"};
    for (const char *transport : transports) {
        std::string service = std::string("txipc-demo-") + transport + "-" +
                              std::to_string(
#ifdef _WIN32
                                  (unsigned long)GetCurrentProcessId()
#else
                                  (unsigned long)getpid()
#endif
                              );
        if (std::string(transport) == "socket") {
            unsigned port = free_port();
            if (port == 0) {
                printf("demo: no free loopback port\n");
                failures++;
                continue;
            }
            service = std::to_string(port);
        }
        printf("\n--- %s transport, service \"%s\" ---\n", transport, service.c_str());
        fflush(stdout);
        child server = start_self(self, {"server", transport, service});
        child client = start_self(
            self, {"client", transport, service, "", "hello", "whole messages", "goodbye"});
        int client_code = wait_child(client);
        int server_code = wait_child(server);
        bool ok = client_code == 0 && server_code == 0;
        printf("--- %s: %s\n", transport, ok ? "ok" : "FAILED");
        failures += ok ? 0 : 1;
    }
    printf("\ndemo: %d of 3 transports failed\n", failures);
    return failures == 0 ? 0 : 1;
}

void
usage()
{
    fprintf(stderr, "usage: txipc demo | selftest | server TRANSPORT SERVICE [ADDRESS] |"
                    " client TRANSPORT SERVICE [ADDRESS] [MESSAGE...]\n");
}

} // namespace

int
main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2 && strcmp(argv[1], "demo") == 0) {
        return run_demo(argv[0]);
    }
    if (argc >= 2 && strcmp(argv[1], "selftest") == 0) {
#ifdef _WIN32
        /* Exported under the name Microsoft's compiler gives a C++ function. */
        typedef void (*self_test)(void);
        self_test run = (self_test)(void *)GetProcAddress(GetModuleHandleA("TX_IPC.dll"),
                                                          "?RunTxIPCUnitTests@@YAXXZ");
        if (run == nullptr) {
            fprintf(stderr, "txipc: TX_IPC.dll exports no self-test\n");
            return 1;
        }
        run();
#else
        RunTxIPCUnitTests();
#endif
        return 0;
    }
    if (argc >= 4 && transport_flag(argv[2]) != 0) {
        const char *address = argc >= 5 && argv[4][0] != '\0' ? argv[4] : nullptr;
        if (strcmp(argv[1], "server") == 0) {
            return run_server(argv[2], argv[3], address);
        }
        if (strcmp(argv[1], "client") == 0) {
            std::vector<std::string> messages;
            for (int i = 5; i < argc; i++) {
                messages.push_back(argv[i]);
            }
            if (messages.empty()) {
                messages.push_back("hello");
            }
            return run_client(argv[2], argv[3], address, messages);
        }
    }
    usage();
    return 2;
}
