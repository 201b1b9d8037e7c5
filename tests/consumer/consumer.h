/*
 * What the consumer tests share: an exchange of one message over a
 * transport between a server thread and a client in the calling thread,
 * through the public headers only (no Win32 or POSIX layer header).
 */
#ifndef TXIPC_CONSUMER_H
#define TXIPC_CONSUMER_H

#include <string>

namespace consumer {

/* Settings and trace file of this test alone: defaults, no trace file. */
void use_default_settings();

/* A name no other test process uses. */
std::string unique_name(const char *what);

/* A loopback TCP port that was free a moment ago (the consumer's own BSD
 * sockets find it). */
std::string free_port();

/* Opens a server of flags' transport on serverName/serviceName in a thread,
 * connects a client, sends message one way and back, closes both. Empty on
 * success, else what failed and the error's name. */
std::string exchange(const char *serverName, const std::string &serviceName, unsigned int flags,
                     const std::string &message);

} // namespace consumer

#endif
