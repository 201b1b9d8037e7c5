/*
 * The named objects the tool reads itself, through the same platform calls
 * as the library (Windows, or our POSIX layer natively): the shared-memory
 * names registry, and the marker of a running `txipc serve`.
 */
#include "IPCPlatform.h"

#include <cctype>
#include <cstring>

#include "txipc.h"

namespace txipc {

namespace {

/* The registry's shared layout: 32 slots of 276 bytes. */
const char registry_name[] = "IPC.Memory.Names";
const char registry_mutex_name[] = "IPC.Memory.Names.Mutex";
const unsigned slot_count = 32;
const unsigned slot_size = 276;
const unsigned name_size = 260;

int32_t
read_i32(const unsigned char *p)
{
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* The server's process id from "<name>.<instance>.Process", which a server
 * of the library publishes beside its queues (the server's id, then the
 * client's, 32 bits each); 0 when there is none. */
unsigned long
server_process_of(const std::string &name, int instance)
{
    std::string object = name + "." + std::to_string(instance) + ".Process";
    unsigned long id = 0;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, object.c_str());
    if (mapping == NULL) {
        return 0;
    }
    const unsigned char *view =
        (const unsigned char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view != NULL) {
        id = (unsigned long)(uint32_t)read_i32(view);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return id;
}

} // namespace

unsigned
last_error()
{
    return (unsigned)GetLastError();
}

unsigned
read_names_registry(std::vector<name_slot> *slots, unsigned lock_ms, bool *locked)
{
    HANDLE mutex = NULL;
    HANDLE mapping = NULL;
    const unsigned char *view = NULL;
    unsigned code = ERROR_SUCCESS;
    *locked = false;

    /* Opened, never created: listing must not bring a registry into being. */
    mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, registry_name);
    if (mapping == NULL) {
        code = GetLastError();
        goto done;
    }
    view = (const unsigned char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == NULL) {
        code = GetLastError();
        goto done;
    }
    /* The registry mutex guards every read; a holder that stopped must not
     * stop the listing, so the slots are read unlocked after lock_ms. */
    mutex = OpenMutexA(SYNCHRONIZE, FALSE, registry_mutex_name);
    if (mutex != NULL) {
        DWORD wait = WaitForSingleObject(mutex, lock_ms);
        *locked = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    for (unsigned i = 0; i < slot_count; i++) {
        const unsigned char *slot = view + (size_t)slot_size * i;
        if (read_i32(slot) == 0) {
            continue;
        }
        name_slot s;
        s.index = i;
        s.pending = read_i32(slot + 4);
        s.name.assign((const char *)slot + 8, strnlen((const char *)slot + 8, name_size));
        s.instance = read_i32(slot + 268);
        s.users = read_i32(slot + 272);
        s.server_process = 0;
        slots->push_back(s);
    }
    if (*locked) {
        ReleaseMutex(mutex);
    }
    /* The process objects are opened after the registry's mutex is given
     * back: the registry's users wait for it, the listing does not. */
    for (auto &s : *slots) {
        s.server_process = server_process_of(s.name, s.instance);
    }

done:
    if (mutex != NULL) {
        CloseHandle(mutex);
    }
    if (view != NULL) {
        UnmapViewOfFile(view);
    }
    if (mapping != NULL) {
        CloseHandle(mapping);
    }
    return code;
}

bool
serve_marker_taken(const std::string &key)
{
    std::string name = "txipc.serve." + key;
    for (auto &c : name) {
        /* Backslashes would name a namespace; case folds as pipe names do. */
        c = c == '\\' ? '/' : (char)tolower((unsigned char)c);
    }
    HANDLE marker = CreateMutexA(NULL, FALSE, name.c_str());
    /* Kept open on purpose: the marker lives as long as this server. */
    return marker != NULL && GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace txipc
