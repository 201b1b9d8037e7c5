# One cache variable chooses the sanitizers of a native build:
# none, "address,undefined" or "thread".
set(TXIPC_SANITIZER "none" CACHE STRING "none | address,undefined | thread")
if(NOT TXIPC_SANITIZER STREQUAL "none" AND NOT WIN32)
  add_compile_options(-fsanitize=${TXIPC_SANITIZER} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TXIPC_SANITIZER})
endif()
