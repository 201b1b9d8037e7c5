#!/usr/bin/env bash
# Runs a command in a private /dev/shm where the system allows it (a mount
# namespace with a fresh tmpfs), else as it is: the shared-memory names
# registry (32 slots per user) is then the command's own, whatever else the
# same user runs meanwhile.
if [ -z "${TXIPC_PRIVATE_SHM:-}" ] && unshare -m true 2>/dev/null; then
  exec env TXIPC_PRIVATE_SHM=1 unshare -m --propagation private \
    sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$0" "$@"' "$@"
fi
exec "$@"
