/*
 * The native named pipe of the POSIX layer (platform/posix/pipe*.cpp: the
 * instances, the transfer steps and their watch, the runner, the Win32
 * functions) under the library's pipe transport
 * (api/IPC/IPCPipe.cpp): one server instance, two clients that try to join
 * it, one request and one reply with the write completing when the reader
 * has taken the message (quota 0, as the library creates its pipes).
 *
 * Processes (index): 0 the server, 1 and 2 the clients. The server's main
 * thread opens (CreateNamedPipeA, IPCPipeListen's ConnectNamedPipe), waits
 * for its client (IPCPipeWaitForClient: the connect slot's run_slot), reads
 * the request, writes the reply and closes (IPCPipeClose: CancelIoEx of
 * pending I/O, DisconnectNamedPipe, pipe_close_handle). With CLOSE_RACE a
 * second server thread closes at any moment, cancelling the main thread's
 * pending I/O. A client opens (CreateFileA: try_join), writes its request,
 * reads the reply and closes. A process may die at any step (DEATHS): its
 * sockets end (the peer reads the end, a send fails), its byte locks go,
 * and its futex wake-ups never come.
 *
 * Steps and the functions they stand for:
 *   publish                 publish_instance, queue_push
 *   claim, connect, channel try_join: the claim byte lock of the
 *                           generation, connect() into the backlog of 0,
 *                           send_channel (the first packet)
 *   accept                  accept_waiting_client (under the end's lock)
 *   channel                 install_channel_locked / take_channel_locked
 *   send                    write_step's sendmsg of the message's packet
 *                           with packet_ack_wanted
 *   took / sleep / await    reader_took_it (the watch, the sleeping tag,
 *                           the look at decided, withdraw_sleeper),
 *                           sleep_for_reader (futex wait on the tag),
 *                           await_reader (reader_gone,
 *                           taken_before_giving_up)
 *   take                    read_step's recvmsg, message_taken (decide,
 *                           claim_sleeper, futex_wake_word), drop_message
 *   cancel                  cancel_slot_locked (driven: cancelled, the wake
 *                           eventfd, wake_sleeper; not driven:
 *                           withdraw_sleeper, decide aborted)
 *   disconnect              DisconnectNamedPipe: generation, shutdown,
 *                           wake_sleeper both directions, cancel slots
 *   close                   pipe_close_handle: mark_writer_closed, shutdown,
 *                           wake_sleeper, unlink_instance, cancel slots
 * The end's lock is held by run_slot between steps and released around
 * each transfer step (outside_lock); the page's words are changed only by
 * the compare-and-swaps above, each one step.
 *
 * Abstraction: one message per direction (number 0), so a tag or a
 * decision names a generation only. The futex wait's 20-ms bound may end a
 * sleep at any time; a lost wake-up is an assertion (see SLEEP).
 *
 * Switches:
 *   FAULT_EARLY_JOIN  take out the mend that the server counts its client
 *                     only once the client's channel has come (issue 17,
 *                     item 3; as built on the branch pipe: accept_waiting_client
 *                     takes the channel packet before the instance is
 *                     connected, and listens again for a client gone before
 *                     it): the connect completes at the accept.
 *   FAULT_GIVEUP_UNSETTLED  take out the mend that every give-up of a sent
 *                     message settles it (found by this model; as built on
 *                     the branch pipefix: taken_before_giving_up, and the
 *                     step's generation in io_slot): a writer that finds its
 *                     reader gone or its connection disconnected only looks
 *                     at the page, while a reader still inside its step can
 *                     take the message after that look.
 *   CLOSE_RACE (0/1), DEATHS (0/1), CLIENTS (1/2), EARLY_CLOSE (0/1: the
 *   server may close right after its wait).
 */

#ifndef CLOSE_RACE
#define CLOSE_RACE 0
#endif
#ifndef DEATHS
#define DEATHS 1
#endif
#ifndef CLIENTS
#define CLIENTS 2
#endif
#ifndef EARLY_CLOSE
#define EARLY_CLOSE 1
#endif

#define NPROC 3
#define SRV 0

#define OK 0
#define FILE_NOT_FOUND 2
#define BROKEN_PIPE 109
#define PIPE_BUSY 231
#define NO_DATA 232
#define NOT_CONNECTED 233
#define ABORTED 995
#define PENDING 255

/* directions on the page: 0 to the server, 1 to the client */
#define TO_SRV 0
#define TO_CLI 1

mtype = { CHANNEL, MSG };

/* ---- the instance ---- */
bool published;        /* its files exist (unlinked at the close) */
bool listening;        /* its listening socket accepts connections */
byte backlog;          /* the client waiting to be accepted: p, 0 none */
byte claimBy;          /* the client holding the claim lock: p, 0 none */
byte gen;              /* the page's generation */
byte decGen[2];        /* decided: the generation decided, 255 none */
byte decVal[2];        /* 1 taken, 2 aborted */
byte sleeping[2];      /* the sleeping tag: generation + 1, 0 none */
bool pastClaim[2];     /* the reader has decided and looked for the tag */

/* ---- the connection: the client's socket (to the server) and its pair
 * (to the client); each ends once either side shuts it or dies ---- */
chan c2s = [2] of { mtype };
chan s2c = [1] of { mtype };
bool c2sEnded, s2cEnded;
byte joinedBy;         /* the client whose socket the server accepted */

/* ---- the server end (pipe_end) ---- */
byte sLock;            /* the end's lock: owner _pid */
bool sConnected;       /* state_connected */
bool sAccepted;        /* sock set */
bool sChannel;         /* pair_sock set */
bool sClosed;
/* slots: 0 read, 1 write, 2 connect */
bool busy[3], driving[3], cancelled[3], wake[3];
byte cancelCode[3];
byte result[3];        /* PENDING while not complete */
bool announced;        /* the server writer's tag is on the page */
bool wSent;            /* the server's write has sent its message */
/* the library's record */
bool libClosing;
bool libConnected;
byte libOps;

/* ---- what the ends reported ---- */
byte openResult[NPROC];
byte waitResult = PENDING;
byte wres[NPROC];       /* 1 TRUE, 2 FALSE */
byte delivered[NPROC];  /* the message written by end p was read */
bool excused[NPROC];    /* the reader of p's message closed early or died */
bool alive[NPROC];
bool done[NPROC];
byte deaths;

/* The end's lock (a pthread mutex): a release hands it to a waiter, so
 * that a thread that loops through the lock cannot starve another. */
byte sWait;
#define lock() \
    atomic { if :: sLock == 0 -> sLock = _pid :: else -> sWait = sWait | (1 << _pid) fi }; \
    (sLock == _pid)
#define unlock() \
    atomic { if \
             :: sWait == 0 -> sLock = 0 \
             :: sWait & 2 -> sLock = 1; sWait = sWait & ~2 \
             :: sWait & 4 -> sLock = 2; sWait = sWait & ~4 \
             fi }

/*
 * A writer whose reader is gone or whose connection was disconnected
 * settles the message as given up by the same compare-and-swap as a cancel
 * (taken_before_giving_up), so that a reader still inside its step either
 * took it first (the write succeeds) or drops it; the server's reader
 * decides under the generation its step began with (io_slot::generation).
 * With the fault, the writer only looks whether the reader took the message
 * first, and the reader decides under the end's current generation, which a
 * disconnect on another thread bumps.
 */
#ifdef FAULT_GIVEUP_UNSETTLED
#define GIVE_UP(d, c) res = (decGen[d] == 0 && decVal[d] == 1 -> OK : c)
#define READ_GEN gen
#else
#define GIVE_UP(d, c) decide(d, 0, 2, won); res = (won -> c : OK)
#define READ_GEN 0
#endif

/*
 * sleep_for_reader: the futex wait on the tag, ended by the reader's
 * wake-up (the tag taken away) or by the 20-ms bound, which may come at any
 * time. A wake-up is lost when the bound ends a sleep whose message the
 * reader has taken and whose tag it has passed by without taking it: the
 * write then completes 20 ms late.
 */
#define SLEEP(d, r) \
    if \
    :: sleeping[d] != 1 -> skip \
    :: else -> assert(!(alive[r] && pastClaim[d] && decGen[d] == 0 && decVal[d] == 1)) \
    fi

/* decide: settles the fate of direction d's message of generation g */
inline decide(d, g, v, won) {
    atomic {
        if
        :: decGen[d] == g && decVal[d] != 0 -> won = (decVal[d] == v)
        :: decGen[d] != 255 && decGen[d] > g -> won = false
        :: else -> decGen[d] = g; decVal[d] = v; won = true
        fi
    }
}

/* wake_sleeper / claim_sleeper: takes the tag of generation g away */
inline take_tag(d, g, took) {
    atomic {
        if
        :: sleeping[d] == g + 1 -> sleeping[d] = 0; took = true
        :: else -> took = false
        fi
    }
}

/* the server disconnected its client (the client's generation is old) */
#define gonePeer(d) ((d) == TO_CLI && gen != 0)

/*
 * A reader's read_step for direction d on chan q with its end flag qEnded,
 * the reader's generation g: the message (MSG) is taken, or the end of the
 * socket. Returns res; delivered is counted for writer w.
 */
inline take_message(d, q, qEnded, g, w, res) {
    do
    :: atomic { (len(q) > 0) && d == TO_SRV && !sChannel -> q?_; sChannel = true }
    :: atomic { (len(q) > 0) && (d == TO_CLI || sChannel) -> q?_ }
        /* message_taken */
        decide(d, g, 1, won);
        if
        :: won ->
            take_tag(d, g, took);  /* then futex_wake_word when took */
            pastClaim[d] = true;
            delivered[w]++;
            res = OK;
            break
        :: else ->
            /* given up by its writer: dropped */
            skip
        fi
    :: atomic { (len(q) == 0) && qEnded -> res = BROKEN_PIPE; break }
    :: atomic { gonePeer(d) -> res = NOT_CONNECTED; break }
    od;
    won = false; took = false
}


bool serverOpened;
bool srvIdle;           /* the server polls for a client that may never come */

/*
 * accept_waiting_client, the end's lock held: the listener is shut for new
 * connections first, then the waiting client accepted. The code counts the
 * connection here; the mend counts it once the client's channel packet has
 * been taken, so that the client's open can no longer fail for the
 * handshake, and listens again for a client that left before sending it.
 */
#ifdef FAULT_EARLY_JOIN
#define ACCEPT() \
    atomic { if :: !sClosed && listening && backlog != 0 && !sAccepted -> \
                    listening = false; joinedBy = backlog; backlog = 0; sAccepted = true; \
                    sConnected = true \
                :: else -> skip fi }
#define CHANNEL_IN false
#else
#define ACCEPT() \
    atomic { if :: !sClosed && listening && backlog != 0 && !sAccepted -> \
                    listening = false; joinedBy = backlog; backlog = 0; sAccepted = true \
                :: else -> skip fi; \
             if :: sAccepted && !sConnected && ((len(c2s) > 0) && !sChannel) -> \
                    c2s?_; sChannel = true; sConnected = true \
                :: sAccepted && !sConnected && (len(c2s) == 0) && c2sEnded && !sClosed -> \
                    sAccepted = false; joinedBy = 0; listening = true \
                :: else -> skip fi }
#define CHANNEL_IN (sAccepted && !sConnected && ((len(c2s) > 0) || c2sEnded))
#endif
#define JOINED sConnected

/* cancel_slot_locked of the write that no thread drives */
#ifdef FAULT_GIVEUP_UNSETTLED
#define SETTLE_ON_CANCEL sConnected
#else
/* a sent message is settled whatever the state, under the write's own
 * generation */
#define SETTLE_ON_CANCEL true
#endif
#define CANCEL_WRITE(c) \
    if \
    :: wSent && SETTLE_ON_CANCEL -> \
        if :: announced -> announced = false; take_tag(TO_CLI, 0, took) :: else -> skip fi; \
        decide(TO_CLI, 0, 2, won); \
        busy[1] = false; result[1] = (won -> c : OK) \
    :: else -> busy[1] = false; result[1] = c \
    fi

/*
 * cancel_slot_locked of the server's slot i with code c, the end's lock
 * held: a driven slot is asked to end (cancelled, its wake eventfd, and a
 * write's sleeping tag taken away); one that no thread drives ends here.
 */
inline cancel_slot(i, c) {
    if
    :: busy[i] && driving[i] ->
        cancelled[i] = true; cancelCode[i] = c; wake[i] = true;
        if
        :: i == 1 && sConnected -> take_tag(TO_CLI, gen, took)   /* wake_sleeper */
        :: else -> skip
        fi
    :: busy[i] && !driving[i] && i == 1 -> cancelled[i] = false; CANCEL_WRITE(c)
    :: busy[i] && !driving[i] && i != 1 -> cancelled[i] = false; busy[i] = false; result[i] = c
    :: else -> skip
    fi
}

/*
 * IPCPipeClose on the server: closing once; CancelIoEx of each pending
 * operation and GetOverlappedResult until it has ended; DisconnectNamedPipe;
 * the wait for the operations; CloseHandle (pipe_close_handle).
 */
#define SERVER_CLOSE() \
    atomic { if :: libClosing -> first = false :: else -> libClosing = true; first = true fi }; \
    if \
    :: first -> \
        libConnected = false; \
        lock(); \
        cancel_slot(2, ABORTED); cancel_slot(0, ABORTED); cancel_slot(1, ABORTED); \
        unlock(); \
        (!busy[0] && !busy[1] && !busy[2]); \
        /* DisconnectNamedPipe */ \
        lock(); \
        ACCEPT(); \
        if \
        :: sConnected -> \
            atomic { gen++; c2sEnded = true; s2cEnded = true }; \
            take_tag(TO_SRV, 0, took); take_tag(TO_CLI, 0, took); \
            sConnected = false; \
            cancel_slot(0, NOT_CONNECTED); cancel_slot(1, NOT_CONNECTED) \
        :: else -> skip \
        fi; \
        unlock(); \
        (libOps == 0); \
        /* pipe_close_handle */ \
        lock(); \
        atomic { sClosed = true; \
                 if :: sAccepted -> c2sEnded = true; s2cEnded = true :: else -> skip fi; \
                 /* the listener shut: a client in its backlog is refused */ \
                 listening = false; \
                 if :: backlog != 0 -> c2sEnded = true; backlog = 0 :: else -> skip fi }; \
        if :: sConnected -> take_tag(TO_SRV, gen, took) :: else -> skip fi; \
        published = false; \
        cancel_slot(0, BROKEN_PIPE); cancel_slot(1, BROKEN_PIPE); cancel_slot(2, BROKEN_PIPE); \
        unlock() \
    :: else -> skip \
    fi

/* ---- the server ---- */

/*
 * The server writer's steps after its message is sent, with the end's lock
 * held between them: reader_took_it, then sleeps and looks (await_reader)
 * until the message is taken, the reader is gone, or the write is
 * cancelled.
 */
proctype Server() {
    bool won, took, asleep, looked, first;
    byte res, g;
    {
        /* CreateNamedPipeA */
        atomic { published = true; listening = true }
        /* IPCPipeListen: ConnectNamedPipe overlapped; the connect slot */
        lock();
        ACCEPT();
        if
        :: JOINED -> libConnected = true; result[2] = OK
        :: else -> busy[2] = true; result[2] = PENDING
        fi;
        unlock();
        openResult[SRV] = OK;
        serverOpened = true;

        /* IPCPipeWaitForClient */
        if
        :: libClosing -> waitResult = ABORTED; goto closing
        :: !libClosing && libConnected -> waitResult = OK
        :: else ->
            libOps++;
            /* run_slot(connect, INFINITE) */
            lock();
            do
            :: result[2] != PENDING -> break
            :: else ->
                if
                :: cancelled[2] -> cancelled[2] = false; busy[2] = false; result[2] = cancelCode[2]
                :: else ->
                    ACCEPT();
                    if
                    :: JOINED -> busy[2] = false; result[2] = OK
                    :: else ->
                        /* poll the listener and the wake eventfd */
                        driving[2] = true;
                        unlock();
                        /* no client may ever come: an idle server, not a fault */
                        srvIdle = true;
end_idle:               (backlog != 0 || wake[2] || CHANNEL_IN);
                        srvIdle = false;
                        wake[2] = false;
                        lock();
                        driving[2] = false
                    fi
                fi
            od;
            unlock();
            if
            :: result[2] == OK && !libClosing -> libConnected = true; waitResult = OK
            :: else -> waitResult = ABORTED
            fi;
            libOps--
        fi;
        if
        :: waitResult != OK -> goto closing
        :: else
        fi;
        /* a server of one client may close right after its wait */
        if
        :: EARLY_CLOSE -> excused[1] = true; excused[2] = true; goto closing
        :: true
        fi;

        /* IPCPipeRead: the request */
        libOps++;
        if
        :: libClosing -> res = NOT_CONNECTED
        :: else ->
            busy[0] = true; result[0] = PENDING;
            lock();
            do
            :: result[0] != PENDING -> break
            :: result[0] == PENDING && cancelled[0] -> cancelled[0] = false; busy[0] = false; result[0] = cancelCode[0]
            :: result[0] == PENDING && !cancelled[0] && !sConnected ->
                busy[0] = false; result[0] = NOT_CONNECTED
            :: result[0] == PENDING && !cancelled[0] && sConnected ->
                /* read_step outside the lock, or a poll */
                driving[0] = true;
                unlock();
                if
                :: (len(c2s) > 0) || c2sEnded ->
                    take_message(TO_SRV, c2s, c2sEnded, READ_GEN, joinedBy, res);
                    lock();
                    busy[0] = false; result[0] = res
                :: atomic { (len(c2s) == 0) && !c2sEnded -> ((len(c2s) > 0) || c2sEnded || wake[0]) };
                    wake[0] = false;
                    lock()
                fi;
                driving[0] = false
            od;
            unlock();
            res = result[0]
        fi;
        libOps--;
        if
        :: res != OK -> goto closing
        :: else
        fi;

        /* IPCPipeWrite: the reply */
        libOps++;
        if
        :: libClosing || !libConnected -> wres[SRV] = 2; libOps--; goto closing
        :: else
        fi;
        busy[1] = true; result[1] = PENDING; looked = false; wSent = false;
        lock();
        do
        :: result[1] != PENDING -> break
        :: result[1] == PENDING && cancelled[1] ->
            cancelled[1] = false;
            CANCEL_WRITE(cancelCode[1])
        :: result[1] == PENDING && !cancelled[1] && !sConnected ->
            /* run_slot: the end is no longer connected */
            if
            :: wSent && SETTLE_ON_CANCEL -> decide(TO_CLI, 0, 2, won); res = (won -> NOT_CONNECTED : OK)
            :: else -> res = NOT_CONNECTED
            fi;
            busy[1] = false; result[1] = res
        :: result[1] == PENDING && !cancelled[1] && sConnected && !sChannel ->
            /* the client's channel packet comes first on its socket */
            if
            :: atomic { ((len(c2s) > 0) && !sChannel) -> c2s?_; sChannel = true }
            :: atomic { (len(c2s) == 0) && c2sEnded -> busy[1] = false; result[1] = NO_DATA }
            :: atomic { (len(c2s) == 0) && !c2sEnded -> ((len(c2s) > 0) || c2sEnded || wake[1]) }
                wake[1] = false
            fi
        :: result[1] == PENDING && !cancelled[1] && sConnected && sChannel && !wSent ->
            driving[1] = true;
            unlock();
            /* write_step: sendmsg of the whole message, ack wanted */
            atomic {
                if
                :: s2cEnded -> res = NO_DATA
                :: else -> s2c!MSG; wSent = true; res = PENDING
                fi
            }
            if
            :: res == PENDING ->
                /* reader_took_it: the watch */
                if
                :: decGen[TO_CLI] == 0 && decVal[TO_CLI] == 1 -> res = OK
                :: else ->
                    sleeping[TO_CLI] = 1;      /* the tag of generation 0 */
                    announced = true;
                    if
                    :: decGen[TO_CLI] == 0 && decVal[TO_CLI] == 1 ->
                        /* withdraw_sleeper */
                        announced = false;
                        take_tag(TO_CLI, 0, took);
                        if
                        :: took -> res = OK
                        :: else -> skip        /* the reader's wake-up comes */
                        fi
                    :: else -> skip
                    fi
                fi
            :: else -> skip
            fi;
            lock();
            driving[1] = false;
            if
            :: res != PENDING -> busy[1] = false; result[1] = res
            :: else -> skip
            fi
        :: result[1] == PENDING && !cancelled[1] && sConnected && sChannel && wSent ->
            /* sleep_for_reader: outside the lock, on the tag */
            driving[1] = true;
            unlock();
            if
            :: atomic { announced && sleeping[TO_CLI] == 1 -> SLEEP(TO_CLI, joinedBy) }
            :: else -> skip
            fi;
            /* await_reader */
            asleep = announced && sleeping[TO_CLI] == 1;
            first = !looked;
            looked = true;
            if
            :: decGen[TO_CLI] == 0 && decVal[TO_CLI] == 1 ->
                if :: announced -> announced = false; take_tag(TO_CLI, 0, took) :: else -> skip fi;
                res = OK
            :: else ->
                if
                :: asleep && first -> res = PENDING
                :: s2cEnded ->
                    /* reader_gone */
                    if :: announced -> announced = false; take_tag(TO_CLI, 0, took) :: else -> skip fi;
                    /* taken_before_giving_up */
                    GIVE_UP(TO_CLI, BROKEN_PIPE)
                :: else -> res = PENDING;
                    if
                    :: !asleep ->
                        /* POLLIN on the write socket, or the wake eventfd */
                        (s2cEnded || wake[1] || cancelled[1]); wake[1] = false
                    :: else -> skip
                    fi
                fi
            fi;
            lock();
            driving[1] = false;
            if
            :: res != PENDING -> busy[1] = false; result[1] = res
            :: else -> skip
            fi
        od;
        unlock();
        wres[SRV] = (result[1] == OK -> 1 : 2);
        libOps--;
closing:
        SERVER_CLOSE()
    } unless { !alive[SRV] };
    done[SRV] = true
}

#if CLOSE_RACE
/* A second thread of the server closes the handle meanwhile. */
proctype ServerCloser() {
    bool won, took, first;
    {
        serverOpened;
        /* a close that may come before the request is read */
        excused[1] = true; excused[2] = true;
        SERVER_CLOSE()
    } unless { !alive[SRV] }
}
#endif

/* ---- a client ---- */

proctype Client(byte p) {
    bool won, took, asleep, aslp, looked, first, retried;
    byte res;
    {
        serverOpened || !alive[SRV];
        /* IPCOpen tries the client open again while it finds the instance
         * busy (here: once more) */
retry:
        /* CreateFileA: join_from_queue / scan_instances, try_join */
        if
        :: atomic { !published || !alive[SRV] -> res = FILE_NOT_FOUND }  /* instance_dead */
        :: atomic { published && alive[SRV] ->
               /* the claim lock of the generation */
               if :: claimBy == 0 -> claimBy = p; res = OK :: else -> res = PIPE_BUSY fi }
        fi;
        if
        :: res == OK ->
            /* connect(): into the backlog of 0 of a listening socket */
            atomic {
                if
                :: listening && backlog == 0 && !sAccepted ->
                    /* a fresh connection: its sockets, nothing in them */
                    backlog = p; c2sEnded = false; s2cEnded = false;
                    do :: (len(c2s) > 0) -> c2s?_ :: else -> break od
                :: else -> res = PIPE_BUSY; claimBy = 0
                fi
            }
        :: else -> skip
        fi;
        if
        :: res == OK ->
            /* send_channel: the first packet, on the connected socket */
            atomic {
                if
                :: !c2sEnded -> c2s!CHANNEL
                :: else -> res = PIPE_BUSY; claimBy = 0
                fi
            }
        :: else -> skip
        fi;
        if
        :: res == PIPE_BUSY && !retried -> retried = true; goto retry
        :: else
        fi;
        openResult[p] = res;
        if
        :: res != OK -> goto leave
        :: else
        fi;

        /* WriteFile, the request: write_step, reader_took_it, await_reader */
        atomic {
            if
            :: gen != 0 -> res = NOT_CONNECTED
            :: gen == 0 && c2sEnded -> res = NO_DATA
            :: else -> c2s!MSG; res = PENDING
            fi
        }
        if
        :: res == PENDING ->
            if
            :: decGen[TO_SRV] == 0 && decVal[TO_SRV] == 1 -> res = OK
            :: else ->
                sleeping[TO_SRV] = 1;
                asleep = true;                 /* announced */
                if
                :: decGen[TO_SRV] == 0 && decVal[TO_SRV] == 1 ->
                    asleep = false; take_tag(TO_SRV, 0, took);
                    if :: took -> res = OK :: else -> skip fi
                :: else -> skip
                fi
            fi
        :: else -> skip
        fi;
        looked = false;
        do
        :: res != PENDING -> break
        :: else ->
            /* sleep_for_reader */
            if
            :: atomic { asleep && sleeping[TO_SRV] == 1 -> SLEEP(TO_SRV, SRV) }
            :: else -> skip
            fi;
            if
            :: gen != 0 ->
                /* disconnected: taken_before_giving_up */
                GIVE_UP(TO_SRV, NOT_CONNECTED)
            :: else ->
                /* await_reader: the sleeping word before the decided one */
                aslp = asleep && sleeping[TO_SRV] == 1;
                first = !looked; looked = true;
                if
                :: decGen[TO_SRV] == 0 && decVal[TO_SRV] == 1 ->
                    if :: asleep -> asleep = false; take_tag(TO_SRV, 0, took) :: else -> skip fi;
                    res = OK
                :: else ->
                    if
                    :: aslp && first -> skip
                    :: c2sEnded ->
                        if :: asleep -> asleep = false; take_tag(TO_SRV, 0, took) :: else -> skip fi;
                        GIVE_UP(TO_SRV, BROKEN_PIPE)
                    :: else ->
                        if
                        :: !aslp ->
                            asleep = false;
                            (c2sEnded || gen != 0)     /* poll POLLIN */
                        :: else -> skip
                        fi
                    fi
                fi
            fi
        od;
        wres[p] = (res == OK -> 1 : 2);
        if
        :: res != OK -> goto closing
        :: else
        fi;

        /* ReadFile, the reply */
        take_message(TO_CLI, s2c, s2cEnded, 0, SRV, res);
closing:
        /* CloseHandle: pipe_close_handle; the claim lock goes with the
         * lock file's descriptor */
        atomic {
            c2sEnded = true; s2cEnded = true;
            take_tag(TO_CLI, 0, took);
            claimBy = 0
        }
leave:
        skip
    } unless { !alive[p] };
    atomic { alive[p] = false; done[p] = true }
}

/* One death at any step, or none. */
proctype Killer() {
    byte v;
    if
    :: DEATHS > 0 ->
        select (v : 0 .. NPROC - 1);
        atomic {
            if
            :: alive[v] && !done[v] && (v == SRV || v <= CLIENTS) ->
                alive[v] = false; deaths++;
                /* its descriptors close: the connection's sockets end, a
                 * client in the backlog is refused, byte locks go */
                if
                :: v == SRV ->
                    sLock = 0; sWait = 0;
                    listening = false; published = false;
                    if :: backlog != 0 -> c2sEnded = true; backlog = 0 :: else -> skip fi;
                    if :: sAccepted -> c2sEnded = true; s2cEnded = true :: else -> skip fi;
                    excused[1] = true; excused[2] = true
                :: else ->
                    /* a connection still in the backlog stays there: its
                     * accept gives what it sent, then its end */
                    if :: backlog == v -> c2sEnded = true; s2cEnded = true :: else -> skip fi;
                    if :: joinedBy == v -> c2sEnded = true; s2cEnded = true :: else -> skip fi;
                    if :: claimBy == v -> claimBy = 0 :: else -> skip fi;
                    excused[SRV] = true
                fi
            :: else -> skip
            fi
        }
    :: else -> skip
    fi
}

init {
    atomic {
        byte k;
        for (k : 0 .. NPROC - 1) { alive[k] = true; openResult[k] = PENDING }
        decGen[0] = 255; decGen[1] = 255;
        run Server();
#if CLOSE_RACE
        run ServerCloser();
#endif
        run Client(1);
#if CLIENTS > 1
        run Client(2);
#else
        done[2] = true; alive[2] = false;
#endif
        run Killer()
    }
    done[1] && done[2] && (done[0] || srvIdle);
    /* A write that returned TRUE delivered its message unless its reader
     * closed early or died; one that returned FALSE delivered nothing. */
    assert(!(wres[SRV] == 1 && delivered[SRV] == 0 && !excused[SRV]));
    assert(!(wres[1] == 1 && delivered[1] == 0 && !excused[1]));
    assert(!(wres[2] == 1 && delivered[2] == 0 && !excused[2]));
    assert(!(wres[SRV] == 2 && delivered[SRV] != 0));
    assert(!(wres[1] == 2 && delivered[1] != 0));
    assert(!(wres[2] == 2 && delivered[2] != 0));
    assert(delivered[SRV] <= 1 && delivered[1] <= 1 && delivered[2] <= 1);
    /* The two ends agree on whether they joined: a server whose wait
     * succeeded was joined by a client whose open succeeded (unless that
     * client died inside its open), and by no other. */
    assert(!(waitResult == OK && openResult[joinedBy] != OK && openResult[joinedBy] != PENDING));
    assert(!(openResult[1] == OK && openResult[2] == OK && deaths == 0))
}

ltl ends { <> (done[1] && done[2] && (done[0] || srvIdle)) }
