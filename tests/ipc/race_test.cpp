/*
 * Operations racing closes, made to happen on purpose: the operation's thread
 * is held at its first system call, the connection is closed meanwhile (by
 * IPCClose, IPCServerClose, or both at once on two threads, the second one
 * held too), new unrelated connections are opened so that freed handle
 * values are handed out again, and then everyone is released. Nobody may
 * then get another connection's data, wait on another connection's object or
 * disconnect another connection, and every operation ends with an error.
 */
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "txhook.h"
#include "txtest.h"
#include "txtransport.h"
#include "TX_IPC.h"

namespace {

/* A bound on an operation that a close or a release should end at once. */
#define RACE_END_MS 5000
/* A bound on a close once everyone is released: a socket close may wait for
 * its peer's shutdown and for its users in turn, several specified waits. */
#define RACE_CLOSE_END_MS 20000
/* How long a close that does not wait for the held operation may take: a
 * close still running after this is taken to be waiting for it. */
#define RACE_CLOSE_SETTLE_MS 300
#define RACE_TAG_OPERATION 1
#define RACE_TAG_SECOND_CLOSE 2
/* Unrelated connections opened while the operation is held. */
#define RACE_OTHER_PAIRS 2

using txtest::server_name;
using txtest::service_for;
using txtest::Transport;

enum Operation { OP_READ, OP_WRITE, OP_WAIT };
enum Closer { CLOSE_IPCCLOSE, CLOSE_SERVERCLOSE, CLOSE_BOTH };

const char *const operationNames[] = {"Read", "Write", "Wait"};
const char *const closerNames[] = {"IPCClose", "IPCServerClose", "BothAtOnce"};

/* Codes that say "this connection is closed"; never a stale handle's
 * ERROR_INVALID_HANDLE, which would mean that the operation used a handle
 * that the close had closed. The socket transport gives WSAENOTSOCK itself
 * for a connection that is down and for a released listener. */
bool
is_closed_code(const Transport &t, DWORD code)
{
    if (t.flag == IPC_SOCKET && code == WSAENOTSOCK) {
        return true;
    }
    /* A pipe write that was in progress when the peer's end went: the pipe
     * is being closed. */
    if (t.flag == IPC_PIPE && code == ERROR_NO_DATA) {
        return true;
    }
    return code == ERROR_OPERATION_ABORTED || code == ERROR_PIPE_NOT_CONNECTED ||
           code == ERROR_INVALID_PARAMETER || code == ERROR_BROKEN_PIPE ||
           code == WSAECONNABORTED || code == WSAECONNRESET || code == WSAENETDOWN ||
           code == WSAESHUTDOWN;
}

using txtest::Call;

struct Pair {
    IPCHandle server = 0;
    IPCHandle client = 0;
};

IPCHandle
open_server(const Transport &t, const std::string &service)
{
    return IPCOpen(server_name(t), service.c_str(), IPC_SERVER | t.flag, 0, 0);
}

IPCHandle
open_client(const Transport &t, const std::string &service)
{
    return IPCOpen(server_name(t), service.c_str(), IPC_CLIENT | t.flag, 5000, 0);
}

/* A server and its joined client. */
Pair
open_pair(const Transport &t)
{
    Pair pair;
    std::string service = service_for(t);
    pair.server = open_server(t, service);
    EXPECT_NE(pair.server, 0u) << "server open: " << txtest::win_error_name(GetLastError());
    pair.client = open_client(t, service);
    EXPECT_NE(pair.client, 0u) << "client open: " << txtest::win_error_name(GetLastError());
    EXPECT_WIN_OK(IPCWaitForClientConnection(pair.server));
    return pair;
}

/* One message from one end to the other, both calls bounded (a pipe write
 * completes only once it is read). Empty on success, else what went wrong. */
std::string
send_one(IPCHandle from, IPCHandle to, const std::string &text)
{
    std::atomic<int> wrote{0}, read{0};
    std::atomic<DWORD> writeError{0}, readError{0};
    char buffer[256] = {};
    unsigned written = 0, count = 0;
    std::string why;
    {
        Call writer([&] {
            wrote = IPCWrite(from, text.data(), (unsigned)text.size(), &written, 0) ? 1 : -1;
            writeError = GetLastError();
        });
        Call reader([&] {
            read = IPCRead(to, buffer, sizeof(buffer), &count, 0) ? 1 : -1;
            readError = GetLastError();
        });
        if (!writer.wait(RACE_END_MS) || !reader.wait(RACE_END_MS)) {
            why = "an exchange did not end (wrote " + std::to_string(wrote.load()) + ", read " +
                  std::to_string(read.load()) + ")";
            IPCClose(from);
            IPCClose(to);
        }
    }
    if (why.empty() && (wrote != 1 || read != 1)) {
        why = "an exchange failed: write " +
              (wrote == 1 ? std::string("ok") : txtest::win_error_name(writeError.load())) +
              ", read " +
              (read == 1 ? std::string("ok") : txtest::win_error_name(readError.load()));
    }
    if (why.empty() && std::string(buffer, count) != text) {
        why = "got \"" + std::string(buffer, count) + "\" instead of \"" + text + "\"";
    }
    return why;
}

struct Case {
    const Transport *transport;
    Operation operation;
    Closer closer;
};

std::vector<Case>
all_cases()
{
    std::vector<Case> cases;
    for (const Transport &t : txtest::transports) {
        for (Operation op : {OP_READ, OP_WRITE, OP_WAIT}) {
            for (Closer closer : {CLOSE_IPCCLOSE, CLOSE_SERVERCLOSE, CLOSE_BOTH}) {
                cases.push_back({&t, op, closer});
            }
        }
    }
    return cases;
}

void
PrintTo(const Case &c, std::ostream *out)
{
    *out << c.transport->title << operationNames[c.operation] << closerNames[c.closer];
}

void
close_as(Closer closer, IPCHandle handle)
{
    if (closer == CLOSE_IPCCLOSE) {
        IPCClose(handle);
    } else {
        IPCServerClose(handle);
    }
}

class CloseRace : public ::testing::TestWithParam<Case> {
  protected:
    txtest::Settings settings;
};

TEST_P(CloseRace, HeldOperationNeverTouchesAnotherConnection)
{
    const Case &c = GetParam();
    const Transport &t = *c.transport;
    const std::string payload = "message of the closed connection";
    Pair a;
    std::vector<Pair> others;
    std::atomic<int> opResult{-1};
    std::atomic<DWORD> opError{0};

    ASSERT_TRUE(txtest::hook_available());
    std::string aService = service_for(t);
    IPCHandle lateClient = 0;
    if (c.operation == OP_WAIT) {
        a.server = open_server(t, aService);
        ASSERT_NE(a.server, 0u) << txtest::win_error_name(GetLastError());
    } else {
        a = open_pair(t);
        ASSERT_NE(a.client, 0u);
    }

    /* The operation, held before its first system call. */
    auto opPause = std::make_unique<txtest::HookPause>("*", RACE_TAG_OPERATION);
    auto op = std::make_unique<Call>([&] {
        char buffer[256];
        unsigned count = 0;
        int ok = 0;
        txtest::hook_tag_thread(RACE_TAG_OPERATION);
        if (c.operation == OP_READ) {
            ok = IPCRead(a.server, buffer, sizeof(buffer), &count, 0);
        } else if (c.operation == OP_WRITE) {
            ok = IPCWrite(a.server, payload.data(), (unsigned)payload.size(), &count, 0);
        } else {
            ok = IPCWaitForClientConnection(a.server);
        }
        opError = ok ? ERROR_SUCCESS : GetLastError();
        opResult = ok;
        txtest::hook_tag_thread(0);
    });
    ASSERT_TRUE(opPause->wait_reached()) << "the operation made no system call";

    /* The closes. Both at once: the second is held at its first system call
     * (if it makes one) while the first runs. */
    std::unique_ptr<txtest::HookPause> secondPause;
    std::unique_ptr<Call> secondClose;
    if (c.closer == CLOSE_BOTH) {
        secondPause = std::make_unique<txtest::HookPause>("*", RACE_TAG_SECOND_CLOSE);
        secondClose = std::make_unique<Call>([&] {
            txtest::hook_tag_thread(RACE_TAG_SECOND_CLOSE);
            IPCServerClose(a.server);
            txtest::hook_tag_thread(0);
        });
        /* Until it is held, or done, or blocked where the hook does not see
         * it (under Windows a held shared-memory write holds its ring mutex,
         * which this close wants). */
        txtest::wait_until([&] { return secondPause->reached() || secondClose->done(); },
                           RACE_END_MS);
    }
    Call firstClose(
        [&] { close_as(c.closer == CLOSE_BOTH ? CLOSE_IPCCLOSE : c.closer, a.server); });
    firstClose.wait(RACE_CLOSE_SETTLE_MS);

    /* Unrelated connections, which get the freed handle values if the close
     * has freed them. A held wait's rivals are servers still waiting. */
    std::vector<std::string> otherServices;
    for (int i = 0; i < RACE_OTHER_PAIRS; i++) {
        Pair other;
        otherServices.push_back(service_for(t));
        other.server = open_server(t, otherServices.back());
        EXPECT_NE(other.server, 0u) << txtest::win_error_name(GetLastError());
        if (c.operation != OP_WAIT) {
            other.client = open_client(t, otherServices.back());
            EXPECT_WIN_OK(IPCWaitForClientConnection(other.server));
        }
        others.push_back(other);
    }

    /* Each rival's client sends a message before the release (a pipe write
     * completes only once it is read), which only its own server may get. */
    std::vector<std::unique_ptr<Call>> early;
    std::vector<std::string> earlyTexts;
    std::vector<std::atomic<int>> earlyWrote(others.size());
    for (size_t i = 0; i < others.size(); i++) {
        earlyTexts.push_back("early to server " + std::to_string(i));
    }
    for (size_t i = 0; i < others.size() && c.operation != OP_WAIT; i++) {
        early.push_back(std::make_unique<Call>([&, i] {
            unsigned written = 0;
            earlyWrote[i] = IPCWrite(others[i].client, earlyTexts[i].data(),
                                     (unsigned)earlyTexts[i].size(), &written, 0)
                                ? 1
                                : -1;
        }));
    }

    /* Release: the operation must end by itself, with neither a rival's
     * client nor a rival's message. */
    opPause->release();
    if (secondPause) {
        secondPause->release();
    }
    bool opEnded = op->wait(RACE_END_MS);
    EXPECT_TRUE(opEnded) << operationNames[c.operation]
                         << " on the closed connection did not end by itself";
    if (!opEnded) {
        /* It waits on a rival's object, or on its own listener that the
         * close left: a held wait gets the clients it may wait for, a held
         * read or write the end of the rivals. */
        if (c.operation == OP_WAIT) {
            lateClient = open_client(t, aService);
        }
        for (size_t i = 0; i < others.size(); i++) {
            if (c.operation == OP_WAIT) {
                others[i].client = open_client(t, otherServices[i]);
            } else {
                IPCClose(others[i].client);
                IPCServerClose(others[i].server);
                others[i] = Pair();
            }
        }
    }
    EXPECT_TRUE(op->wait(RACE_END_MS));
    op.reset();
    /* A write counted in before the close may still reach its own peer; a
     * read or a wait has nothing of its own to get. */
    if (c.operation != OP_WRITE) {
        EXPECT_EQ(opResult.load(), 0)
            << operationNames[c.operation] << " on the closed connection succeeded";
    }
    EXPECT_TRUE(opResult.load() != 0 || is_closed_code(t, opError.load()))
        << "ended with " << txtest::win_error_name(opError.load());
    EXPECT_TRUE(firstClose.wait(RACE_CLOSE_END_MS)) << "the close did not end";
    if (secondClose) {
        EXPECT_TRUE(secondClose->wait(RACE_CLOSE_END_MS)) << "the second close did not end";
    }

    /* The rivals work, each end with its own peer, in both directions, and
     * each server gets its client's early message. */
    for (size_t i = 0; i < others.size(); i++) {
        Pair &other = others[i];
        if (other.server == 0) {
            continue;
        }
        if (other.client == 0) {
            other.client = open_client(t, otherServices[i]);
            EXPECT_NE(other.client, 0u) << txtest::win_error_name(GetLastError());
        }
        if (c.operation == OP_WAIT) {
            EXPECT_WIN_OK(IPCWaitForClientConnection(other.server));
        }
        if (i < early.size()) {
            char buffer[256] = {};
            unsigned count = 0;
            std::atomic<int> read{0};
            {
                Call reader([&] {
                    read = IPCRead(other.server, buffer, sizeof(buffer), &count, 0) ? 1 : -1;
                });
                if (!reader.wait(RACE_END_MS)) {
                    ADD_FAILURE() << "rival " << i << " never got its client's message";
                    IPCClose(other.client);
                    IPCServerClose(other.server);
                    other = Pair();
                }
            }
            EXPECT_TRUE(early[i]->wait(RACE_END_MS));
            early[i].reset();
            if (other.server == 0) {
                continue;
            }
            EXPECT_EQ(read.load(), 1)
                << "rival " << i << ": " << txtest::win_error_name(GetLastError());
            EXPECT_EQ(std::string(buffer, count), earlyTexts[i]) << "rival " << i;
        }
        EXPECT_EQ(send_one(other.client, other.server, "to server " + std::to_string(i)), "");
        EXPECT_EQ(send_one(other.server, other.client, "to client " + std::to_string(i)), "");
        IPCClose(other.client);
        IPCServerClose(other.server);
    }
    early.clear();
    if (lateClient != 0) {
        IPCClose(lateClient);
    }
    if (a.client != 0) {
        IPCClose(a.client);
    }
}

INSTANTIATE_TEST_SUITE_P(AllTransports, CloseRace, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.transport->title) +
                                    operationNames[info.param.operation] +
                                    closerNames[info.param.closer];
                         });

} // namespace
