/*
 * txipc bench: round trips, streams, CPU per message and connection set-up
 * of each transport, each beside a raw baseline measured in the same run.
 *
 * Every run is a server and a client process (this program in the roles
 * "bench-peer server" and "bench-peer client"), once through the library and
 * once raw, the order alternating from one repetition to the next. Baselines:
 * natively an AF_UNIX SOCK_SEQPACKET pair for pipes and shared memory and raw
 * TCP with a 12-byte header and TCP_NODELAY for sockets; on Windows a raw
 * named pipe in message mode with no buffer (a write waits for its reader, as
 * the library's pipes do) and the same raw TCP.
 */
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#endif
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "txipc.h"

namespace txipc {

namespace {

const unsigned frame_header_size = 12;
const uint32_t frame_magic = 0x00585654;
const uint32_t frame_data = 3;
const unsigned memory_message_limit = 16372;
const unsigned memory_name_limit = 32;
#ifdef _WIN32
const unsigned long long raw_pipe_limit = ~0ull;
#else
/* A SOCK_SEQPACKET message must fit the socket's send buffer (about 208 KiB
 * by default): larger pipe messages have no raw baseline natively. */
const unsigned long long raw_pipe_limit = 131072;
#endif
/* A peer whose partner never comes ends by itself after this long. */
const unsigned peer_limit_ms = 300000;

/* ---- The two ways of moving a message ---- */

struct link {
    bool raw = false;
    unsigned transport = 0; /* IPC_PIPE, IPC_MEMORY, IPC_SOCKET */
    IPCHandle handle = 0;
#ifdef _WIN32
    SOCKET sock = INVALID_SOCKET;
    SOCKET listener = INVALID_SOCKET;
    HANDLE pipe = INVALID_HANDLE_VALUE;
#else
    int sock = -1;
    int listener = -1;
#endif
    std::vector<unsigned char> frame; /* raw TCP: header and payload in one send */
    unsigned error = 0;
};

bool
raw_tcp(const link &l)
{
    return l.raw && l.transport == IPC_SOCKET;
}

#ifdef _WIN32
typedef int io_size;
void
close_socket(SOCKET s)
{
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
}
unsigned
socket_error()
{
    return (unsigned)WSAGetLastError();
}
#else
typedef ssize_t io_size;
typedef int SOCKET;
const int INVALID_SOCKET = -1;
void
close_socket(int s)
{
    if (s >= 0) {
        close(s);
    }
}
unsigned
socket_error()
{
    return (unsigned)errno;
}
#endif

bool
send_all(SOCKET s, const unsigned char *data, size_t size)
{
    while (size > 0) {
        io_size n = send(s, (const char *)data, (int)std::min<size_t>(size, 1u << 30), 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

bool
recv_all(SOCKET s, unsigned char *data, size_t size)
{
    while (size > 0) {
        io_size n = recv(s, (char *)data, (int)std::min<size_t>(size, 1u << 30), 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

void
set_nodelay(SOCKET s)
{
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&one, sizeof one);
}

/* The library's end of a link: a server open, or a client open that waits
 * up to 10 s for the server, on this machine. */
bool
library_open(link *l, const std::string &name, bool server)
{
    endpoint e;
    e.flag = l->transport;
    l->handle = IPCOpen(server_argument(e), name.c_str(),
                        (server ? IPC_SERVER : IPC_CLIENT) | l->transport, server ? 0 : 10000, 0);
    l->error = last_error();
    return l->handle != 0;
}

/* 127.0.0.1:port (0: any port, for a listener). */
struct sockaddr_in
loopback_address(unsigned short port)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

#ifdef _WIN32
std::string
raw_pipe_path(const std::string &name)
{
    return "\\\\.\\pipe\\" + name;
}
#else
/* The raw pipe's socket, unbound and unconnected, and the address of name
 * for it. */
int
seqpacket_socket(const std::string &name, struct sockaddr_un *a, socklen_t *length)
{
    /* The abstract namespace: nothing on disk to remove afterwards. */
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    size_t n = std::min(name.size(), sizeof a->sun_path - 2);
    memcpy(a->sun_path + 1, name.data(), n);
    *length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
    return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
}
#endif

/* Server: get ready for a client; port receives a raw TCP port. */
bool
link_listen(link *l, const std::string &name, unsigned *port)
{
    if (!l->raw) {
        return library_open(l, name, true);
    }
    if (l->transport == IPC_SOCKET) {
        struct sockaddr_in a = loopback_address(0);
        l->listener = socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
        int length = sizeof a;
#else
        socklen_t length = sizeof a;
#endif
        if (l->listener == INVALID_SOCKET || bind(l->listener, (struct sockaddr *)&a, sizeof a) ||
            listen(l->listener, 64) || getsockname(l->listener, (struct sockaddr *)&a, &length)) {
            l->error = socket_error();
            return false;
        }
        *port = ntohs(a.sin_port);
        return true;
    }
#ifdef _WIN32
    l->pipe =
        CreateNamedPipeA(raw_pipe_path(name).c_str(), PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 0, 0, NULL);
    l->error = GetLastError();
    return l->pipe != INVALID_HANDLE_VALUE;
#else
    struct sockaddr_un a;
    socklen_t length;
    l->listener = seqpacket_socket(name, &a, &length);
    if (l->listener < 0 || bind(l->listener, (struct sockaddr *)&a, length) ||
        listen(l->listener, 64)) {
        l->error = socket_error();
        return false;
    }
    return true;
#endif
}

bool
link_accept(link *l)
{
    if (!l->raw) {
        bool ok = IPCWaitForClientConnection(l->handle) != 0;
        l->error = ok ? 0 : last_error();
        return ok;
    }
#ifdef _WIN32
    if (l->transport != IPC_SOCKET) {
        bool ok = ConnectNamedPipe(l->pipe, NULL) || GetLastError() == ERROR_PIPE_CONNECTED;
        l->error = ok ? 0 : GetLastError();
        return ok;
    }
#endif
    l->sock = accept(l->listener, nullptr, nullptr);
    if (l->sock == INVALID_SOCKET) {
        l->error = socket_error();
        return false;
    }
    if (l->transport == IPC_SOCKET) {
        set_nodelay(l->sock);
    }
    return true;
}

bool
link_connect(link *l, const std::string &name)
{
    if (!l->raw) {
        return library_open(l, name, false);
    }
    if (l->transport == IPC_SOCKET) {
        struct sockaddr_in a = loopback_address((unsigned short)atoi(name.c_str()));
        l->sock = socket(AF_INET, SOCK_STREAM, 0);
        if (l->sock == INVALID_SOCKET || connect(l->sock, (struct sockaddr *)&a, sizeof a)) {
            l->error = socket_error();
            return false;
        }
        set_nodelay(l->sock);
        return true;
    }
#ifdef _WIN32
    l->pipe = CreateFileA(raw_pipe_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL,
                          OPEN_EXISTING, 0, NULL);
    if (l->pipe == INVALID_HANDLE_VALUE) {
        l->error = GetLastError();
        return false;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(l->pipe, &mode, NULL, NULL);
    return true;
#else
    struct sockaddr_un a;
    socklen_t length;
    l->sock = seqpacket_socket(name, &a, &length);
    if (l->sock < 0 || connect(l->sock, (struct sockaddr *)&a, length)) {
        l->error = socket_error();
        return false;
    }
    return true;
#endif
}

bool
link_send(link *l, const unsigned char *data, unsigned size)
{
    if (!l->raw) {
        unsigned int put = 0;
        bool ok = IPCWrite(l->handle, data, size, &put, 0) != 0;
        l->error = ok ? 0 : last_error();
        return ok;
    }
    if (raw_tcp(*l)) {
        /* One send of header and payload, as a careful framing layer does. */
        if (l->frame.size() < frame_header_size + size) {
            l->frame.resize(frame_header_size + size);
        }
        uint32_t header[3] = {size, frame_magic, frame_data};
        memcpy(l->frame.data(), header, frame_header_size);
        memcpy(l->frame.data() + frame_header_size, data, size);
        bool ok = send_all(l->sock, l->frame.data(), frame_header_size + size);
        l->error = ok ? 0 : socket_error();
        return ok;
    }
#ifdef _WIN32
    DWORD put = 0;
    bool ok = WriteFile(l->pipe, data, size, &put, NULL) && put == size;
    l->error = ok ? 0 : GetLastError();
    return ok;
#else
    bool ok = send(l->sock, data, size, MSG_NOSIGNAL) == (ssize_t)size;
    l->error = ok ? 0 : socket_error();
    return ok;
#endif
}

bool
link_recv(link *l, unsigned char *buffer, unsigned capacity, unsigned *size)
{
    if (!l->raw) {
        unsigned int got = 0;
        bool ok = IPCRead(l->handle, buffer, capacity, &got, 0) != 0;
        l->error = ok ? 0 : last_error();
        *size = got;
        return ok;
    }
    if (raw_tcp(*l)) {
        uint32_t header[3];
        bool ok = recv_all(l->sock, (unsigned char *)header, frame_header_size) &&
                  header[0] <= capacity && recv_all(l->sock, buffer, header[0]);
        l->error = ok ? 0 : socket_error();
        *size = ok ? header[0] : 0;
        return ok;
    }
#ifdef _WIN32
    DWORD got = 0;
    bool ok = ReadFile(l->pipe, buffer, capacity, &got, NULL) != 0;
    l->error = ok ? 0 : GetLastError();
    *size = got;
    return ok;
#else
    ssize_t n = recv(l->sock, buffer, capacity, 0);
    l->error = n > 0 ? 0 : socket_error();
    *size = n > 0 ? (unsigned)n : 0;
    return n > 0;
#endif
}

void
link_close(link *l, bool server)
{
    if (l->handle != 0) {
        if (server) {
            IPCServerClose(l->handle);
        } else {
            IPCClose(l->handle);
        }
        l->handle = 0;
    }
    close_socket(l->sock);
    close_socket(l->listener);
    l->sock = INVALID_SOCKET;
    l->listener = INVALID_SOCKET;
#ifdef _WIN32
    if (l->pipe != INVALID_HANDLE_VALUE) {
        if (server) {
            FlushFileBuffers(l->pipe);
            DisconnectNamedPipe(l->pipe);
        }
        CloseHandle(l->pipe);
        l->pipe = INVALID_HANDLE_VALUE;
    }
#endif
}

/* Natively a raw pipe stream acknowledges each message, since a library
 * pipe write completes only when its reader has taken the message; a
 * Windows raw pipe with no buffer already waits so. */
bool
stream_acknowledged(const link &l)
{
#ifdef _WIN32
    (void)l;
    return false;
#else
    return l.raw && l.transport == IPC_PIPE;
#endif
}

/* ---- One run's plan, as both peers get it ---- */

struct plan {
    bool raw = false;
    /* Natively, the raw pipe's round trips also acknowledge each message
     * (--raw-acks): the least a round trip costs when every write waits
     * for its reader. */
    bool acks = false;
    unsigned transport = 0;
    std::string name;
    unsigned size = 64;
    unsigned warmup = 0;
    unsigned round_trips = 0;
    unsigned stream = 0;
    int cpu = -1;
};

bool
round_trip_acknowledged(const link &l, const plan &p)
{
    return p.acks && stream_acknowledged(l);
}

/* One timed round trip of the client: the message out, its echo back. */
bool
client_round_trip(link *l, const plan &p, const std::vector<unsigned char> &message,
                  std::vector<unsigned char> *buffer)
{
    unsigned char ack = 'k';
    unsigned got = 0;
    return link_send(l, message.data(), p.size) &&
           (!round_trip_acknowledged(*l, p) || link_recv(l, &ack, 1, &got)) &&
           link_recv(l, buffer->data(), (unsigned)buffer->size(), &got) &&
           (!round_trip_acknowledged(*l, p) || link_send(l, &ack, 1));
}

unsigned
transport_flag(const std::string &name)
{
    return name == "pipe"     ? IPC_PIPE
           : name == "memory" ? IPC_MEMORY
           : name == "socket" ? IPC_SOCKET
                              : 0;
}

const char *
transport_name(unsigned flag)
{
    return flag == IPC_PIPE ? "pipe" : flag == IPC_MEMORY ? "memory" : "socket";
}

std::vector<std::string>
plan_arguments(const char *role, const plan &p)
{
    return {"bench-peer",
            role,
            p.raw ? (p.acks ? "raw-acks" : "raw") : "lib",
            transport_name(p.transport),
            p.name,
            std::to_string(p.size),
            std::to_string(p.warmup),
            std::to_string(p.round_trips),
            std::to_string(p.stream),
            std::to_string(p.cpu)};
}

void
start_sockets()
{
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

int
peer_server(const plan &p)
{
    link l;
    l.raw = p.raw;
    l.transport = p.transport;
    unsigned port = 0;
    if (!link_listen(&l, p.name, &port)) {
        fprintf(stderr, "bench server: open failed: %s\n", error_text(l.error).c_str());
        return EXIT_FAILED;
    }
    printf("ready %u\n", port);
    fflush(stdout);
    std::vector<unsigned char> buffer(p.size + 16);
    unsigned char ack = 'k';
    unsigned got = 0;
    uint64_t cpu0 = 0, cpu1 = 0, cpu2 = 0;
    bool ok = link_accept(&l);
    for (unsigned i = 0; ok && i < 1 + p.warmup + p.round_trips; i++) {
        if (i == 1 + p.warmup) {
            cpu0 = process_cpu_ns();
        }
        ok = link_recv(&l, buffer.data(), (unsigned)buffer.size(), &got) &&
             (!round_trip_acknowledged(l, p) || link_send(&l, &ack, 1)) &&
             link_send(&l, buffer.data(), got) &&
             (!round_trip_acknowledged(l, p) || link_recv(&l, &ack, 1, &got));
    }
    cpu1 = process_cpu_ns();
    for (unsigned i = 0; ok && i < p.stream; i++) {
        ok = link_recv(&l, buffer.data(), (unsigned)buffer.size(), &got) &&
             (!stream_acknowledged(l) || link_send(&l, &ack, 1));
    }
    ok = ok && link_send(&l, &ack, 1);
    cpu2 = process_cpu_ns();
    if (!ok) {
        fprintf(stderr, "bench server: %s\n", error_text(l.error).c_str());
    }
    printf("cpu %llu %llu\n", (unsigned long long)(cpu1 - cpu0), (unsigned long long)(cpu2 - cpu1));
    fflush(stdout);
    /* The client closes first; its close ends this read. */
    link_recv(&l, buffer.data(), (unsigned)buffer.size(), &got);
    link_close(&l, true);
    return ok ? EXIT_OK : EXIT_FAILED;
}

int
peer_client(const plan &p)
{
    link l;
    l.raw = p.raw;
    l.transport = p.transport;
    std::vector<unsigned char> message(p.size, 'm');
    std::vector<unsigned char> buffer(p.size + 16);
    std::vector<uint64_t> samples(p.round_trips);
    unsigned got = 0;
    uint64_t start = now_ns();
    bool ok = link_connect(&l, p.name) && client_round_trip(&l, p, message, &buffer);
    uint64_t setup = now_ns() - start;
    for (unsigned i = 0; ok && i < p.warmup; i++) {
        ok = client_round_trip(&l, p, message, &buffer);
    }
    uint64_t cpu0 = process_cpu_ns();
    for (unsigned i = 0; ok && i < p.round_trips; i++) {
        uint64_t t = now_ns();
        ok = client_round_trip(&l, p, message, &buffer);
        samples[i] = now_ns() - t;
    }
    uint64_t cpu1 = process_cpu_ns();
    uint64_t stream_start = now_ns();
    for (unsigned i = 0; ok && i < p.stream; i++) {
        ok = link_send(&l, message.data(), p.size) &&
             (!stream_acknowledged(l) || link_recv(&l, buffer.data(), 1, &got));
    }
    ok = ok && link_recv(&l, buffer.data(), (unsigned)buffer.size(), &got);
    uint64_t stream_ns = now_ns() - stream_start;
    uint64_t cpu2 = process_cpu_ns();
    if (!ok) {
        fprintf(stderr, "bench client: %s\n", error_text(l.error).c_str());
        link_close(&l, false);
        return EXIT_FAILED;
    }
    std::sort(samples.begin(), samples.end());
    uint64_t median = samples.empty() ? 0 : samples[samples.size() / 2];
    uint64_t p99 =
        samples.empty() ? 0 : samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    printf("result %llu %llu %llu %llu %llu %llu\n", (unsigned long long)setup,
           (unsigned long long)median, (unsigned long long)p99, (unsigned long long)stream_ns,
           (unsigned long long)(cpu1 - cpu0), (unsigned long long)(cpu2 - cpu1));
    fflush(stdout);
    link_close(&l, false);
    return EXIT_OK;
}

/* ---- The driver ---- */

/* What one run (all pairs of one kind) measured. */
struct figures {
    double setup_ns = 0;
    double rt_median_ns = 0;
    double rt_p99_ns = 0;
    double stream_msgs_per_s = 0;
    double stream_mb_per_s = 0;
    double cpu_rt_ns = 0;     /* per round trip, both processes */
    double cpu_stream_ns = 0; /* per stream message, both processes */
};

const int figure_count = 7;
double
figure(const figures &f, int i)
{
    const double v[figure_count] = {f.setup_ns,          f.rt_median_ns,    f.rt_p99_ns,
                                    f.stream_msgs_per_s, f.stream_mb_per_s, f.cpu_rt_ns,
                                    f.cpu_stream_ns};
    return v[i];
}
const char *const figure_names[figure_count] = {
    "set-up (open to first echo)", "round trip, median", "round trip, p99",
    "stream, messages/s",          "stream, MB/s",       "CPU per round trip",
    "CPU per stream message"};
const char *const figure_keys[figure_count] = {
    "setup_ns",      "rt_median_ns",         "rt_p99_ns", "stream_msgs_per_s", "stream_mb_per_s",
    "cpu_per_rt_ns", "cpu_per_stream_msg_ns"};
const bool figure_is_time[figure_count] = {true, true, true, false, false, true, true};

bool
run_once(const plan &base, unsigned pairs, unsigned run_id, figures *out, std::string *error)
{
    std::vector<child> servers(pairs), clients(pairs);
    std::vector<plan> plans(pairs, base);
    bool ok = true;
    for (unsigned i = 0; i < pairs && ok; i++) {
        plan &p = plans[i];
        p.name = "txipc-bench-" + std::to_string(process_id()) + "-" + std::to_string(run_id) +
                 "-" + std::to_string(i);
        if (!p.raw && p.transport == IPC_SOCKET) {
            p.name = std::to_string(free_loopback_port());
        }
        std::string line;
        ok = start_self(plan_arguments("server", p), &servers[i], true) &&
             read_line(&servers[i], &line) && line.compare(0, 6, "ready ") == 0;
        if (!ok) {
            *error = "a server peer did not get ready";
            break;
        }
        if (p.raw && p.transport == IPC_SOCKET) {
            p.name = line.substr(6);
        }
    }
    for (unsigned i = 0; i < pairs && ok; i++) {
        plan p = plans[i];
        p.cpu = base.cpu < 0 ? -1 : base.cpu + 1;
        ok = start_self(plan_arguments("client", p), &clients[i], true);
    }
    std::vector<double> medians, p99s;
    double setup = 0, stream_ns = 0, cpu_rt = 0, cpu_stream = 0;
    for (unsigned i = 0; i < pairs; i++) {
        std::string line;
        unsigned long long v[6];
        if (ok && read_line(&clients[i], &line) &&
            sscanf(line.c_str(), "result %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                   &v[4], &v[5]) == 6) {
            setup += (double)v[0];
            medians.push_back((double)v[1]);
            p99s.push_back((double)v[2]);
            stream_ns = std::max(stream_ns, (double)v[3]);
            cpu_rt += (double)v[4];
            cpu_stream += (double)v[5];
        } else if (ok) {
            ok = false;
            *error = "a client peer failed";
        }
        unsigned long long c[2];
        if (ok && read_line(&servers[i], &line) &&
            sscanf(line.c_str(), "cpu %llu %llu", &c[0], &c[1]) == 2) {
            cpu_rt += (double)c[0];
            cpu_stream += (double)c[1];
        } else if (ok) {
            ok = false;
            *error = "a server peer failed";
        }
    }
    for (unsigned i = 0; i < pairs; i++) {
        if (!ok) {
            kill_child(&clients[i]);
            kill_child(&servers[i]);
        }
        int a = wait_child(&clients[i], nullptr);
        int b = wait_child(&servers[i], nullptr);
        if (ok && (a != 0 || b != 0)) {
            ok = false;
            *error = "a peer ended with an error";
        }
    }
    if (!ok) {
        return false;
    }
    std::sort(medians.begin(), medians.end());
    out->setup_ns = setup / pairs;
    out->rt_median_ns = medians[medians.size() / 2];
    out->rt_p99_ns = *std::max_element(p99s.begin(), p99s.end());
    double messages = (double)base.stream * pairs;
    out->stream_msgs_per_s = stream_ns > 0 ? messages / (stream_ns / 1e9) : 0;
    out->stream_mb_per_s = out->stream_msgs_per_s * base.size / 1e6;
    out->cpu_rt_ns = base.round_trips ? cpu_rt / ((double)base.round_trips * pairs) : 0;
    out->cpu_stream_ns = messages > 0 ? cpu_stream / messages : 0;
    return true;
}

double
median_of(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/* The spread: the interquartile range as a share of the median. One run
 * (--quick, --reps 1) has none: spread_known says so. */
bool
spread_known(const std::vector<double> &v)
{
    return v.size() >= 2;
}

double
spread_of(std::vector<double> v)
{
    double m = median_of(v);
    if (!spread_known(v) || m == 0) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return (v[(v.size() * 3) / 4] - v[v.size() / 4]) / m;
}

/* "12.3%", or "n/a" where one run cannot give a spread. */
std::string
spread_text(const std::vector<double> &v)
{
    if (!spread_known(v)) {
        return "n/a";
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f%%", spread_of(v) * 100);
    return text;
}

/* The spread for the JSON file: a number, or null where it is not known. */
std::string
spread_json(const std::vector<double> &v)
{
    if (!spread_known(v)) {
        return "null";
    }
    char text[32];
    snprintf(text, sizeof text, "%.4f", spread_of(v));
    return text;
}

std::string
format_value(double v, bool time, int i)
{
    char text[64];
    if (time) {
        if (v >= 1e6) {
            snprintf(text, sizeof text, "%.2f ms", v / 1e6);
        } else {
            snprintf(text, sizeof text, "%.2f us", v / 1e3);
        }
    } else if (i == 3) {
        snprintf(text, sizeof text, "%.0f", v);
    } else {
        snprintf(text, sizeof text, "%.1f", v);
    }
    return text;
}

const char bench_help[] =
    "usage: txipc bench [--transports LIST] [--sizes LIST] [--pairs LIST]\n"
    "                   [--reps N] [--round-trips N] [--stream N] [--cpus A]\n"
    "                   [--json FILE] [--quick] [--raw-acks] [--set Key=Value]...\n"
    "\n"
    "Measures each transport and message size through the library and beside it\n"
    "a raw baseline in the same run, alternating the two run by run: natively an\n"
    "AF_UNIX SOCK_SEQPACKET pair for pipes and shared memory (for pipes each\n"
    "stream message acknowledged, as a pipe write completes only when read), raw\n"
    "TCP with a 12-byte header and TCP_NODELAY for sockets; on Windows a raw\n"
    "named pipe with no buffer and the same raw TCP. Every run is a server and a\n"
    "client process per pair. Figures: connection set-up (client open to first\n"
    "echo), round-trip median and 99th percentile, stream rate (messages/s and\n"
    "MB/s), CPU time (user + system of both processes) per round trip and per\n"
    "stream message; each as the median over the repetitions, with its spread\n"
    "(interquartile range / median; n/a with one repetition, as --quick runs) and\n"
    "the ratio library / raw.\n"
    "\n"
    "  --transports LIST  pipe,memory,socket (default all three)\n"
    "  --sizes LIST       bytes (default 64,4096,16372,1048576; shared memory\n"
    "                     takes at most 16372; natively pipes above 128 KiB have\n"
    "                     no raw baseline, shown as n/a)\n"
    "  --pairs LIST       concurrent pairs, e.g. 1,4,16,64 (default 1)\n"
    "  --reps N           repetitions of each run, alternating (default 21)\n"
    "  --round-trips N    timed round trips per run (default 2000, fewer for\n"
    "                     large sizes)\n"
    "  --stream N         stream messages per run (default 5000, fewer for large\n"
    "                     sizes)\n"
    "  --cpus A           pin each server to CPU A and each client to CPU A+1\n"
    "  --json FILE        write the figures as JSON to FILE\n"
    "  --quick            a short run that proves the bench works (CI): 64 B and\n"
    "                     4 KiB, one repetition, few messages; asserts no speed\n"
    "  --raw-acks         natively, the raw pipe baseline also acknowledges each\n"
    "                     round-trip message: the least a round trip costs when\n"
    "                     every write waits for its reader, as a pipe write does\n"
    "  --set Key=Value    override a setting of section [IPC] for this run\n"
    "\n"
    "Waits: every peer ends by itself within 300 s; a run whose peer fails is\n"
    "reported and the bench goes on. Progress goes to standard error on a terminal.\n"
    "\n"
    "Exit codes: 0 measured, 1 a run failed, 2 wrong usage.\n";

} // namespace

int
command_bench_peer(int argc, char **argv)
{
    /* bench-peer ROLE lib|raw TRANSPORT NAME SIZE WARMUP ROUNDTRIPS STREAM CPU */
    if (argc != 10) {
        return usage_error("bench-peer", "is internal to txipc bench");
    }
    plan p;
    std::string role = argv[1];
    p.raw = strncmp(argv[2], "raw", 3) == 0;
    p.acks = strcmp(argv[2], "raw-acks") == 0;
    p.transport = transport_flag(argv[3]);
    p.name = argv[4];
    p.size = (unsigned)strtoul(argv[5], nullptr, 10);
    p.warmup = (unsigned)strtoul(argv[6], nullptr, 10);
    p.round_trips = (unsigned)strtoul(argv[7], nullptr, 10);
    p.stream = (unsigned)strtoul(argv[8], nullptr, 10);
    p.cpu = atoi(argv[9]);
    if (p.transport == 0 || p.size == 0) {
        return usage_error("bench-peer", "is internal to txipc bench");
    }
    arm_watchdog(peer_limit_ms, "a bench peer");
    start_sockets();
    if (p.cpu >= 0 && !pin_to_cpu((unsigned)p.cpu)) {
        fprintf(stderr, "bench: cannot pin to CPU %d; running unpinned\n", p.cpu);
    }
    return role == "server" ? peer_server(p) : peer_client(p);
}

int
command_bench(int argc, char **argv)
{
    enum {
        OPT_TRANSPORTS = 2000,
        OPT_SIZES,
        OPT_PAIRS,
        OPT_REPS,
        OPT_RT,
        OPT_STREAM,
        OPT_CPUS,
        OPT_JSON,
        OPT_QUICK,
        OPT_RAW_ACKS,
        OPT_SET,
        OPT_HELP
    };
    static const struct option options[] = {
        {"transports", required_argument, nullptr, OPT_TRANSPORTS},
        {"sizes", required_argument, nullptr, OPT_SIZES},
        {"pairs", required_argument, nullptr, OPT_PAIRS},
        {"reps", required_argument, nullptr, OPT_REPS},
        {"round-trips", required_argument, nullptr, OPT_RT},
        {"stream", required_argument, nullptr, OPT_STREAM},
        {"cpus", required_argument, nullptr, OPT_CPUS},
        {"json", required_argument, nullptr, OPT_JSON},
        {"quick", no_argument, nullptr, OPT_QUICK},
        {"raw-acks", no_argument, nullptr, OPT_RAW_ACKS},
        {"set", required_argument, nullptr, OPT_SET},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<unsigned> transports = {IPC_PIPE, IPC_MEMORY, IPC_SOCKET};
    std::vector<unsigned long long> sizes = {64, 4096, 16372, 1048576};
    std::vector<unsigned long long> pairs = {1};
    unsigned long long reps = 21, round_trips = 2000, stream = 5000, cpu = 0;
    bool cpu_given = false, quick = false, sizes_given = false, reps_given = false;
    bool rt_given = false, stream_given = false, raw_acks = false;
    const char *json = nullptr;
    std::string error;
    int parsed = parse_options("bench", bench_help, argc, argv, options, [&](int id) -> int {
        switch (id) {
        case OPT_TRANSPORTS: {
            transports.clear();
            std::string all = optarg;
            size_t start = 0;
            for (;;) {
                size_t comma = all.find(',', start);
                std::string item =
                    all.substr(start, comma == std::string::npos ? comma : comma - start);
                unsigned flag = transport_flag(item);
                if (flag == 0) {
                    return usage_error("bench", "--transports takes pipe, memory, socket, not \"" +
                                                    item + "\"");
                }
                transports.push_back(flag);
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            return OPTION_TAKEN;
        }
        case OPT_SIZES:
            if (!parse_list(optarg, 16u << 20, &sizes) ||
                std::find(sizes.begin(), sizes.end(), 0ull) != sizes.end()) {
                return usage_error("bench",
                                   "--sizes takes sizes in bytes, 1 to 16777216, by commas");
            }
            sizes_given = true;
            return OPTION_TAKEN;
        case OPT_PAIRS:
            if (!parse_list(optarg, 256, &pairs) ||
                std::find(pairs.begin(), pairs.end(), 0ull) != pairs.end()) {
                return usage_error("bench", "--pairs takes counts 1 to 256, by commas");
            }
            return OPTION_TAKEN;
        case OPT_REPS:
            reps_given = true;
            return take_number("bench", optarg, 100000, true, &reps,
                               "--reps takes a count above 0");
        case OPT_RT:
            rt_given = true;
            return take_number("bench", optarg, 100000000, true, &round_trips,
                               "--round-trips takes a count above 0");
        case OPT_STREAM:
            stream_given = true;
            return take_number("bench", optarg, 100000000, true, &stream,
                               "--stream takes a count above 0");
        case OPT_CPUS:
            cpu_given = true;
            return take_number("bench", optarg, 4095, false, &cpu,
                               "--cpus takes the number of a CPU");
        case OPT_JSON:
            json = optarg;
            return OPTION_TAKEN;
        case OPT_QUICK:
            quick = true;
            return OPTION_TAKEN;
        case OPT_RAW_ACKS:
            raw_acks = true;
            return OPTION_TAKEN;
        }
        return OPTION_UNKNOWN;
    });
    if (parsed != OPTION_TAKEN) {
        return parsed;
    }
    if (optind != argc) {
        return usage_error("bench", std::string("unexpected argument \"") + argv[optind] + "\"");
    }
    if (quick) {
        sizes = sizes_given ? sizes : std::vector<unsigned long long>{64, 4096};
        reps = reps_given ? reps : 1;
        round_trips = rt_given ? round_trips : 50;
        stream = stream_given ? stream : 50;
    }
    if (!apply_setting_overrides(&error)) {
        fprintf(stderr, "txipc bench: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    start_sockets();
    bool progress = is_terminal(2);
    FILE *out_json = nullptr;
    if (json != nullptr) {
        out_json = fopen(json, "w");
        if (out_json == nullptr) {
            fprintf(stderr, "txipc bench: cannot write %s: %s\n", json, strerror(errno));
            return EXIT_FAILED;
        }
        fprintf(out_json,
                "{\n  \"platform\": \"%s\",\n  \"cpus\": %u,\n  \"pinned_to\": %d,\n"
                "  \"reps\": %llu,\n  \"raw_acks\": %s,\n  \"cases\": [",
#ifdef _WIN32
                "windows",
#else
                "native",
#endif
                std::thread::hardware_concurrency(), cpu_given ? (int)cpu : -1, reps,
                raw_acks ? "true" : "false");
    }
    printf("txipc bench: %s per case, library and raw alternating%s%s\n",
           plural(reps, "repetition", "repetitions").c_str(), cpu_given ? ", pinned" : "",
#ifdef _WIN32
           ""
#else
           raw_acks ? ", raw pipe round trips acknowledged" : ""
#endif
    );
    fflush(stdout);
    int result = EXIT_OK;
    bool first_case = true;
    unsigned run_id = 0;
    for (unsigned transport : transports) {
        for (unsigned long long size : sizes) {
            if (transport == IPC_MEMORY && size > memory_message_limit) {
                continue;
            }
            bool raw_possible = transport != IPC_PIPE || size <= raw_pipe_limit;
            for (unsigned long long pair_count : pairs) {
                if (transport == IPC_MEMORY && pair_count > memory_name_limit) {
                    /* Each pair is one service name and the registry holds
                     * 32 (fewer when others are in use). */
                    printf("\nmemory, %llu B, %llu pairs: skipped, shared memory serves at most "
                           "%u service names at once\n",
                           size, pair_count, memory_name_limit);
                    continue;
                }
                plan base;
                base.transport = transport;
                base.size = (unsigned)size;
                /* Large messages: fewer, so that a run moves at most ~256 MB. */
                unsigned long long budget = (256ull << 20) / size;
                base.round_trips = (unsigned)std::max(1ull, std::min(round_trips, budget / 2));
                base.stream = (unsigned)std::max(1ull, std::min(stream, budget));
                base.warmup = std::max(1u, base.round_trips / 10);
                base.cpu = cpu_given ? (int)cpu : -1;
                base.acks = raw_acks;
                std::vector<figures> lib, raw;
                std::string failure;
                for (unsigned long long r = 0; r < reps && failure.empty(); r++) {
                    if (progress) {
                        fprintf(stderr, "\r%s %llu B x%llu: repetition %llu of %llu   ",
                                transport_name(transport), size, pair_count, r + 1, reps);
                        fflush(stderr);
                    }
                    for (int k = 0; k < 2 && failure.empty(); k++) {
                        plan p = base;
                        p.raw = (r % 2 == 0) == (k == 1);
                        if (p.raw && !raw_possible) {
                            continue;
                        }
                        figures f;
                        if (run_once(p, (unsigned)pair_count, run_id++, &f, &failure)) {
                            (p.raw ? raw : lib).push_back(f);
                        } else {
                            failure = std::string(p.raw ? "raw: " : "library: ") + failure;
                        }
                    }
                }
                if (progress) {
                    fprintf(stderr, "\r%60s\r", "");
                }
                printf("\n%s, %llu B, %s (%s, %s per run)\n", transport_name(transport), size,
                       plural(pair_count, "pair", "pairs").c_str(),
                       plural(base.round_trips, "round trip", "round trips").c_str(),
                       plural(base.stream, "stream message", "stream messages").c_str());
                if (!failure.empty()) {
                    printf("  FAILED: %s\n", failure.c_str());
                    fflush(stdout);
                    result = EXIT_FAILED;
                    continue;
                }
                printf("  %-28s %14s %8s %14s %8s %7s\n", "", "txipc", "spread", "raw", "spread",
                       "ratio");
                if (out_json) {
                    fprintf(out_json,
                            "%s\n    {\"transport\": \"%s\", \"size\": %llu, \"pairs\": %llu, "
                            "\"round_trips\": %u, \"stream\": %u",
                            first_case ? "" : ",", transport_name(transport), size, pair_count,
                            base.round_trips, base.stream);
                    first_case = false;
                }
                for (int i = 0; i < figure_count; i++) {
                    std::vector<double> a, b;
                    for (const auto &f : lib) {
                        a.push_back(figure(f, i));
                    }
                    for (const auto &f : raw) {
                        b.push_back(figure(f, i));
                    }
                    double ma = median_of(a), mb = median_of(b);
                    double ratio = mb > 0 ? ma / mb : 0;
                    if (!raw_possible) {
                        printf("  %-28s %14s %8s %14s %8s %7s\n", figure_names[i],
                               format_value(ma, figure_is_time[i], i).c_str(),
                               spread_text(a).c_str(), "n/a", "", "n/a");
                        if (out_json) {
                            fprintf(out_json,
                                    ", \"%s\": {\"txipc\": %.1f, \"raw\": null, \"ratio\": null, "
                                    "\"txipc_spread\": %s, \"raw_spread\": null}",
                                    figure_keys[i], ma, spread_json(a).c_str());
                        }
                        continue;
                    }
                    printf("  %-28s %14s %8s %14s %8s %7.2f\n", figure_names[i],
                           format_value(ma, figure_is_time[i], i).c_str(), spread_text(a).c_str(),
                           format_value(mb, figure_is_time[i], i).c_str(), spread_text(b).c_str(),
                           ratio);
                    if (out_json) {
                        fprintf(out_json,
                                ", \"%s\": {\"txipc\": %.1f, \"raw\": %.1f, \"ratio\": %.4f, "
                                "\"txipc_spread\": %s, \"raw_spread\": %s}",
                                figure_keys[i], ma, mb, ratio, spread_json(a).c_str(),
                                spread_json(b).c_str());
                    }
                }
                if (out_json) {
                    fprintf(out_json, "}");
                }
                fflush(stdout);
            }
        }
    }
    if (out_json) {
        fprintf(out_json, "\n  ]\n}\n");
        fclose(out_json);
    }
    printf("\nratio = txipc / raw: below 1 is faster for times, above 1 faster for rates\n");
    return result;
}

} // namespace txipc
