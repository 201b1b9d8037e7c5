/*
 * What the shared-memory cases share: patterned messages, opens, reads and
 * writes of whole messages, the library's record behind a handle pinned,
 * a ring seen from inside, and a pair joined in this process. Uses the
 * library's interface and internal header, and the test fixture; the
 * transport's routines come from the copy that memory_test.cpp builds into
 * this binary.
 */
#ifndef TXIPC_TESTS_IPC_MEMORY_TEST_H
#define TXIPC_TESTS_IPC_MEMORY_TEST_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "txhook.h"
#include "txtest.h"

#include "IPCInternal.h"

namespace {

const unsigned kLargest = 16372;

inline std::vector<uint8_t>
pattern(size_t size, unsigned seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = (uint8_t)(i * 31u + seed);
    }
    return bytes;
}

inline IPCHandle
open_server(const std::string &name)
{
    return IPCOpen("", name.c_str(), IPC_SERVER, 0, 0);
}

inline IPCHandle
open_client(const std::string &name, unsigned timeout = 0)
{
    return IPCOpen("", name.c_str(), IPC_CLIENT, timeout, 0);
}

inline bool
write_bytes(IPCHandle handle, const std::vector<uint8_t> &bytes)
{
    unsigned int count = 0xFFFFFFFFu;
    int ok = IPCWrite(handle, bytes.data(), (unsigned)bytes.size(), &count, 0);
    return ok && count == bytes.size();
}

inline bool
write_text(IPCHandle handle, const std::string &text)
{
    return write_bytes(handle, std::vector<uint8_t>(text.begin(), text.end()));
}

/* Reads one message; false with the last error kept on failure. */
inline bool
read_bytes(IPCHandle handle, std::vector<uint8_t> *bytes, unsigned size = kLargest)
{
    unsigned int count = 0;
    bytes->assign(size, 0);
    if (!IPCRead(handle, bytes->data(), size, &count, 0)) {
        return false;
    }
    bytes->resize(count);
    return true;
}

inline std::string
read_text(IPCHandle handle)
{
    std::vector<uint8_t> bytes;
    if (!read_bytes(handle, &bytes)) {
        return "<error " + std::to_string(GetLastError()) + ">";
    }
    return std::string(bytes.begin(), bytes.end());
}

/* The library's record behind a handle, pinned while this lives. */
struct Pinned {
    explicit Pinned(IPCHandle handle)
        : handle_(handle), record((IPCMemConnection *)HandlePin(handle))
    {
    }
    ~Pinned()
    {
        if (record != nullptr) {
            HandleUnpin(handle_);
        }
    }
    IPCHandle handle_;
    IPCMemConnection *record;
};

/* One of a connection's rings, opened by name beside its ends. */
struct Ring {
    Ring(const std::string &instance, const char *side)
    {
        std::string name = instance + "." + side;
        code = IPCQueueOpen(&objects, name.c_str(), FALSE);
    }
    ~Ring()
    {
        IPCQueueClose(&objects);
    }
    IPCQueue *queue()
    {
        return objects.view;
    }
    IPCQueueObjects objects = {};
    DWORD code;
};

/* Both ends of one connection in this process, the server's wait done. */
struct Pair {
    explicit Pair(const char *prefix) : name(txtest::unique_name(prefix))
    {
        server = open_server(name);
        if (server == 0) {
            return;
        }
        client = open_client(name);
        if (client == 0) {
            return;
        }
        waited = IPCWaitForClientConnection(server) != 0;
    }
    ~Pair()
    {
        if (client != 0) {
            IPCClose(client);
        }
        if (server != 0) {
            IPCClose(server);
        }
    }
    bool ok() const
    {
        return server != 0 && client != 0 && waited;
    }
    std::string instance() const
    {
        return name + ".0";
    }
    std::string name;
    IPCHandle server = 0;
    IPCHandle client = 0;
    bool waited = false;
};

} // namespace

/* Tags of the pause hooks that the cases hold threads with. */
#define MEM_TAG_WRITER 41
#define MEM_TAG_WAIT 42

#endif /* TXIPC_TESTS_IPC_MEMORY_TEST_H */
