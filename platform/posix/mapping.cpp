/*
 * File mappings backed by the paging file: the data follows the header page
 * in the object's file. Creation and opening, then views: the process's
 * table of views, MapViewOfFile and UnmapViewOfFile.
 */
#include "named_internal.h"
#include "testhook.h"

#include <stdlib.h>
#include <sys/mman.h>

namespace w32 {

namespace {

/* Windows places views on this granularity, and offsets must be multiples. */
const uint64_t allocation_granularity = 65536;
const uint64_t page_bytes = 4096;
// Two separate bits, 0x02 and 0x04; a valid protection has exactly one of them.
const DWORD supported_protect_mask = PAGE_READONLY | PAGE_READWRITE;

// Declared ahead because the table below needs its address.
DWORD mapping_wait(object *obj, DWORD milliseconds);

// The wait entry is filled although mappings can't be waited on, so that a wait fails with this
// kind's own error. Closing a handle needs no extra step, hence the null.
const object_ops mapping_ops = {"mapping", named_destroy, mapping_wait, nullptr};

/* A view keeps its memory, not the mapping object: the name goes with the
 * last handle, as on Windows. */
struct view {
    char *base;
    size_t length;
};

// Guards the three variables below. The first view_count entries are in use, in no particular
// order, and view_capacity is the allocated length.
pthread_mutex_t views_lock = PTHREAD_MUTEX_INITIALIZER;
view *views;
size_t view_count;
size_t view_capacity;

DWORD
mapping_wait(object *obj, DWORD milliseconds)
{
    (void)obj;
    (void)milliseconds;
    /* Windows: a section is no waitable object. */
    SetLastError(ERROR_ACCESS_DENIED);
    return WAIT_FAILED;
}

struct mapping_args {
    DWORD protect;
};

// Stores the protection in the shared header, where MapViewOfFile reads it back whichever process
// created the mapping.
void
mapping_init(named_header *shared, const void *args)
{
    /* The data is zero: posix_fallocate of a new file. */
    shared->protect = ((const mapping_args *)args)->protect;
}

bool
add_view(char *base, size_t length)
{
    bool ok = true;
    pthread_mutex_lock(&views_lock);
    if (view_count == view_capacity) {
        // Grows 16, 32, 64 and so on. A failed realloc leaves the old array valid, so the views
        // already recorded stay usable.
        size_t capacity = view_capacity == 0 ? 16 : view_capacity * 2;
        view *grown = (view *)realloc(views, capacity * sizeof(view));
        if (grown == nullptr) {
            ok = false;
        } else {
            views = grown;
            view_capacity = capacity;
        }
    }
    if (ok) {
        views[view_count].base = base;
        views[view_count].length = length;
        view_count++;
    }
    pthread_mutex_unlock(&views_lock);
    return ok;
}

/* Takes the view that contains address out of the table. */
bool
remove_view(const char *address, view *out)
{
    bool found = false;
    pthread_mutex_lock(&views_lock);
    for (size_t i = 0; i < view_count; i++) {
        // The end is exclusive: a view of 4096 bytes at base matches base + 4095 but not base +
        // 4096, which may belong to a neighbouring view.
        if (address >= views[i].base && address < views[i].base + views[i].length) {
            *out = views[i];
            // The last entry fills the gap, so removal moves no other entries; the view was copied
            // to out before being overwritten.
            views[i] = views[view_count - 1];
            view_count--;
            found = true;
            break;
        }
    }
    pthread_mutex_unlock(&views_lock);
    return found;
}

HANDLE
mapping_acquire(DWORD protect, uint64_t size, LPCSTR name, bool create)
{
    mapping_args args = {protect};
    // Points at args on this stack frame, so it is valid only during the named_open call.
    named_kind_info kind_info = {NAMED_KIND_MAPPING, &mapping_ops, size, mapping_init, &args};
    /* CreateFileMappingA checked the attributes among its parameters. */
    return named_open(&kind_info, nullptr, name, create);
}

} // namespace

} // namespace w32

using namespace w32;

HANDLE WINAPI
CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                   DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name)
{
    W32_HOOK(CreateFileMappingA);
    // The checks run in order and each needs the earlier ones to have passed, so the first failure
    // decides the last error.
    DWORD result = named_check_attributes(attributes);

    if (result == ERROR_SUCCESS && file != INVALID_HANDLE_VALUE) {
        /* Only mappings of the paging file. */
        result = ERROR_NOT_SUPPORTED;
    }
    // The mask test alone would let 0 and 0x06 (both bits) through, hence the two further
    // comparisons.
    if (result == ERROR_SUCCESS && ((protect & ~supported_protect_mask) != 0 || protect == 0 ||
                                    protect == supported_protect_mask)) {
        result = ERROR_INVALID_PARAMETER;
    }
    // Any high part means 4 GiB or more.
    if (result == ERROR_SUCCESS && maximumSizeHigh != 0) {
        result = ERROR_NOT_SUPPORTED;
    }
    if (result == ERROR_SUCCESS && maximumSizeLow == 0) {
        /* A paging-file mapping needs its size, also when it exists. */
        result = ERROR_INVALID_PARAMETER;
    }
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return NULL;
    }
    return mapping_acquire(protect, maximumSizeLow, name, true);
}

HANDLE WINAPI
OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name)
{
    W32_HOOK(OpenFileMappingA);
    (void)access;
    if (inherit) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return NULL;
    }
    // The protection and size are only fillers, since nothing is created; MapViewOfFile takes both
    // from the shared header.
    return mapping_acquire(PAGE_READWRITE, 0, name, false);
}

LPVOID WINAPI
MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    W32_HOOK(MapViewOfFile);
    // The extra reference keeps the descriptor and shared header in place even if another thread
    // closes the handle meanwhile; every path from here on must reach done.
    object *obj = handle_get(mapping, &mapping_ops);
    named_object *named;
    uint64_t offset = ((uint64_t)offsetHigh << 32) | offsetLow;
    uint64_t size, limit;
    int prot = PROT_READ, flags = MAP_SHARED;
    void *base = nullptr;
    DWORD result = ERROR_SUCCESS;

    if (obj == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    named = (named_object *)obj;
    size = named->shared->size;
    // Rounds up to whole pages: a size of 5000 gives a limit of 8192.
    limit = (size + page_bytes - 1) & ~(page_bytes - 1);
    // Compared as a whole value because FILE_MAP_ALL_ACCESS contains this bit too. Writes to a
    // copy view stay private, so it is allowed on a PAGE_READONLY mapping as well.
    if (access == FILE_MAP_COPY) {
        flags = MAP_PRIVATE;
        prot |= PROT_WRITE;
    } else if ((access & FILE_MAP_WRITE) != 0) {
        prot |= PROT_WRITE;
        if (named->shared->protect != PAGE_READWRITE) {
            result = ERROR_ACCESS_DENIED;
        }
    }
    // Checking the offset against size first keeps limit - offset from wrapping. With size 100000
    // the limit is 102400, so offset 65536 allows up to 36864 bytes.
    if (result == ERROR_SUCCESS && offset % allocation_granularity != 0) {
        result = ERROR_MAPPED_ALIGNMENT;
    } else if (result == ERROR_SUCCESS && offset >= size) {
        result = ERROR_INVALID_PARAMETER;
    } else if (result == ERROR_SUCCESS && bytes > limit - offset) {
        result = ERROR_ACCESS_DENIED;
    }
    if (result != ERROR_SUCCESS) {
        goto done;
    }
    // In the same example a length of 0 becomes 34464, the data left rather than the rest of the
    // page.
    if (bytes == 0) {
        bytes = (SIZE_T)(size - offset);
    }
    // The header comes before the data in the file, so the caller's offset is shifted by
    // named_data_offset.
    base = mmap(nullptr, bytes, prot, flags, named->fd, (off_t)(named_data_offset + offset));
    if (base == MAP_FAILED) {
        result = error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
        W32_DEBUG_ERRNO("mmap", errno, named->shared->name);
        base = nullptr;
        goto done;
    }
    // A view missing from the table could never be found by UnmapViewOfFile, so the memory is
    // given back at once.
    if (!add_view((char *)base, bytes)) {
        munmap(base, bytes);
        base = nullptr;
        result = ERROR_NOT_ENOUGH_MEMORY;
    }

done:
    // The mapped memory doesn't depend on the descriptor and outlives this reference. The last
    // error is set after the release so that the release can't change it.
    object_release(obj);
    if (base == nullptr) {
        SetLastError(result);
    }
    return base;
}

BOOL WINAPI
UnmapViewOfFile(LPCVOID address)
{
    W32_HOOK(UnmapViewOfFile);
    view found;
    // The entry leaves the table before the memory is unmapped. In the other order another thread
    // could map a new view at the same address while the old entry still matched it.
    if (address == nullptr || !remove_view((const char *)address, &found)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // Uses the recorded base and length, as address may point anywhere inside the view.
    munmap(found.base, found.length);
    return TRUE;
}
