/*
 * The test hook's one pointer, looked up once at load (see testhook.h).
 */
#include "testhook.h"

#include <dlfcn.h>

namespace w32 {

test_hook_function test_hook = nullptr;

namespace {

/* Runs before any caller can reach the layer: the process's own
 * initialisers come after those of the libraries it loads. */
__attribute__((constructor)) void
find_test_hook(void)
{
    test_hook = (test_hook_function)dlsym(RTLD_DEFAULT, "w32posix_test_hook");
}

} // namespace

} // namespace w32
