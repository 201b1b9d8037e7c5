/*
 * Named pipes: the transfer steps. A read step takes packets from its
 * socket into the caller's buffer, message by message, settling on the
 * page the fate of each message whose writer waits; a write step sends a
 * message's packets and then waits, through the watch, for its reader to
 * take it. Both are non-blocking and run outside the end's lock: they say
 * what they wait for and the runner waits. Also here, the page's words
 * that the two ends share (decided, sleeping, begun) and the channel
 * packet that a client passes. Calls the watch (pipe_watch.cpp) and the
 * instances' descriptor helpers (pipe_instances.cpp).
 */
#include "pipe_internal.h"
#include "testhook.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace w32 {
namespace pipes {

namespace {

/* The code of a connection that ended: a client whose server disconnected
 * it sees ERROR_PIPE_NOT_CONNECTED, otherwise the peer closed its end. */
DWORD
gone_code(pipe_end *end, DWORD closed_code)
{
    if (!end->server && end->shared->generation.load() != end->generation) {
        return ERROR_PIPE_NOT_CONNECTED;
    }
    return closed_code;
}

/* Wakes the writer that sleeps on a page word. The page is shared between
 * processes, so the futex is too. */
void
futex_wake_word(std::atomic<uint64_t> *word)
{
    syscall(SYS_futex, futex_half(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

} // namespace

/* Settles the fate of a message of the given connection whose writer
 * waits: true when it is the one given (first, or already). */
bool
decide(pipe_end *end, bool to_client, uint32_t generation, uint32_t number, bool aborted)
{
    std::atomic<uint64_t> &word = end->shared->decided[to_client ? 1 : 0];
    uint64_t mine = message_tag(generation, number, aborted);
    uint64_t seen = word.load();
    for (;;) {
        if ((seen >> 1) == (mine >> 1)) {
            return seen == mine;
        }
        if ((int32_t)((uint32_t)(seen >> 32) - generation) > 0) {
            /* A later connection's: an end of an earlier one decides
             * nothing any more. */
            return false;
        }
        uint32_t ahead = (uint32_t)((seen >> 1) - (mine >> 1)) & 0x7fffffffu;
        if ((uint32_t)(seen >> 32) == generation && ahead != 0 && ahead < 0x40000000u) {
            /* A later message of the connection is decided: its writer
             * began it only once this one's write had ended, and had that
             * write succeeded this message would have been taken already.
             * It was given up. */
            return false;
        }
        if (word.compare_exchange_weak(seen, mine)) {
            return true;
        }
    }
}

namespace {

/* Reader: true when the writer of the given message sleeps for it to be
 * taken; waking it is then this reader's to do (it took the tag). */
bool
claim_sleeper(pipe_end *end, uint32_t generation, uint32_t number)
{
    std::atomic<uint64_t> &word = end->shared->sleeping[read_direction(end)];
    uint64_t tag = message_tag(generation, number, true);
    return word.load() == tag && word.compare_exchange_strong(tag, 0);
}

} // namespace

/* Writer: takes its tag back from the page, if it put one there; false when
 * the reader took it first, whose wake-up then comes. */
bool
withdraw_sleeper(pipe_end *end, io_slot *slot)
{
    uint64_t tag = message_tag(slot->generation, slot->number, true);
    if (!end->announced) {
        return true;
    }
    end->announced = false;
    return end->shared->sleeping[write_direction(end)].compare_exchange_strong(tag, 0);
}

/* A write ends before the page shows its message taken: cancelled, its
 * handle closed, its connection disconnected, or its reader gone. A message
 * it has sent whole is settled as given up by the same compare-and-swap as
 * the reader's, which may still take it (a reader's step that began before
 * a disconnect or close finds in its socket what came before), so that
 * exactly one of the two wins. True when the reader won: the write has
 * then completed, and everything it sent has been taken. */
bool
taken_before_giving_up(pipe_end *end, io_slot *slot)
{
    if (!slot->sent) {
        return false;
    }
    withdraw_sleeper(end, slot);
    if (decide(end, end->server, slot->generation, slot->number, true)) {
        end->write_declared -= slot->size;
        return false;
    }
    if (end->shared->decided[write_direction(end)].load() !=
        message_tag(slot->generation, slot->number, false)) {
        /* A later connection's: this message ended with its own. */
        return false;
    }
    end->write_taken = end->write_declared;
    return true;
}

/* Takes the tag of a writer of the given connection that sleeps on the
 * direction's word, and wakes it: the end that reads that direction is
 * closing or disconnecting (the writer then finds its socket ended), or the
 * write is cancelled. Only a change of the word ends the writer's futex
 * wait for certain, whenever it comes. */
void
wake_sleeper(pipe_end *end, int direction, uint32_t generation)
{
    std::atomic<uint64_t> &word = end->shared->sleeping[direction];
    uint64_t seen = word.load();
    if (seen != 0 && (uint32_t)(seen >> 32) == generation &&
        word.compare_exchange_strong(seen, 0)) {
        futex_wake_word(&word);
    }
}

namespace {

/* Read steps: the current message has been taken whole. False when its
 * writer gave it up first: the message is then dropped. The writer learns
 * it from the page, and is woken there only when it sleeps. The message is
 * of the connection whose socket the step reads, the one it began with: a
 * disconnect meanwhile (the server's, on another thread) has already made
 * the end's generation the next one's, while the socket still yields what
 * came before its shutdown. */
bool
message_taken(pipe_end *end, io_slot *slot)
{
    bool kept = true;
    bool wanted = end->read_ack_wanted;
    uint32_t number = end->read_messages;
    end->read_ack_wanted = false;
    if (wanted) {
        kept = decide(end, !end->server, slot->generation, number, false);
    }
    end->read_messages++;
    if (kept && wanted && claim_sleeper(end, slot->generation, number)) {
        futex_wake_word(&end->shared->sleeping[read_direction(end)]);
    }
    return kept;
}

} // namespace

/* Under the lock, before a read step: true when the writer has begun no
 * message that this end has not ended, so that the socket is known to be
 * empty without asking it. A closed writer, a disconnect and a new
 * connection all ask it. */
bool
nothing_to_read(pipe_end *end)
{
    if (end->spill_length > 0 || end->message_open ||
        (!end->server && end->shared->generation.load() != end->generation)) {
        return false;
    }
    uint64_t word = end->shared->begun[read_direction(end)].load(std::memory_order_acquire);
    return word == message_tag(end->generation, end->read_messages, false);
}

/* The end's writer will begin no more messages: a reader waiting for one
 * asks its socket, which tells it the end. Lock held. */
void
mark_writer_closed(pipe_end *end)
{
    std::atomic<uint64_t> &word = end->shared->begun[write_direction(end)];
    uint64_t seen = word.load();
    uint64_t closed;
    if (!end->server && end->shared->generation.load() != end->generation) {
        /* Disconnected: the page is the next client's. */
        return;
    }
    do {
        closed = (uint32_t)(seen >> 32) == end->generation ? (seen | 1u)
                                                           : message_tag(end->generation, 0, true);
    } while (!word.compare_exchange_weak(seen, closed));
}

namespace {

/* Drops the message that has just ended from the read's buffer. */
void
drop_message(pipe_end *end, io_slot *slot)
{
    slot->done = end->read_began;
    end->spill_length = 0;
    end->message_open = false;
}

/* A socket the client passed for server-to-client messages: an AF_UNIX
 * SOCK_SEQPACKET socket of this user, or nothing. */
bool
usable_channel(int fd)
{
    int type = 0, domain = 0;
    socklen_t length = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        return false;
    }
    length = sizeof(domain);
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX &&
           peer_uid(fd) == geteuid();
}

} // namespace

/* The descriptor an SCM_RIGHTS message carried, or -1; any extra ones are
 * closed. */
int
passed_fd(struct msghdr *message)
{
    int kept = -1;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; i++) {
            int fd;
            memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(fd));
            if (kept < 0) {
                kept = fd;
            } else {
                close(fd);
            }
        }
    }
    return kept;
}

/* A server takes the client's channel packet. Lock held. */
void
install_channel_locked(pipe_end *end, int fd)
{
    if (!end->server || end->pair_sock >= 0 || end->channel_bad || end->sock < 0) {
        close_fd(&fd);
        return;
    }
    if (fd < 0 || !usable_channel(fd)) {
        close_fd(&fd);
        end->channel_bad = true;
    } else {
        end->pair_sock = fd;
    }
}

/* Finishes a read as message or byte mode wants: full buffer with more of
 * the message left is ERROR_MORE_DATA in message mode. Wakes a writer that
 * sleeps once the message it waits for has been taken whole. */
step_result
read_step(pipe_end *end, io_slot *slot, int fd, DWORD *code, short *events)
{
    if (!end->server && end->shared->generation.load() != end->generation) {
        /* The server disconnected: what it had sent is discarded, as on
         * Windows. */
        *code = ERROR_PIPE_NOT_CONNECTED;
        return step_done;
    }
    if (end->spill_length > 0) {
        uint32_t take = end->spill_length;
        if (take > slot->size - slot->done) {
            take = slot->size - slot->done;
        }
        end->read_began = slot->done;
        memcpy(slot->buffer + slot->done, end->spill + end->spill_offset, take);
        slot->done += take;
        end->spill_offset += take;
        end->spill_length -= take;
        if (end->spill_length == 0 && !end->message_open && !message_taken(end, slot)) {
            drop_message(end, slot);
        } else if (end->spill_length > 0 || (end->message_open && slot->done == slot->size)) {
            *code = end->message_read ? ERROR_MORE_DATA : ERROR_SUCCESS;
            return step_done;
        } else if (!end->message_open) {
            *code = ERROR_SUCCESS;
            if (end->message_read || slot->done == slot->size) {
                return step_done;
            }
        }
    }
    for (;;) {
        packet_header header;
        control_space control;
        struct iovec parts[3] = {{&header, sizeof(header)},
                                 {slot->buffer + slot->done, slot->size - slot->done},
                                 {end->spill, fragment_size}};
        struct msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_iov = parts;
        message.msg_iovlen = 3;
        if (end->server) {
            message.msg_control = control.bytes;
            message.msg_controllen = sizeof(control.bytes);
        }
        W32_HOOK_POINT("pipe:receive");
        ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!end->message_read && !end->message_open && slot->done > 0) {
                *code = ERROR_SUCCESS;
                return step_done;
            }
            *events = POLLIN;
            return step_wait;
        }
        int passed = got > 0 ? passed_fd(&message) : -1;
        if (got >= (ssize_t)sizeof(header) && (header.flags & packet_channel) != 0) {
            /* Not a message: nothing reached the caller's buffer that
             * stays there. */
            pthread_mutex_lock(&end->lock);
            install_channel_locked(end, passed);
            pthread_mutex_unlock(&end->lock);
            continue;
        }
        close_fd(&passed);
        if (got < (ssize_t)sizeof(header)) {
            /* End of the stream (0), a reset, or a runt packet. */
            if (!end->message_read && !end->message_open && slot->done > 0) {
                *code = ERROR_SUCCESS;
            } else {
                *code = gone_code(end, ERROR_BROKEN_PIPE);
                end->message_open = false;
            }
            return step_done;
        }
        if (!end->message_open) {
            end->read_began = slot->done;
        }
        if ((header.flags & packet_aborted) != 0) {
            /* What came of a cancelled write is not a message. */
            end->read_messages++;
            drop_message(end, slot);
            continue;
        }
        uint32_t payload = (uint32_t)got - (uint32_t)sizeof(header);
        uint32_t room = slot->size - slot->done;
        uint32_t placed = payload < room ? payload : room;
        slot->done += placed;
        end->spill_offset = 0;
        end->spill_length = payload - placed;
        end->message_open = (header.flags & packet_more) != 0;
        if (!end->message_open) {
            end->read_ack_wanted = (header.flags & packet_ack_wanted) != 0;
            if (end->spill_length == 0 && !message_taken(end, slot)) {
                drop_message(end, slot);
                continue;
            }
        }
        if (end->spill_length > 0 || (end->message_open && slot->done == slot->size)) {
            *code = end->message_read ? ERROR_MORE_DATA : ERROR_SUCCESS;
            return step_done;
        }
        if (!end->message_open && (end->message_read || slot->done == slot->size)) {
            *code = ERROR_SUCCESS;
            return step_done;
        }
    }
}

namespace {

/* True when the write socket, where nothing comes towards the writer, has
 * ended: the reader's end is closed or its process gone. */
bool
reader_gone(int fd)
{
    for (;;) {
        uint8_t byte;
        ssize_t got = recv(fd, &byte, sizeof(byte), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        if (got <= 0) {
            return true;
        }
        /* Not from a reader of this layer: nothing for the writer. */
    }
}

/* The whole message is sent and its write waits for the reader to take it:
 * true when the page shows that it has. Otherwise the writer says on the
 * page that it sleeps for it and looks once more; false then means that it
 * sleeps on the page's word until the reader takes the tag and wakes it. */
bool
reader_took_it(pipe_end *end, io_slot *slot)
{
    int direction = write_direction(end);
    uint64_t taken_word = message_tag(slot->generation, slot->number, false);
    if (!watch_for_reader(end, slot, taken_word)) {
        end->shared->sleeping[direction].store(message_tag(slot->generation, slot->number, true));
        end->announced = true;
        if (end->shared->decided[direction].load() != taken_word || !withdraw_sleeper(end, slot)) {
            return false;
        }
    }
    /* Every message up to this one has been taken. */
    end->write_taken = end->write_declared;
    return true;
}

/* A write whose message waits for its reader, once its sleep on the page
 * ended (the reader woke it, or the sleep's time ran out): step_done when
 * the reader took the message (ERROR_SUCCESS) or is gone; step_wait with
 * *events 0 to sleep on the page again, or POLLIN to wait for the socket's
 * end when the tag was taken away by the reader's close. The sleeping word
 * is looked at before the decided one: a reader takes the tag only after
 * it has decided. */
step_result
await_reader(pipe_end *end, io_slot *slot, int fd, DWORD *code, short *events)
{
    int direction = write_direction(end);
    uint64_t tag = message_tag(slot->generation, slot->number, true);
    bool asleep = end->announced && end->shared->sleeping[direction].load() == tag;
    bool looked = slot->looked;
    slot->looked = true;
    if (end->shared->decided[direction].load() ==
        message_tag(slot->generation, slot->number, false)) {
        /* A wake-up the reader still sends then finds nobody. */
        withdraw_sleeper(end, slot);
        learn_reader_pace(end);
        end->write_taken = end->write_declared;
        *code = ERROR_SUCCESS;
        return step_done;
    }
    if (asleep && !looked) {
        /* The first look since the message was sent, before any sleep: an
         * overlapped write that went pending comes back here at once. Each
         * later look, after a sleep or in a caller's poll of the write,
         * also asks the socket. */
        *events = 0;
        return step_wait;
    }
    if (reader_gone(fd)) {
        end->watch_began = 0;
        /* The reader may have taken it and then left, or still be taking
         * it. */
        *code =
            taken_before_giving_up(end, slot) ? ERROR_SUCCESS : gone_code(end, ERROR_BROKEN_PIPE);
        return step_done;
    }
    *events = asleep ? 0 : POLLIN;
    return step_wait;
}

} // namespace

/* Sends the message, then, unless the unread bytes fit in the quota,
 * waits for the reader to have taken enough of them, as Windows does. */
step_result
write_step(pipe_end *end, io_slot *slot, int fd, DWORD *code, short *events)
{
    if (!end->server && end->shared->generation.load() != end->generation) {
        /* Disconnected. A message the server took was delivered: its write
         * had completed, as on Windows. */
        *code = taken_before_giving_up(end, slot) ? ERROR_SUCCESS : ERROR_PIPE_NOT_CONNECTED;
        return step_done;
    }
    for (;;) {
        packet_header header = {0};
        uint32_t part;
        bool closing_packet = end->write_broken;
        if (slot->sent) {
            if (end->write_declared - end->write_taken <= end->write_quota) {
                *code = ERROR_SUCCESS;
                return step_done;
            }
            return await_reader(end, slot, fd, code, events);
        }
        if (closing_packet) {
            part = 0;
            header.flags = packet_aborted;
        } else {
            if (!slot->numbered) {
                /* Once per write: a first packet that found no room is sent
                 * again under the same number. */
                slot->number = end->write_messages++;
                slot->numbered = true;
            }
            part = slot->size - slot->done;
            if (part > fragment_size) {
                part = fragment_size;
            }
            if (slot->done + part < slot->size) {
                header.flags = packet_more;
            } else if (end->write_declared + slot->size - end->write_taken > end->write_quota) {
                header.flags = packet_ack_wanted;
            }
        }
        struct iovec parts[2] = {{&header, sizeof(header)},
                                 {(void *)(slot->buffer + slot->done), part}};
        struct msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        W32_HOOK_POINT("pipe:send");
        ssize_t sent = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *events = POLLOUT;
            return step_wait;
        }
        if (sent < 0) {
            int err = errno;
            *code = err == EPIPE || err == ECONNRESET || err == ENOTCONN
                        ? gone_code(end, ERROR_NO_DATA)
                        : error_from_errno(err, ERROR_WRITE_FAULT);
            return step_done;
        }
        if (closing_packet) {
            end->write_broken = false;
            continue;
        }
        if (!slot->started) {
            /* After the packet, so that a reader that sees the count finds
             * the packet in its socket. */
            end->shared->begun[write_direction(end)].store(
                message_tag(slot->generation, slot->number + 1, false), std::memory_order_release);
        }
        slot->started = true;
        slot->done += part;
        if (slot->done == slot->size) {
            slot->sent = true;
            end->write_declared += slot->size;
            if ((header.flags & packet_ack_wanted) != 0) {
                if (reader_took_it(end, slot)) {
                    *code = ERROR_SUCCESS;
                    return step_done;
                }
                *events = 0;
                return step_wait;
            }
        }
    }
}

} // namespace pipes
} // namespace w32
