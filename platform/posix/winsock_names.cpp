/*
 * WinSock address and name functions: inet_addr in all its forms,
 * inet_ntoa and gethostbyname (IPv4), with per-thread results as WinSock
 * gives them.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

/* This source speaks WinSock: the public names and constants are WinSock's. */
#define W32POSIX_WINSOCK_NAMES 1

#include "winsock_internal.h"

#include <netdb.h>
#include <stdio.h>
#include <unistd.h>

namespace {

using namespace w32;
using namespace w32::sockets;

// The longest host name accepted, without its terminator: the buffers sized from it add one byte.
const int max_hostname = 255;
// Distinct addresses kept per lookup; further ones are dropped.
const int max_host_addresses = 16;

/* ---- inet_addr ---- */

bool
is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* One part: hexadecimal after 0x, octal after a leading 0, else decimal.
 * Moves *text past it; false when it is empty, malformed or above 32 bits. */
bool
parse_part(const char **text, uint32_t *value)
{
    // Work on a copy, so that *text moves only when the whole part is valid.
    const char *p = *text;
    unsigned base = 10;
    uint64_t total = 0;
    int digits = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // The leading 0 is not skipped but counts as a digit, so "0" alone is a valid zero, while
        // "0x" alone has no digits and fails.
        base = 8;
    }
    for (;; p++, digits++) {
        unsigned digit;
        char c = *p;
        if (c >= '0' && c <= '9') {
            digit = (unsigned)(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = (unsigned)(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = (unsigned)(c - 'A' + 10);
        } else {
            break;
        }
        // Only octal gets here with too large a digit: "08" is refused rather than cut short at
        // the 8.
        if (digit >= base) {
            return false;
        }
        total = total * base + digit;
        // Checked after each digit, so total stays within 32 bits before the next multiplication
        // and the 64-bit sum cannot wrap.
        if (total > 0xFFFFFFFFu) {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    *value = (uint32_t)total;
    *text = p;
    return true;
}

/* ---- gethostbyname ---- */

struct host_storage {
    struct hostent host;
    char name[max_hostname + 1];
    char *aliases[1];
    // One slot more than the addresses, so a full list still ends in a null pointer.
    char *address_list[max_host_addresses + 1];
    /* Each address padded to eight bytes: reading one as a u_long is safe. */
    uint64_t addresses[max_host_addresses];
};

// Each thread has one result, which its next successful lookup overwrites. Callers get pointers
// into it and must not free them.
thread_local host_storage host_result;
thread_local char ntoa_buffer[16];

int
wsa_error_from_gai(int err)
{
    switch (err) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_MEMORY:
        return WSAENOBUFS;
    default:
        return WSANO_RECOVERY;
    }
}

} // namespace

using namespace w32;
using namespace w32::sockets;

/* ---- Names ---- */

u_long WSAAPI
w32_inet_addr(const char *cp)
{
    uint32_t parts[4];
    int count = 0;
    uint32_t address;
    const char *p = cp;

    if (cp == nullptr) {
        return INADDR_NONE;
    }
    if (strcmp(cp, " ") == 0) {
        /* WinSock's one exception: a single space is INADDR_ANY. */
        return INADDR_ANY;
    }
    for (;;) {
        if (!parse_part(&p, &parts[count])) {
            return INADDR_NONE;
        }
        count++;
        if (*p != '.') {
            break;
        }
        // Refuses a fifth part before it could be stored past parts[3]. A trailing dot fails in
        // parse_part instead, as an empty part.
        if (count == 4) {
            return INADDR_NONE;
        }
        p++;
    }
    /* The address ends at the end of the text or at white space. */
    if (*p != '\0' && !is_space(*p)) {
        return INADDR_NONE;
    }
    // Each part but the last is one byte; the last fills all the bytes that remain, so its limit
    // depends on count.
    for (int i = 0; i < count - 1; i++) {
        if (parts[i] > 0xFFu) {
            return INADDR_NONE;
        }
    }
    switch (count) {
    case 1:
        address = parts[0];
        break;
    case 2:
        if (parts[1] > 0xFFFFFFu) {
            return INADDR_NONE;
        }
        address = parts[0] << 24 | parts[1];
        break;
    case 3:
        if (parts[2] > 0xFFFFu) {
            return INADDR_NONE;
        }
        // "10.1.258" gives 0x0A010102, the same address as 10.1.1.2.
        address = parts[0] << 24 | parts[1] << 16 | parts[2];
        break;
    default:
        if (parts[3] > 0xFFu) {
            return INADDR_NONE;
        }
        address = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
        break;
    }
    return htonl(address);
}

char *WSAAPI
w32_inet_ntoa(struct in_addr in)
{
    // s_addr is in network order, so its bytes in memory are already in dotted order on any host.
    const unsigned char *bytes = (const unsigned char *)&in.s_addr;
    snprintf(ntoa_buffer, sizeof(ntoa_buffer), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2],
             bytes[3]);
    return ntoa_buffer;
}

struct hostent *WSAAPI
w32_gethostbyname(const char *name)
{
    struct addrinfo hints = {};
    struct addrinfo *list = nullptr;
    host_storage *out = &host_result;
    char local[max_hostname + 1];
    int err, count = 0;

    if (startup_count.load() <= 0) {
        WSASetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    if (name == nullptr || name[0] == '\0') {
        /* This computer. */
        if (gethostname(local, sizeof(local)) != 0) {
            WSASetLastError(WSANO_RECOVERY);
            return nullptr;
        }
        // A truncated name may come back without a terminator.
        local[max_hostname] = '\0';
        name = local;
    }
    if (strlen(name) > (size_t)max_hostname) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    hints.ai_family = AF_INET;
    // One socket type, or getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    err = getaddrinfo(name, nullptr, &hints, &list);
    if (err != 0) {
        // EAI_SYSTEM means that the cause is in errno.
        WSASetLastError(err == EAI_SYSTEM ? wsa_error_from_errno(errno) : wsa_error_from_gai(err));
        return nullptr;
    }
    // Cleared only once the lookup has succeeded, so a failed one leaves the thread's previous
    // result intact. The zeros also end the alias and address lists.
    memset(out, 0, sizeof(*out));
    snprintf(out->name, sizeof(out->name), "%s",
             list->ai_canonname != nullptr ? list->ai_canonname : name);
    for (struct addrinfo *ai = list; ai != nullptr && count < max_host_addresses;
         ai = ai->ai_next) {
        uint32_t address = ((const struct sockaddr_in *)ai->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        // Repeated addresses are skipped, so they don't use up slots; the first occurrence keeps
        // its place in the resolver's order.
        for (int i = 0; i < count; i++) {
            seen = seen || memcmp(&out->addresses[i], &address, sizeof(address)) == 0;
        }
        if (!seen) {
            memcpy(&out->addresses[count], &address, sizeof(address));
            out->address_list[count] = (char *)&out->addresses[count];
            count++;
        }
    }
    // Name and addresses have been copied by now; nothing in the result points into the list.
    freeaddrinfo(list);
    out->host.h_name = out->name;
    out->host.h_aliases = out->aliases;
    out->host.h_addrtype = AF_INET;
    out->host.h_length = (int)sizeof(uint32_t);
    out->host.h_addr_list = out->address_list;
    if (count == 0) {
        WSASetLastError(WSANO_DATA);
        return nullptr;
    }
    WSASetLastError(0);
    return &out->host;
}
