/*
 * txipc_soak: a long run of one transport between this process, the server,
 * and many client processes with several connections each. Every message
 * carries a connection key, a sequence number, its length and a checksum;
 * the server answers each one with a message of its own, so both directions
 * are checked. Clients connect in one burst at the start and then close and
 * connect again steadily. The report gives messages per second, every loss,
 * duplicate, reordering or corruption, the errors that survivors saw, and
 * the server's handles, named objects and resident memory at start and end.
 *
 *   txipc_soak --transport=pipe|memory|socket [--clients=64] [--connections=2]
 *              [--seconds=10] [--churn=200] [--names=8]
 *
 * Exit code 0 when nothing was lost, duplicated, reordered or corrupted, no
 * unexpected error was seen and the server's holdings came back to where
 * they started; 1 otherwise; 2 for bad arguments.
 */
#include "reliability.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint32_t kSoakMagic = 0x4B414F53u; /* "SOAK" */
const uint32_t kKindData = 1;
const uint32_t kKindBye = 2; /* seq is the number of data messages sent */
/* The server's answer to a message that failed its check (counted as
 * corrupted there): the connection's exchange ends, and the client closes
 * without a goodbye. seq is the number of data messages the server sent. */
const uint32_t kKindFault = 3;
const unsigned kHeaderSize = 20;
const unsigned kOpenTimeoutMs = 10000;

struct SoakHeader {
    uint32_t magic;
    uint32_t kind;
    uint32_t seq;
    uint32_t length; /* payload bytes after the header */
    uint32_t sum;    /* FNV-1a of kind, seq, length and the payload */
};
static_assert(sizeof(SoakHeader) == kHeaderSize, "soak header");

uint32_t
fnv(const unsigned char *bytes, size_t size, uint32_t hash)
{
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

uint32_t
message_sum(const SoakHeader *header, const unsigned char *payload)
{
    uint32_t hash = fnv((const unsigned char *)&header->kind, 12, 2166136261u);
    return fnv(payload, header->length, hash);
}

/* Builds a message of total size bytes (at least the header) into buffer. */
unsigned
build_message(unsigned char *buffer, uint32_t kind, uint32_t seq, unsigned size, uint32_t *rng)
{
    SoakHeader header;
    header.magic = kSoakMagic;
    header.kind = kind;
    header.seq = seq;
    header.length = size - kHeaderSize;
    uint32_t x = *rng ^ (seq * 2654435761u);
    for (unsigned i = 0; i < header.length; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        buffer[kHeaderSize + i] = (unsigned char)x;
    }
    *rng = x;
    header.sum = message_sum(&header, buffer + kHeaderSize);
    memcpy(buffer, &header, sizeof(header));
    return size;
}

unsigned
random_size(uint32_t *rng, unsigned largest)
{
    uint32_t x = *rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *rng = x;
    return kHeaderSize + x % (largest - kHeaderSize + 1);
}

/* The checks of one direction of one connection. */
struct Tally {
    uint64_t messages = 0;
    uint64_t bytes = 0;
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t corrupted = 0;
    uint64_t connects = 0;
    std::map<std::string, uint64_t> errors; /* "where:code" -> times */

    void add(const Tally &other)
    {
        messages += other.messages;
        bytes += other.bytes;
        lost += other.lost;
        duplicated += other.duplicated;
        reordered += other.reordered;
        corrupted += other.corrupted;
        connects += other.connects;
        for (const auto &e : other.errors) {
            errors[e.first] += e.second;
        }
    }
    void error(const char *where, DWORD code)
    {
        errors[std::string(where) + ":" + std::to_string(code)]++;
    }
};

/* Checks a received message against the next expected sequence number;
 * false when it is no soak message at all. */
bool
check_message(const unsigned char *buffer, unsigned count, uint32_t *expected, Tally *tally,
              SoakHeader *out)
{
    SoakHeader header;
    if (count < kHeaderSize) {
        tally->corrupted++;
        return false;
    }
    memcpy(&header, buffer, sizeof(header));
    if (header.magic != kSoakMagic || header.length != count - kHeaderSize ||
        header.sum != message_sum(&header, buffer + kHeaderSize)) {
        tally->corrupted++;
        return false;
    }
    *out = header;
    if (header.kind != kKindData) {
        return true;
    }
    tally->messages++;
    tally->bytes += count;
    if (header.seq == *expected) {
        (*expected)++;
    } else if (header.seq > *expected) {
        tally->lost += header.seq - *expected;
        *expected = header.seq + 1;
    } else if (header.seq + 1 == *expected) {
        tally->duplicated++;
    } else {
        tally->reordered++;
    }
    return true;
}

bool
is_end_of_peer(DWORD code)
{
    return code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_BROKEN_PIPE || code == WSAECONNRESET ||
           code == WSAECONNABORTED;
}

std::string
tally_line(const Tally &t)
{
    std::ostringstream out;
    out << t.messages << " " << t.bytes << " " << t.lost << " " << t.duplicated << " "
        << t.reordered << " " << t.corrupted << " " << t.connects;
    for (const auto &e : t.errors) {
        out << " " << e.first << "=" << e.second;
    }
    return out.str();
}

bool
parse_tally(const std::string &line, Tally *t)
{
    std::istringstream in(line);
    if (!(in >> t->messages >> t->bytes >> t->lost >> t->duplicated >> t->reordered >>
          t->corrupted >> t->connects)) {
        return false;
    }
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq != std::string::npos) {
            t->errors[word.substr(0, eq)] += std::stoull(word.substr(eq + 1));
        }
    }
    return true;
}

/* ---- Client process ---- */

struct ClientPlan {
    rel::Transport transport;
    std::vector<std::string> services;
    unsigned first_key;
    unsigned connections;
    unsigned seconds;
    unsigned churn;
};

/* One connection thread: connect, exchange churn messages (0: until the
 * end), say goodbye with the count sent, check the server's count, again. */
void
client_connection(const ClientPlan &plan, unsigned key, Tally *tally)
{
    unsigned largest = rel::largest_message(plan.transport);
    std::vector<unsigned char> out(largest), in(largest);
    uint32_t rng = key * 7919u + 17u;
    uint64_t deadline = txtest::now_ms() + plan.seconds * 1000ull;
    const std::string &service = plan.services[key % plan.services.size()];

    while (txtest::now_ms() < deadline) {
        IPCHandle client = rel::open_client(plan.transport, service, kOpenTimeoutMs);
        if (client == 0) {
            tally->error("client-open", GetLastError());
            continue;
        }
        tally->connects++;
        uint32_t sent = 0, expected = 0;
        bool up = true;
        while (up && (plan.churn == 0 || sent < plan.churn) && txtest::now_ms() < deadline) {
            unsigned size =
                build_message(out.data(), kKindData, sent, random_size(&rng, largest), &rng);
            unsigned int count = 0;
            SoakHeader reply;
            if (!IPCWrite(client, out.data(), size, &count, 0) || count != size) {
                tally->error("client-write", GetLastError());
                up = false;
                break;
            }
            sent++;
            if (!IPCRead(client, in.data(), largest, &count, 0)) {
                tally->error("client-read", GetLastError());
                up = false;
                break;
            }
            if (check_message(in.data(), count, &expected, tally, &reply) &&
                reply.kind == kKindFault) {
                /* The server counted this message as corrupted. */
                up = false;
            }
        }
        if (up) {
            unsigned size = build_message(out.data(), kKindBye, sent, kHeaderSize, &rng);
            unsigned int count = 0;
            SoakHeader reply;
            if (!IPCWrite(client, out.data(), size, &count, 0)) {
                tally->error("client-bye", GetLastError());
            } else if (!IPCRead(client, in.data(), largest, &count, 0)) {
                tally->error("client-bye-read", GetLastError());
            } else if (check_message(in.data(), count, &expected, tally, &reply) &&
                       reply.kind == kKindBye && reply.seq > expected) {
                tally->lost += reply.seq - expected;
            }
        }
        IPCClose(client);
    }
}

/* args: transport, stats file, first key, connections, seconds, churn,
 * services... */
TXTEST_ROLE(soak_client)
{
    ClientPlan plan;
    if (args.size() < 7 || !rel::parse_transport(args[0], &plan.transport)) {
        return 2;
    }
    plan.first_key = (unsigned)std::stoul(args[2]);
    plan.connections = (unsigned)std::stoul(args[3]);
    plan.seconds = (unsigned)std::stoul(args[4]);
    plan.churn = (unsigned)std::stoul(args[5]);
    plan.services.assign(args.begin() + 6, args.end());
    std::vector<Tally> tallies(plan.connections);
    std::vector<std::thread> threads;
    txtest::role_ready();
    for (unsigned i = 0; i < plan.connections; i++) {
        threads.emplace_back(client_connection, std::cref(plan), plan.first_key + i, &tallies[i]);
    }
    Tally total;
    for (unsigned i = 0; i < plan.connections; i++) {
        threads[i].join();
        total.add(tallies[i]);
    }
    std::ofstream stats(args[1]);
    stats << tally_line(total) << "\n";
    return stats.good() ? 0 : 3;
}

/* ---- Server ---- */

struct Server {
    rel::Transport transport;
    std::atomic<bool> stopping{false};
    std::atomic<int> live_handlers{0};
    std::atomic<int> live_acceptors{0};
    std::vector<std::atomic<IPCHandle>> waiting; /* per acceptor: its open, not yet connected */
    std::mutex lock;                             /* guards tally and open_handles */
    Tally tally;
    std::vector<IPCHandle> open_handles; /* 0 where a handler has closed its own */
};

/* One server connection: check and answer every message until the client
 * says goodbye and closes, or until a message fails its check. */
void
server_connection(Server *server, IPCHandle handle, unsigned seed)
{
    unsigned largest = rel::largest_message(server->transport);
    std::vector<unsigned char> in(largest), out(largest);
    uint32_t rng = seed * 104729u + 3u, expected = 0, sent = 0;
    bool bye = false;
    Tally tally;
    for (;;) {
        unsigned int count = 0;
        SoakHeader header;
        if (!IPCRead(handle, in.data(), largest, &count, 0)) {
            DWORD code = GetLastError();
            if (!bye || !is_end_of_peer(code)) {
                tally.error("server-read", code);
            }
            break;
        }
        unsigned size;
        if (!check_message(in.data(), count, &expected, &tally, &header)) {
            /* Counted as corrupted. The client waits for an answer: it gets
             * the fault, and the exchange ends there. */
            bye = true;
            size = build_message(out.data(), kKindFault, sent, kHeaderSize, &rng);
        } else if (header.kind == kKindBye) {
            bye = true;
            if (header.seq > expected) {
                tally.lost += header.seq - expected;
            }
            size = build_message(out.data(), kKindBye, sent, kHeaderSize, &rng);
        } else {
            size = build_message(out.data(), kKindData, sent, random_size(&rng, largest), &rng);
            sent++;
        }
        if (!IPCWrite(handle, out.data(), size, &count, 0)) {
            tally.error("server-write", GetLastError());
            break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(server->lock);
        server->open_handles.erase(
            std::remove(server->open_handles.begin(), server->open_handles.end(), handle),
            server->open_handles.end());
        IPCClose(handle);
        server->tally.add(tally);
    }
    /* Last: the run may end and drop the server once this reaches 0. */
    server->live_handlers--;
}

/* Opens server connections on one service and hands each client to a
 * handler thread, until stopping is set and a last client wakes it. */
void
acceptor(Server *server, std::string service, unsigned id)
{
    unsigned seed = id * 100000u;
    while (!server->stopping) {
        IPCHandle handle = rel::open_server(server->transport, service);
        server->waiting[id] = handle;
        if (handle == 0) {
            /* Read before the lock: a contended std::mutex may reset the
             * thread's last error (seen under Wine). */
            DWORD code = GetLastError();
            std::lock_guard<std::mutex> guard(server->lock);
            server->tally.error("server-open", code);
            if (server->stopping) {
                break;
            }
            continue;
        }
        bool connected = IPCWaitForClientConnection(handle);
        server->waiting[id] = 0;
        if (!connected) {
            DWORD code = GetLastError();
            std::lock_guard<std::mutex> guard(server->lock);
            if (!server->stopping) {
                server->tally.error("server-wait", code);
            }
            IPCClose(handle);
            continue;
        }
        if (server->stopping) {
            IPCClose(handle);
            break;
        }
        std::lock_guard<std::mutex> guard(server->lock);
        server->tally.connects++;
        server->live_handlers++;
        server->open_handles.push_back(handle);
        /* Detached: a long run makes many thousands of connections, and
         * the end waits for live_handlers to reach 0. */
        std::thread(server_connection, server, handle, seed++).detach();
    }
    server->live_acceptors--;
}

struct Holdings {
    unsigned handles;
    unsigned objects;
    unsigned long long resident;
};

/* What the server holds: handles or descriptors, the layer's files of the
 * run's own services (pipe instances, shared-memory objects), memory. */
Holdings
holdings(rel::Transport transport, const std::vector<std::string> &services)
{
    unsigned objects = 0;
#ifndef _WIN32
    for (const auto &service : services) {
        objects += transport == rel::kPipe     ? (unsigned)txtest::pipe_entries(service).size()
                   : transport == rel::kMemory ? rel::object_files(service + ".")
                                               : 0;
    }
#else
    (void)transport;
    (void)services;
#endif
    return Holdings{rel::handle_count(), objects, rel::resident_bytes()};
}

bool
option(const char *arg, const char *name, std::string *value)
{
    size_t n = strlen(name);
    if (strncmp(arg, name, n) == 0 && arg[n] == '=') {
        *value = arg + n + 1;
        return true;
    }
    return false;
}

void
print_errors(const char *who, const Tally &t)
{
    printf("%s errors:", who);
    if (t.errors.empty()) {
        printf(" none");
    }
    for (const auto &e : t.errors) {
        printf(" %s x%" PRIu64, e.first.c_str(), e.second);
    }
    printf("\n");
}

/* One acceptor per name for shared memory (one pending registration per
 * name at a time); for pipes one listening instance per connection, since a
 * client finding every instance taken gets ERROR_PIPE_BUSY; eight on the
 * port for sockets, whose backlog holds the rest. */
unsigned
acceptor_count(rel::Transport transport, unsigned names, unsigned connections)
{
    return transport == rel::kMemory ? names : transport == rel::kPipe ? connections + 8 : 8;
}

int
run(rel::Transport transport, unsigned clients, unsigned connections, unsigned seconds,
    unsigned churn, unsigned names)
{
    Server server;
    server.transport = transport;
    std::vector<std::atomic<IPCHandle>> waiting(
        acceptor_count(transport, names, clients * connections));
    server.waiting.swap(waiting);
    std::vector<std::string> services;
    unsigned acceptors;
    if (transport == rel::kMemory) {
        /* One pending registration per name at a time: one acceptor each. */
        for (unsigned i = 0; i < names; i++) {
            services.push_back(txtest::unique_name("soak"));
        }
    } else {
        services.push_back(rel::service_for(transport, "soak"));
    }
    acceptors = acceptor_count(transport, names, clients * connections);

    /* What a first server open keeps for the process's life (the names
     * registry; a socket listener that IPCClose leaves open) is not a leak:
     * open and close one of each service before the start is measured. */
    for (const auto &service : services) {
        IPCHandle warm = rel::open_server(transport, service);
        if (warm != 0) {
            IPCClose(warm);
        }
    }
    Holdings start = holdings(transport, services);
    std::vector<std::thread> accepting;
    server.live_acceptors = (int)acceptors;
    for (unsigned i = 0; i < acceptors; i++) {
        accepting.emplace_back(acceptor, &server, services[i % services.size()], i);
    }
    txtest::TempDir dir;
    std::vector<std::unique_ptr<txtest::Peer>> peers;
    uint64_t began = txtest::now_ms();
    for (unsigned c = 0; c < clients; c++) {
        std::vector<std::string> args = {
            rel::transport_name(transport),  dir.file(("client" + std::to_string(c)).c_str()),
            std::to_string(c * connections), std::to_string(connections),
            std::to_string(seconds),         std::to_string(churn)};
        args.insert(args.end(), services.begin(), services.end());
        peers.emplace_back(new txtest::Peer("soak_client", args));
    }
    Tally clients_tally;
    unsigned failed_clients = 0;
    for (unsigned c = 0; c < clients; c++) {
        unsigned bound = seconds * 1000u + 120000u;
        int code = peers[c]->wait_exit(bound);
        Tally t;
        std::ifstream stats(dir.file(("client" + std::to_string(c)).c_str()));
        std::string line;
        if (code != 0 || !std::getline(stats, line) || !parse_tally(line, &t)) {
            failed_clients++;
            if (!peers[c]->started()) {
                printf("client %u: did not start (error %u), no figures\n", c,
                       (unsigned)peers[c]->start_error());
            } else if (peers[c]->timed_out()) {
                printf("client %u: still running after %u ms, killed, no figures\n", c,
                       txtest::scaled_ms(bound));
            } else {
                printf("client %u: exit code %d (0x%08X), no figures\n", c, code, (unsigned)code);
            }
            continue;
        }
        clients_tally.add(t);
    }
    uint64_t elapsed = txtest::now_ms() - began;
    peers.clear(); /* each holds its end of a readiness pipe */

    /* Wake each acceptor with one last client so that it sees stopping. */
    server.stopping = true;
    for (unsigned i = 0; i < acceptors; i++) {
        IPCHandle wake = rel::open_client(transport, services[i % services.size()], 2000);
        if (wake != 0) {
            IPCClose(wake);
        }
    }
    /* An acceptor that no wake reached is ended by closing its open (a
     * close ends the server's own wait). */
    if (!txtest::wait_until([&] { return server.live_acceptors == 0; }, 5000)) {
        for (auto &handle : server.waiting) {
            IPCHandle h = handle.exchange(0);
            if (h != 0) {
                IPCClose(h);
            }
        }
    }
    if (!txtest::wait_until([&] { return server.live_acceptors == 0; }, 30000)) {
        printf("server: %d acceptors still waiting after their close\n",
               server.live_acceptors.load());
        fflush(stdout);
        std::_Exit(1);
    }
    for (auto &t : accepting) {
        t.join();
    }
    bool handlers_done = txtest::wait_until([&] { return server.live_handlers == 0; }, 30000);
    if (!handlers_done) {
        std::lock_guard<std::mutex> guard(server.lock);
        printf("server: %d connections still reading after every client ended\n",
               server.live_handlers.load());
        for (IPCHandle h : server.open_handles) {
            if (h != 0) {
                IPCClose(h);
            }
        }
    }
    handlers_done = txtest::wait_until([&] { return server.live_handlers == 0; }, 30000);
    if (!handlers_done) {
        printf("server: handlers hang; giving up\n");
        fflush(stdout);
        std::_Exit(1);
    }
    Holdings end = holdings(transport, services);

    Tally &s = server.tally;
    uint64_t messages = s.messages + clients_tally.messages;
    printf("soak %s: %u clients x %u connections, %u s, churn %u\n", rel::transport_name(transport),
           clients, connections, seconds, churn);
    printf("messages: %" PRIu64 " (%.0f/s), bytes %" PRIu64 ", connects %" PRIu64 "\n", messages,
           elapsed ? messages * 1000.0 / (double)elapsed : 0.0, s.bytes + clients_tally.bytes,
           clients_tally.connects);
    printf("lost %" PRIu64 ", duplicated %" PRIu64 ", reordered %" PRIu64 ", corrupted %" PRIu64
           "\n",
           s.lost + clients_tally.lost, s.duplicated + clients_tally.duplicated,
           s.reordered + clients_tally.reordered, s.corrupted + clients_tally.corrupted);
    print_errors("server", s);
    print_errors("clients", clients_tally);
    printf("server handles %u -> %u, objects %u -> %u, resident KiB %llu -> %llu\n", start.handles,
           end.handles, start.objects, end.objects, start.resident / 1024, end.resident / 1024);

    bool clean = s.lost + clients_tally.lost + s.duplicated + clients_tally.duplicated +
                         s.reordered + clients_tally.reordered + s.corrupted +
                         clients_tally.corrupted ==
                     0 &&
                 failed_clients == 0 && clients_tally.errors.empty() && s.errors.empty() &&
                 end.handles <= start.handles && end.objects <= start.objects && messages > 0;
    printf("result: %s\n", clean ? "clean" : "FAULTS");
    return clean ? 0 : 1;
}

} // namespace

int
main(int argc, char **argv)
{
    int code = 0;
    if (txtest::run_role_if_requested(argc, argv, &code)) {
        return code;
    }
    rel::Transport transport = rel::kPipe;
    bool have_transport = false;
    unsigned clients = 64, connections = 2, seconds = 10, churn = 200, names = 8;
    bool help = false;
    for (int i = 1; i < argc; i++) {
        std::string value;
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            help = true;
            break;
        }
        if (option(argv[i], "--transport", &value)) {
            have_transport = rel::parse_transport(value, &transport);
        } else if (option(argv[i], "--clients", &value)) {
            clients = (unsigned)strtoul(value.c_str(), NULL, 10);
        } else if (option(argv[i], "--connections", &value)) {
            connections = (unsigned)strtoul(value.c_str(), NULL, 10);
        } else if (option(argv[i], "--seconds", &value)) {
            seconds = (unsigned)strtoul(value.c_str(), NULL, 10);
        } else if (option(argv[i], "--churn", &value)) {
            churn = (unsigned)strtoul(value.c_str(), NULL, 10);
        } else if (option(argv[i], "--names", &value)) {
            names = (unsigned)strtoul(value.c_str(), NULL, 10);
        } else {
            have_transport = false;
            break;
        }
    }
    if (help || !have_transport || clients == 0 || connections == 0 || names == 0 || names > 31) {
        fprintf(help ? stdout : stderr,
                "usage: %s --transport=pipe|memory|socket [--clients=64] "
                "[--connections=2] [--seconds=10] [--churn=200] [--names=8]\n"
                "\n"
                "Runs one server and the client processes against it for --seconds, each\n"
                "client with --connections connections that exchange messages of random\n"
                "sizes carrying sequence numbers and checksums both ways, reconnecting\n"
                "every --churn messages; then reports messages/s, every loss, duplicate,\n"
                "reordering or corruption, the errors seen and the server's handles and\n"
                "memory at the start and the end. Exit codes: 0 clean, 1 a fault, 2 usage.\n",
                argv[0]);
        return help ? 0 : 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    return run(transport, clients, connections, seconds, churn, names);
}
