/*
 * The peer roles that the shared-memory cases share: a client that writes
 * and echoes, an echo server, a client that dies inside a message, and
 * holders of a queue mutex that stop or go slowly.
 */
#include "memory_test.h"

/* ---- Roles ---- */

/* Opens args[0] as client, writes args[1..] (sizes of patterned messages;
 * "text:..." for text), then echoes until the server goes. */
TXTEST_ROLE(mem_client)
{
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        fprintf(stderr, "mem_client: open: %s\n", txtest::win_error_name(GetLastError()).c_str());
        return 10;
    }
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &arg = args[i];
        bool ok = arg.rfind("text:", 0) == 0
                      ? write_text(client, arg.substr(5))
                      : write_bytes(client, pattern((size_t)std::stoul(arg), (unsigned)i));
        if (!ok) {
            fprintf(stderr, "mem_client: write %zu: %s\n", i,
                    txtest::win_error_name(GetLastError()).c_str());
            return 11;
        }
    }
    txtest::role_ready();
    std::vector<uint8_t> bytes;
    /* The server's going ends it: a read, or an echo that finds the
     * server's process gone already, fails with ERROR_PIPE_NOT_CONNECTED. */
    while (read_bytes(client, &bytes) && write_bytes(client, bytes)) {
    }
    int code = GetLastError() == ERROR_PIPE_NOT_CONNECTED ? 0 : 13;
    IPCClose(client);
    return code;
}

/* Opens args[0] as server, sends back one message, closes. */
TXTEST_ROLE(mem_echo_server)
{
    IPCHandle server = open_server(args.at(0));
    if (server == 0) {
        return 20;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 21;
    }
    std::vector<uint8_t> bytes;
    if (!read_bytes(server, &bytes) || !write_bytes(server, bytes)) {
        return 22;
    }
    IPCClose(server);
    return 0;
}

/* Opens args[0] as client, then (once the semaphore args[1] is released,
 * when given) takes the mutex of the server's ring and leaves half a
 * message in it (a header without its payload) before being killed with the
 * mutex held. */
TXTEST_ROLE(mem_dies_mid_message)
{
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        return 30;
    }
    if (args.size() > 1) {
        HANDLE go = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, args[1].c_str());
        if (go == NULL || WaitForSingleObject(go, txtest::scaled_ms(10000)) != WAIT_OBJECT_0) {
            return 33;
        }
        CloseHandle(go);
    }
    Ring ring(args.at(0) + ".0", "Server");
    if (ring.code != ERROR_SUCCESS || MutexAcquire(ring.objects.mutex) != 0) {
        return 31;
    }
    IPCMessageHeader header = {100, IPC_MAGIC, IPC_MSG_DATA};
    IPCQueuePut(ring.queue(), &header, sizeof(header));
    ReleaseSemaphore(ring.objects.readSemaphore, 1, NULL);
    txtest::role_ready();
    txtest::stay_quiet(120000);
    return 32;
}

/* Takes the named mutex args[0] (a ring's or the registry's), releases the
 * semaphore args[1] when given (so that a reader goes for the mutex), says
 * so, and stops with the mutex held: SIGSTOP natively, a suspended thread
 * under Windows. Killed by the test. */
TXTEST_ROLE(mem_stopped_holder)
{
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, args.at(0).c_str());
    if (mutex == NULL || MutexAcquire(mutex) != 0) {
        return 35;
    }
    if (args.size() > 1) {
        HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, args[1].c_str());
        if (semaphore == NULL || !ReleaseSemaphore(semaphore, 1, NULL)) {
            return 36;
        }
    }
    txtest::role_ready();
    txtest::stop_self();
    return 37;
}

/* Holds the registry mutex args[0] for args[1] ms as a slow but live holder
 * would, then lets it go and stays until killed. */
TXTEST_ROLE(mem_slow_holder)
{
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, args.at(0).c_str());
    if (mutex == NULL || MutexAcquire(mutex) != 0) {
        return 38;
    }
    txtest::role_ready();
    Sleep((DWORD)std::stoul(args.at(1)));
    if (!ReleaseMutex(mutex)) {
        return 39;
    }
    txtest::stay_quiet(120000);
    return 0;
}
