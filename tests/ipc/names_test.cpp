/*
 * The names registry: registration, claims, instance numbers, letter case,
 * the full registry and names that do not fit. The routines come from the
 * copy of the transport that memory_test.cpp builds into this binary; the
 * registry itself is the machine's, shared with the library.
 */
#include <string>
#include <vector>

#include "txtest.h"
#include "TX_IPC.h"

#include "IPCInternal.h"

namespace {

struct Registration {
    DWORD code;
    std::string instance;
    IPCNameSlot *slot;
};

Registration
register_name(const std::string &name)
{
    char instance[MAX_PATH] = "";
    Registration r = {ERROR_SUCCESS, "", NULL};
    HANDLE lock = IPCNamesLock(TRUE);
    if (lock == NULL) {
        r.code = GetLastError();
        return r;
    }
    r.code = IPCNamesRegister(name.c_str(), instance, &r.slot);
    if (r.code == ERROR_SUCCESS) {
        /* A live server has its queue to the server by the time it lets the
         * lock go; a registration without it counts as one whose server is
         * gone. Kept to the end of the test process. */
        static std::vector<HANDLE> serverQueues;
        serverQueues.push_back(CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                                  4096,
                                                  (std::string(instance) + ".Server").c_str()));
        IPCNamesOffer(r.slot);
    }
    IPCNamesUnlock(lock, TRUE);
    r.instance = instance;
    return r;
}

Registration
claim_name(const std::string &name)
{
    char instance[MAX_PATH] = "";
    Registration r = {ERROR_SUCCESS, "", NULL};
    HANDLE lock = IPCNamesLock(FALSE);
    if (lock == NULL) {
        r.code = GetLastError();
        return r;
    }
    r.code = IPCNamesClaim(name.c_str(), instance);
    IPCNamesUnlock(lock, FALSE);
    r.instance = instance;
    return r;
}

/* What a server's close does with its slot. */
void
release(IPCNameSlot *slot)
{
    HANDLE lock = IPCNamesLock(TRUE);
    ASSERT_NE(lock, (HANDLE)NULL);
    slot->pending = 0;
    if (--slot->users <= 0) {
        memset(slot, 0, sizeof(*slot));
    }
    IPCNamesUnlock(lock, TRUE);
}

/* Opens args[0] as a server through the library, says so and stays until
 * killed, its registration unclaimed. */
TXTEST_ROLE(names_doomed_server)
{
    IPCHandle server = IPCOpen("", args.at(0).c_str(), IPC_SERVER | IPC_MEMORY, 0, 0);
    if (server == 0) {
        return 70;
    }
    txtest::role_ready();
    HANDLE never = CreateEventA(NULL, TRUE, FALSE, NULL);
    WaitForSingleObject(never, 120000);
    return 71;
}

} // namespace

TEST(Names, InstancesCountUpPerClaimAndStartAgainWhenTheSlotIsFree)
{
    std::string name = txtest::unique_name("names-count");
    Registration first = register_name(name);
    ASSERT_EQ(first.code, ERROR_SUCCESS);
    EXPECT_EQ(first.instance, name + ".0");
    ASSERT_NE(first.slot, nullptr);
    EXPECT_EQ(first.slot->users, 1);
    EXPECT_STREQ(first.slot->name, name.c_str());

    Registration refused = register_name(name);
    EXPECT_WIN_CODE(refused.code, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(refused.slot, nullptr);
    EXPECT_EQ(refused.instance, "");

    Registration claim = claim_name(name);
    EXPECT_EQ(claim.code, ERROR_SUCCESS);
    EXPECT_EQ(claim.instance, name + ".0");
    EXPECT_WIN_CODE(claim_name(name).code, ERROR_FILE_NOT_FOUND);

    Registration second = register_name(name);
    ASSERT_EQ(second.code, ERROR_SUCCESS);
    EXPECT_EQ(second.instance, name + ".1");
    EXPECT_EQ(second.slot, first.slot);
    EXPECT_EQ(second.slot->users, 2);

    release(second.slot);
    release(first.slot);
    Registration again = register_name(name);
    ASSERT_EQ(again.code, ERROR_SUCCESS);
    EXPECT_EQ(again.instance, name + ".0");
    release(again.slot);
}

TEST(Names, ClaimInOtherLetterCaseGetsTheServersSpelling)
{
    std::string name = txtest::unique_name("Names-Case");
    std::string lower = name;
    for (char &c : lower) {
        c = (char)tolower((unsigned char)c);
    }
    Registration server = register_name(name);
    ASSERT_EQ(server.code, ERROR_SUCCESS);
    EXPECT_WIN_CODE(register_name(lower).code, ERROR_ALREADY_EXISTS);
    Registration claim = claim_name(lower);
    EXPECT_EQ(claim.code, ERROR_SUCCESS);
    EXPECT_EQ(claim.instance, name + ".0");
    release(server.slot);
}

TEST(Names, NamesTooLongForTheInstanceNameAreRefused)
{
    /* name + "." + up to 11 digits + terminator within 260. */
    std::string base = txtest::unique_name("names-long");
    std::string fits = base + std::string(247 - base.size(), 'n');
    Registration ok = register_name(fits);
    EXPECT_EQ(ok.code, ERROR_SUCCESS);
    EXPECT_EQ(ok.instance, fits + ".0");
    for (size_t size : {(size_t)248, (size_t)259, (size_t)300}) {
        Registration r = register_name(base + std::string(size - base.size(), 'n'));
        EXPECT_WIN_CODE(r.code, ERROR_FILENAME_EXCED_RANGE) << size;
        EXPECT_EQ(r.slot, nullptr);
    }
    if (ok.slot != nullptr) {
        release(ok.slot);
    }
}

TEST(Names, FullRegistryRefusesWithAnErrorAndWorksOnAfterwards)
{
    std::vector<IPCNameSlot *> taken;
    Registration r = {};
    for (int i = 0; i <= IPC_NAMES_SLOT_COUNT; i++) {
        r = register_name(txtest::unique_name("names-full"));
        if (r.code != ERROR_SUCCESS) {
            break;
        }
        taken.push_back(r.slot);
    }
    EXPECT_WIN_CODE(r.code, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(r.slot, nullptr);
    EXPECT_EQ(r.instance, "");
    for (IPCNameSlot *slot : taken) {
        release(slot);
    }
    Registration after = register_name(txtest::unique_name("names-full"));
    EXPECT_EQ(after.code, ERROR_SUCCESS);
    if (after.slot != nullptr) {
        release(after.slot);
    }
}

TEST(Names, ClientFindsNoRegistryWhenNoServerProcessMadeOne)
{
    char saved[MAX_PATH];
    memcpy(saved, ipcNamesRegistryName, sizeof(saved));
    std::string unused = txtest::unique_name("IPC.Memory.Nobody");
    memcpy(ipcNamesRegistryName, unused.c_str(), unused.size() + 1);
    SetLastError(0);
    EXPECT_EQ(IPCNamesLock(FALSE), (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILE_NOT_FOUND);
    char instance[MAX_PATH];
    EXPECT_WIN_CODE(IPCNamesClaim("x", instance), ERROR_FILE_NOT_FOUND);
    memcpy(ipcNamesRegistryName, saved, sizeof(saved));
}

/* Killed servers never give back their slots. More of them than the
 * registry has slots, while this process keeps the registry alive with a
 * live server: every one still opens, a new name still opens, and the live
 * server's registration is untouched, so its client still reaches it. */
TEST(Names, SlotsOfKilledServersAreTakenForNewNames)
{
    std::string live = txtest::unique_name("names-live");
    IPCHandle liveServer = IPCOpen("", live.c_str(), IPC_SERVER | IPC_MEMORY, 0, 0);
    ASSERT_NE(liveServer, 0u) << txtest::win_error_name(GetLastError());
    for (int i = 0; i <= IPC_NAMES_SLOT_COUNT; i++) {
        txtest::Peer doomed("names_doomed_server", {txtest::unique_name("names-doomed")});
        ASSERT_TRUE(doomed.wait_ready())
            << "server " << i << " of a new name did not open, exit " << doomed.wait_exit();
        doomed.kill();
    }
    std::string fresh = txtest::unique_name("names-fresh");
    IPCHandle freshServer = IPCOpen("", fresh.c_str(), IPC_SERVER | IPC_MEMORY, 0, 0);
    EXPECT_NE(freshServer, 0u) << txtest::win_error_name(GetLastError());

    IPCHandle client = IPCOpen("", live.c_str(), IPC_CLIENT | IPC_MEMORY, 0, 0);
    EXPECT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    if (client != 0) {
        EXPECT_TRUE(IPCWaitForClientConnection(liveServer));
        IPCClose(client);
    }
    if (freshServer != 0) {
        IPCServerClose(freshServer);
    }
    IPCServerClose(liveServer);
}

/* A server's offer releases the wake semaphore of the ticket whose turn it
 * is in the name's waiting room, one of 64 by the ticket's remainder, and
 * no other; with nobody in line it releases none. */
TEST(Names, AnOfferWakesTheTicketWhoseTurnItIsAndNoOther)
{
    struct Case {
        LONG serving, next;
        int woken; /* the semaphore released, or -1 */
    };
    const Case cases[] = {{0, 0, -1}, {0, 2, 0}, {3, 5, 3}, {65, 66, 1}, {127, 130, 63}};
    for (const Case &c : cases) {
        std::string name = txtest::unique_name("names-wake");
        Registration first = register_name(name);
        ASSERT_EQ(first.code, ERROR_SUCCESS);
        ASSERT_EQ(claim_name(name).code, ERROR_SUCCESS);
        /* The room as waiting clients leave it: next, serving, epoch. */
        HANDLE roomMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                                3 * sizeof(LONG), (name + ".Waiting").c_str());
        ASSERT_NE(roomMapping, (HANDLE)NULL);
        LONG *room = (LONG *)MapViewOfFile(roomMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        ASSERT_NE(room, nullptr);
        room[0] = c.next;
        room[1] = c.serving;
        room[2] = 1;
        std::vector<HANDLE> wakes;
        for (int k = 0; k < 64; k++) {
            wakes.push_back(
                CreateSemaphoreA(NULL, 0, 1, (name + ".Waiting." + std::to_string(k)).c_str()));
            ASSERT_NE(wakes.back(), (HANDLE)NULL);
        }
        Registration second = register_name(name);
        ASSERT_EQ(second.code, ERROR_SUCCESS);
        for (int k = 0; k < 64; k++) {
            EXPECT_EQ(WaitForSingleObject(wakes[k], 0),
                      k == c.woken ? (DWORD)WAIT_OBJECT_0 : (DWORD)WAIT_TIMEOUT)
                << "serving " << c.serving << ", next " << c.next << ", semaphore " << k;
            CloseHandle(wakes[k]);
        }
        UnmapViewOfFile(room);
        CloseHandle(roomMapping);
        release(second.slot);
        release(first.slot);
    }
}
