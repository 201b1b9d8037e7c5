/*
 * The public error header against the platform's own definitions: every
 * IPC_ constant has the value of the Windows SDK name it carries (the real
 * SDK headers on Windows, the POSIX layer's natively), and its accessors
 * read and set the same last-error value as GetLastError and SetLastError.
 */
#include "txtest.h"

#include "TX_IPC.h"
#include "TX_IPCError.h"

#include <cstring>
#include <set>

namespace {

#define TXIPC_SAME_VALUE(name, value, meaning)                                                     \
    static_assert((unsigned long)IPC_##name == (unsigned long)(name), #name);                      \
    static_assert((unsigned long)(name) == (unsigned long)(value), #name);
IPC_ERROR_LIST(TXIPC_SAME_VALUE)
#undef TXIPC_SAME_VALUE

struct Code {
    unsigned int value;
    const char *name;
};

#define TXIPC_CODE(name, value, meaning) {(unsigned int)(name), #name},
const Code codes[] = {IPC_ERROR_LIST(TXIPC_CODE)};
#undef TXIPC_CODE

TEST(PublicHeader, EveryCodeHasOneNameAndAMeaning)
{
    std::set<unsigned int> seen;
    for (const Code &code : codes) {
        EXPECT_TRUE(seen.insert(code.value).second) << code.name << " listed twice";
        ASSERT_NE(nullptr, IPCErrorName(code.value)) << code.name;
        EXPECT_STREQ(code.name, IPCErrorName(code.value));
        ASSERT_NE(nullptr, IPCErrorText(code.value)) << code.name;
        EXPECT_NE(0u, std::strlen(IPCErrorText(code.value))) << code.name;
    }
    EXPECT_EQ(nullptr, IPCErrorName(0xdeadu));
    EXPECT_EQ(nullptr, IPCErrorText(0xdeadu));
}

TEST(PublicHeader, AccessorsAreThePlatformsLastError)
{
    SetLastError(ERROR_PIPE_BUSY);
    EXPECT_EQ((unsigned int)ERROR_PIPE_BUSY, IPCGetLastError());
    IPCSetLastError(WSAECONNREFUSED);
    EXPECT_EQ((DWORD)WSAECONNREFUSED, GetLastError());
    EXPECT_STREQ("WSAECONNREFUSED", IPCErrorName(IPCGetLastError()));
}

} // namespace
