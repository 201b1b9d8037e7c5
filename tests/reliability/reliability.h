/*
 * Helpers of the reliability tests and the soak program: the three
 * transports behind one open, a peer's process stopped, resumed or killed,
 * and what a process holds (descriptors or handles, named objects, resident
 * memory), natively and under Wine.
 */
#ifndef TXIPC_RELIABILITY_H
#define TXIPC_RELIABILITY_H

#include "txtest.h"

#include "TX_IPC.h"

#include <string>

namespace rel {

enum Transport { kPipe, kMemory, kSocket };

const char *transport_name(Transport transport);
/* "pipe", "memory", "socket"; false for anything else. */
bool parse_transport(const std::string &text, Transport *transport);

/* The largest message each transport carries in one IPCWrite as these
 * tests use it (a shared-memory ring holds 16384 bytes less one header). */
unsigned largest_message(Transport transport);

/* A service for one test: a unique name, or for sockets a free port. */
std::string service_for(Transport transport, const char *prefix);

IPCHandle open_server(Transport transport, const std::string &service);
IPCHandle open_client(Transport transport, const std::string &service, unsigned timeout_ms);

/* A peer process, by its id: SIGSTOP/SIGCONT/SIGKILL natively; under Wine
 * every thread of the process suspended or resumed (SuspendThread), and
 * TerminateProcess. */
bool stop_process(unsigned long pid);
bool resume_process(unsigned long pid);

/* What this process holds: open descriptors natively, handles under Wine. */
unsigned handle_count();
/* Resident memory of this process in bytes. */
unsigned long long resident_bytes();
/* Files in the POSIX layer's object and runtime folders whose names contain
 * text (the layer keeps one file per named object and pipe instance);
 * always 0 under Wine, whose objects have no files. */
unsigned object_files(const std::string &text);
/* Files in the POSIX layer's object and runtime folders (0 under Wine). */
unsigned all_object_files();

/* Writes text on one end and reads it on the other, the read running on a
 * thread of its own: a pipe write completes only once its message has been
 * read, so one thread cannot write and then read. */
bool pass_message(IPCHandle from, IPCHandle to, const char *text);
/* One message from the client to the server and one back. */
bool ping_pong(IPCHandle client, IPCHandle server);

/* A pattern of size bytes that seed makes distinct. */
void fill_pattern(unsigned char *bytes, unsigned size, unsigned seed);
bool check_pattern(const unsigned char *bytes, unsigned size, unsigned seed);

} // namespace rel

#endif /* TXIPC_RELIABILITY_H */
