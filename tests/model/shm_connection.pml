/*
 * The shared-memory connection between one server process and two client
 * processes of one service name, at the granularity of the atomic steps and
 * locks of api/IPC/IPCMemory.cpp, IPCNames.cpp and IPCQueue.cpp.
 *
 * Processes (index): 0 the server, 1 and 2 the clients. The server runs a
 * main thread (open, wait for the client, read its request, write the reply,
 * close) and, with CLOSE_RACE, a second thread that closes the same handle
 * at any moment after the open. Each client opens, writes one request,
 * reads the reply and closes; then its process exits. A process may die at
 * any step (at most DEATHS deaths in a run): its mutexes are then abandoned
 * (the next MutexAcquire gets them, WAIT_ABANDONED counting as success), the
 * named objects it alone held vanish, and its process handle is signalled,
 * which fires the peer's process watch.
 *
 * Steps and the functions they stand for:
 *   reg_lock / reg_unlock       IPCNamesLock(Within) / IPCNamesUnlock
 *   register                    IPCNamesRegister (one slot: the name's)
 *   claim                       IPCNamesClaimKeep, IPCNamesClaimEnd
 *   open queues, publish        IPCMemFindProcess (client), IPCQueueOpen (both
 *                               rings), IPCMemPublishProcess
 *   send                        IPCMemSendMessage: mutex, room poll, put,
 *                               release, ReleaseSemaphore (under the mutex
 *                               with SIGNAL_UNDER_MUTEX, as on Windows),
 *                               IPCMemPeerEnded
 *   wait_msg                    IPCMemWaitForMessage with
 *                               IPCMemWaitForSemaphoreOrPeer (spinning,
 *                               IPCMemSpin, takes the count without sleeping
 *                               and is the same step)
 *   take                        IPCMemTakeMessage
 *   read                        IPCMemRead (heartbeat, silence limit)
 *   wait_client                 IPCMemWaitForClient, IPCMemWatchClient
 *   close                       IPCMemClose, IPCMemCloseObjects,
 *                               IPCMemGiveBackSlot
 *
 * Abstraction: a ring holds at most RING whole messages (type, id); a put
 * and a get of one message are single steps under the ring's mutex, as in
 * the code. Time is abstract: a wait on the read semaphore may time out
 * whenever none of its objects is signalled, and each expired wait is one
 * 10-s tick of its reader: the silence limit is the third tick without
 * word from the peer, a heartbeat goes out after a tick without sending. The
 * wait for room is bounded to ROOM_TRIES looks. The registry mapping stays
 * (some other server process of the machine holds it); its slot for the
 * name is modelled alone.
 *
 * Switches:
 *   FAULT_CLOSE_SILENT  take out the mend that a server closing with a
 *                       client that may have claimed its registration, and
 *                       that it never accepted, tells that client (issue
 *                       17, item 2; as built on the branch shm:
 *                       IPCMemClientMayHaveClaimed, clientAccepted).
 *   FAULT_WRITE_LOST    take out the mend that a write whose peer ended
 *                       reports failure only for a message still in the
 *                       ring (issue 17, item 1; as built on the branch shm:
 *                       IPCMemLeftUnread, IPCMemReaderAtWork).
 *   FAULT_OPEN_UNWATCHED  take out the mend that a client whose server's
 *                       process ended during its open fails that open
 *                       (found by this model; built: IPCMemFindProcess
 *                       looks for the Process mapping before the rings,
 *                       IPCMemPublishProcess fails the open when the
 *                       process in it has ended).
 *   FAULT_CLAIM_ORPHAN  take out the mend that the server's wait, at the
 *                       end of each 10-s wait, looks under the registry
 *                       lock for a registration claimed by a client that
 *                       died inside its open (found by this model; built:
 *                       IPCMemClaimOrphaned); without it the server waits
 *                       for ever.
 *   FAULT_SEND_AFTER_GOODBYE  take out the mend that a data send looks at
 *                       closing under the ring's mutex: a write racing its
 *                       own end's close on another thread can then put its
 *                       message behind the close's goodbye and return TRUE
 *                       (found by this model; as built on the branch
 *                       shmfix, IPCMemSendMessage).
 *   CLIENTS (1/2), HEARTBEAT (0/1), CLOSE_RACE (0/1), DEATHS (0/1), SERVER_SKIPS_WAIT (0/1:
 *   the server may close without waiting).
 */

#ifndef HEARTBEAT
#define HEARTBEAT 0
#endif
#ifndef CLIENTS
#define CLIENTS 2
#endif
#ifndef CLOSE_RACE
#define CLOSE_RACE 0
#endif
#ifndef DEATHS
#if HEARTBEAT
#define DEATHS 0
#else
#define DEATHS 1
#endif
#endif
#ifndef SERVER_SKIPS_WAIT
#define SERVER_SKIPS_WAIT 1
#endif

#define NPROC 3
#define SRV 0
#define RING 3
#define ROOM_TRIES 2
#define SILENCE_LIMIT 3

/* results */
#define OK 0
#define NOT_CONNECTED 233
#define FILE_NOT_FOUND 2
#define DISK_FULL 112
#define ABORTED 995
#define BAD_DATA 13

/* wait outcomes */
#define W_OBJECT 1
#define W_PEER 2
#define W_TIMEOUT 3
#define W_CLOSING 4

mtype = { CONNECT, DISC, DATA, HB };

/* message ids: 1, 2 the clients' requests, 3 the server's reply */
#define NMSG 4
#define REPLY 3

/* ---- shared state ---- */

/* The registry mutex and the name's slot. */
/* Mutexes: 0 the registry's, 1 the ring to the server's, 2 the ring to
 * the client's. Owner: the owning thread's _pid, 0 when free; waiters: a
 * set of _pid bits. A release hands the mutex to a waiter, so that a
 * thread that polls under a mutex cannot starve another's acquire. */
#define REG 0
#define MS 1
#define MC 2
byte mOwner[3];
byte mWait[3];
byte tproc[8];          /* the process of each thread (_pid) */
bool slotInUse;
bool slotPending;
byte slotUsers;

/* The instance's named objects: the ring to the server (S), the ring to the
 * client (C), each with its mutex and read semaphore, and the Process
 * mapping (P). hold*[p]: process p holds them. */
chan toS = [RING] of { mtype, byte };
chan toC = [RING] of { mtype, byte };
byte semS, semC;
bool holdS[NPROC], holdC[NPROC], holdP[NPROC];
byte idsServer, idsClient; /* the Process mapping's ids: process + 1 */

bool alive[NPROC];
byte deaths;
/* messages taken from each ring (the readers' progress that a writer sees
 * in the read offset), and what each end saw at its last put */
byte takesS, takesC;
byte lastTakes[NPROC];
#define TAKES(m) ((m) == MS -> takesS : takesC)

/* Per end (0 server, 1 and 2 the clients): the connection record. */
typedef Rec {
    bool connected;
    bool closing;
    byte ops;        /* activeOperations */
    byte blocked;    /* blockedWaits */
    bool peerEnded;
    byte watch;      /* peerProcess: the watched process + 1, 0 none */
    bool queues;     /* the record holds its queues */
    byte silence;    /* ticks since the peer was last heard */
    byte sinceSent;  /* ticks since this end last sent */
    bool slot;       /* server: registrySlot set */
};
Rec rec[NPROC];

/* What the ends reported, for the properties. */
byte openResult[NPROC];     /* 255 while not returned */
byte waitResult = 255;      /* the server's wait */
byte wres[NMSG];            /* 0 not returned, 1 TRUE, 2 FALSE */
byte delivered[NMSG];       /* reads that returned the message */
byte readBy[NMSG];          /* the end that read it */
bool readerGone[NMSG];      /* the reader's end closed early or died
                             * while the message could still come */
byte silenceEnd;            /* a read ended by the silence limit: end + 1 */
bool peerDownAtSilence;     /* ... while its peer's end was closed or dead */
bool done[NPROC];           /* the process's threads have ended */
bool serverClosed;          /* the server's close has begun */
bool closeDone[NPROC];      /* the end's close has ended */
bool goneAtWait[NPROC];     /* see wait_msg */
byte connectedClient;       /* the client whose open succeeded: 1 or 2 */

/* ---- helpers ---- */

#define holdsAll(p) (holdS[p] && holdC[p])
#define existsS (holdS[0] || holdS[1] || holdS[2])
#define existsC (holdC[0] || holdC[1] || holdC[2])
#define existsP (holdP[0] || holdP[1] || holdP[2])

/* MutexAcquire: waits; a dead owner has left the mutex abandoned, which
 * the death below turns into a free one. */
/* MutexAcquire: waits; a dead owner has left the mutex abandoned, which
 * the death below hands on like a release (WAIT_ABANDONED is success). */
#define acquire(i, p) \
    atomic { if :: mOwner[i] == 0 -> mOwner[i] = _pid \
                :: else -> mWait[i] = mWait[i] | (1 << _pid) fi }; \
    (mOwner[i] == _pid)

/* ReleaseMutex: to a waiter, if any. */
inline handoff(h_i) {
    if
    :: mWait[h_i] == 0 -> mOwner[h_i] = 0
    :: mWait[h_i] & 2 -> mOwner[h_i] = 1; mWait[h_i] = mWait[h_i] & ~2
    :: mWait[h_i] & 4 -> mOwner[h_i] = 2; mWait[h_i] = mWait[h_i] & ~4
    :: mWait[h_i] & 8 -> mOwner[h_i] = 3; mWait[h_i] = mWait[h_i] & ~8
    :: mWait[h_i] & 16 -> mOwner[h_i] = 4; mWait[h_i] = mWait[h_i] & ~16
    :: mWait[h_i] & 32 -> mOwner[h_i] = 5; mWait[h_i] = mWait[h_i] & ~32
    fi
}
#define release(i) atomic { handoff(i) }

/* With the heartbeat, time matters: a 10-s wait expires only when no other
 * thread can move (Promela's timeout), so that no peer is taken for silent
 * while it simply has not been scheduled; a stopped peer is not modelled.
 * (Then no process dies: a killer that may act at any time would keep the
 * system from ever being still.) Without it, a wait may expire whenever
 * none of its objects is signalled. */
#if HEARTBEAT
#define EXPIRES timeout &&
#else
#define EXPIRES
#endif

/* Abstract time: an expired wait is a tick of its reader. Without the
 * heartbeat nothing looks at it. */
#if HEARTBEAT
#define tick(t_e) \
    if :: rec[t_e].silence < SILENCE_LIMIT -> rec[t_e].silence++ :: else -> skip fi; \
    if :: rec[t_e].sinceSent < 2 -> rec[t_e].sinceSent++ :: else -> skip fi
#define stamp_sent(t_e) rec[t_e].sinceSent = 0
#define stamp_heard(t_e) rec[t_e].silence = 0
#else
#define tick(t_e) skip
#define stamp_sent(t_e) skip
#define stamp_heard(t_e) skip
#endif

#define TAKEN(m) if :: (m) == MS -> takesS++ :: else -> takesC++ fi

/* IPCMemPeerEnded */
inline peer_ended(pe_e, pe_out) {
    atomic {
        if
        :: rec[pe_e].peerEnded -> pe_out = true
        :: !rec[pe_e].peerEnded && rec[pe_e].watch != 0 && !alive[rec[pe_e].watch - 1] ->
            rec[pe_e].peerEnded = true; pe_out = true
        :: else -> pe_out = false
        fi
    }
}

/*
 * IPCMemSendMessage: ring q with semaphore sem and mutex m, from end e of
 * process p. whileDown lets a goodbye through on an end that is down.
 */
inline mem_send(s_e, s_p, s_q, s_sem, s_m, s_t, s_id, s_down, s_res) {
    tries = 0;
    if
    :: (!s_down && !rec[s_e].connected) || !rec[s_e].queues -> s_res = NOT_CONNECTED
    :: else ->
        if
        :: !s_down && rec[s_e].peerEnded -> s_res = NOT_CONNECTED
        :: else ->
            acquire(s_m, s_p);
            s_res = OK;
#ifndef FAULT_SEND_AFTER_GOODBYE
            /* A close that began meanwhile on another thread may have put
             * its goodbye into the ring already: data behind it is never
             * read. (The close's own goodbye is a disconnect.) */
            if
            :: s_t == DATA && rec[s_e].closing -> s_res = NOT_CONNECTED
            :: else -> skip
            fi;
#endif
            do
            :: s_res != OK -> break
            :: len(s_q) < RING -> break
            :: len(s_q) >= RING && tries >= ROOM_TRIES -> s_res = DISK_FULL; break
            :: len(s_q) >= RING && tries < ROOM_TRIES ->
                tries++;
                release(s_m);
                /* the room wait or the 10-ms sleep */
                acquire(s_m, s_p);
                peer_ended(s_e, ended);
                if
                :: !s_down && (!rec[s_e].connected || ended) -> s_res = NOT_CONNECTED; break
                :: else -> skip
                fi
            od;
            if
            :: s_res == OK ->
                atomic {
                    s_q!s_t,s_id; stamp_sent(s_e);
                    /* IPCMemReaderAtWork: a take since this end's last put;
                     * whether it was recent enough is left open */
                    before = TAKES(s_m);
                    if
                    :: before != lastTakes[s_e] -> atWork = true
                    :: true -> atWork = false
                    fi;
                    lastTakes[s_e] = before
                }
#ifdef SIGNAL_UNDER_MUTEX
                /* Windows: signalled under the mutex */
                ; s_sem++
#endif
            :: else -> skip
            fi;
            release(s_m);
#ifndef SIGNAL_UNDER_MUTEX
            /* natively: signalled after the mutex, so that the reader that
             * has the count finds it free */
            if
            :: s_res == OK -> s_sem++
            :: else -> skip
            fi;
#endif
            if
            :: s_res == OK && !s_down ->
#ifdef FAULT_WRITE_LOST
                /* the code before the mend: a peer that has ended lost it */
                peer_ended(s_e, ended);
                if
                :: ended -> s_res = NOT_CONNECTED
                :: else -> skip
                fi
#else
                /* IPCMemLeftUnread: lost only when the peer's process has
                 * ended and the message is still in the ring. A reader seen
                 * at work, or a take since the message went in, shows a
                 * reader alive after it; heartbeats and goodbyes are not
                 * followed up. */
                if
                :: s_t == HB || s_t == DISC || atWork -> skip
                :: else ->
                    if
                    :: rec[s_e].watch == 0 && !rec[s_e].peerEnded -> skip
                    :: else ->
                        if
                        :: TAKES(s_m) != before -> skip
                        :: else ->
                            peer_ended(s_e, ended);
                            if
                            :: ended ->
                                /* under the ring's mutex: its last byte still there */
                                acquire(s_m, s_p);
                                if
                                :: s_q??[eval(s_t), eval(s_id)] -> s_res = NOT_CONNECTED
                                :: else -> skip
                                fi;
                                release(s_m)
                            :: else -> skip
                            fi
                        fi
                    fi
                fi
#endif
            :: else -> skip
            fi
        fi
    fi;
    atomic { tries = 0; ended = false; before = 0; atWork = false }
}

/* IPCMemWaitForMessage: counts itself, looks at closing, waits on the
 * semaphore and the watched process, in this order. */
inline wait_msg(w_e, w_sem, w_w) {
    rec[w_e].blocked++;
    if
    :: rec[w_e].closing -> w_w = W_CLOSING
    :: else ->
        if
        :: atomic { w_sem > 0 -> w_sem--; w_w = W_OBJECT }
        :: atomic { w_sem == 0 && rec[w_e].watch != 0 && !alive[rec[w_e].watch - 1] -> w_w = W_PEER }
        :: atomic { EXPIRES w_sem == 0 && (rec[w_e].watch == 0 || alive[rec[w_e].watch - 1]) ->
                    w_w = W_TIMEOUT; tick(w_e);
                    /* the peer's end was gone for good when this wait
                     * expired: its close was over (no goodbye could still
                     * come) or its process had ended */
                    goneAtWait[w_e] = (w_e == SRV && connectedClient != 0 &&
                                       (closeDone[connectedClient] || !alive[connectedClient])) ||
                                      (w_e != SRV && (closeDone[SRV] || !alive[SRV])) }
        fi
    fi;
    rec[w_e].blocked--
}

/*
 * IPCMemRead on end e of process p: receive ring rq (semaphore rsem, mutex
 * rm), send ring sq (ssem, sm). Ends with res and the message id in got.
 */
inline mem_read(r_e, r_p, r_rq, r_rsem, r_rm, r_sq, r_ssem, r_sm, r_res, r_got) {
    r_got = 0;
    rec[r_e].ops++;
    if
    :: !rec[r_e].connected || rec[r_e].closing -> r_res = NOT_CONNECTED
    :: else ->
        do
        :: true ->
            ends = false;
            wait_msg(r_e, r_rsem, w);
            if
            :: rec[r_e].closing -> r_res = NOT_CONNECTED; ends = true
            :: else ->
                if
                :: w == W_OBJECT ->
                    /* IPCMemTakeMessage */
                    acquire(r_rm, r_p);
                    if
                    :: !rec[r_e].connected -> r_res = NOT_CONNECTED; ends = true; release(r_rm)
                    :: else ->
                        if
                        :: len(r_rq) == 0 -> r_res = BAD_DATA; ends = true; release(r_rm)
                        :: len(r_rq) > 0 ->
                            r_rq?mt,id; TAKEN(r_rm);
                            if
                            :: mt == CONNECT || mt == HB -> stamp_heard(r_e); release(r_rm)
                            :: mt == DISC ->
                                if
                                :: !rec[r_e].closing ->
                                    /* answered under the receive mutex */
                                    mem_send(r_e, r_p, r_sq, r_ssem, r_sm, DISC, 0, false, r2)
                                :: else -> skip
                                fi;
                                rec[r_e].connected = false;
                                r_res = NOT_CONNECTED; ends = true;
                                release(r_rm)
                            :: mt == DATA ->
                                stamp_heard(r_e);
                                r_res = OK; r_got = id; ends = true;
                                release(r_rm)
                            fi
                        fi
                    fi
                :: w == W_PEER ->
                    /* the ring is empty and its writer gone */
                    rec[r_e].peerEnded = true;
                    rec[r_e].connected = false;
                    r_res = NOT_CONNECTED; ends = true
                :: w == W_TIMEOUT ->
                    if
                    :: !rec[r_e].connected -> r_res = NOT_CONNECTED; ends = true
                    :: atomic { rec[r_e].connected && HEARTBEAT && rec[r_e].silence >= SILENCE_LIMIT ->
                            r_res = NOT_CONNECTED; ends = true;
                            silenceEnd = r_e + 1;
                            peerDownAtSilence = goneAtWait[r_e]
                        }
                    :: else -> skip
                    fi
                :: w == W_CLOSING -> skip
                fi
            fi;
            /* the heartbeat after every pass */
            if
            :: HEARTBEAT && rec[r_e].connected && !rec[r_e].closing && rec[r_e].sinceSent >= 1 ->
                mem_send(r_e, r_p, r_sq, r_ssem, r_sm, HB, 0, false, r2)
            :: else -> skip
            fi;
            if
            :: ends -> break
            :: else -> skip
            fi
        od
    fi;
    atomic { rec[r_e].ops--; mt = 0; id = 0; w = 0; ends = false; r2 = 0 }
}

/* IPCMemClose on end e of process p. */
inline mem_close(c_e, c_p, c_rq, c_rsem, c_rm, c_sq, c_ssem, c_sm, c_srv) {
    atomic {
        if
        :: rec[c_e].closing -> first = false
        :: else -> rec[c_e].closing = true; first = true
        fi
    }
    if
    :: first ->
        if
        :: c_srv -> serverClosed = true
        :: else -> skip
        fi;
        if
        :: rec[c_e].connected ->
            mem_send(c_e, c_p, c_sq, c_ssem, c_sm, DISC, 0, false, r2);
            told[c_e] = true;
            rec[c_e].connected = false
        :: else -> skip
        fi;
        /* wakes every thread blocked on the receive semaphore */
        atomic { if :: rec[c_e].blocked > 0 && rec[c_e].queues -> c_rsem = c_rsem + rec[c_e].blocked
                    :: else -> skip fi }
        /* the 10-ms sleeps until no operation is left */
        (rec[c_e].ops == 0);
        if
        :: rec[c_e].connected ->
            mem_send(c_e, c_p, c_sq, c_ssem, c_sm, DISC, 0, false, r2);
            told[c_e] = true;
            rec[c_e].connected = false
        :: else -> skip
        fi;
#ifndef FAULT_CLOSE_SILENT
        /* A client this server never accepted: IPCMemClientMayHaveClaimed
         * withdraws a registration still pending under the registry lock
         * (a client holds it from its claim to its connect message); one
         * that is no longer pending may have been claimed, and that client
         * gets the goodbye a connected one gets, sent without the lock. */
        if
        :: c_srv && !told[c_e] && rec[c_e].slot && !accepted ->
            acquire(REG, c_p);
            atomic { if :: slotPending -> slotPending = false; first = false
                        :: else -> first = true fi }
            release(REG);
            if
            :: first -> mem_send(c_e, c_p, c_sq, c_ssem, c_sm, DISC, 0, true, r2)
            :: else -> skip
            fi
        :: else -> skip
        fi;
#endif
        if
        :: c_srv && rec[c_e].slot ->
            acquire(REG, c_p);
            /* IPCMemCloseObjects under the registry lock */
            atomic { rec[c_e].queues = false; holdS[c_p] = false; holdC[c_p] = false; holdP[c_p] = false;
                     rec[c_e].watch = 0; rec[c_e].peerEnded = false }
            /* IPCMemGiveBackSlot */
            atomic {
                rec[c_e].slot = false;
                if :: slotPending -> slotPending = false :: else -> skip fi;
                slotUsers--;
                if :: slotUsers == 0 -> slotInUse = false :: else -> skip fi
            }
            release(REG)
        :: else ->
            atomic { rec[c_e].queues = false; holdS[c_p] = false; holdC[c_p] = false; holdP[c_p] = false;
                     rec[c_e].watch = 0; rec[c_e].peerEnded = false }
        fi;
        closeDone[c_e] = true
    :: else -> skip
    fi
}

/* A death: the process's mutexes abandoned, the objects it alone held
 * gone, its process handle signalled; its threads stop (unless below). */
inline die(d_p) {
    alive[d_p] = false;
    d_i = 0;
    do
    :: d_i < 3 ->
        /* its threads wait no more; a mutex one of them held is abandoned */
        d_k = 1;
        do
        :: d_k < 8 ->
            if :: tproc[d_k] == d_p -> mWait[d_i] = mWait[d_i] & ~(1 << d_k) :: else -> skip fi;
            d_k++
        :: else -> break
        od;
        if :: mOwner[d_i] != 0 && tproc[mOwner[d_i]] == d_p -> handoff(d_i) :: else -> skip fi;
        d_i++
    :: else -> break
    od;
    holdS[d_p] = false; holdC[d_p] = false; holdP[d_p] = false;
    if :: !existsS -> semS = 0; do :: toS?_,_ :: empty(toS) -> break od :: else -> skip fi;
    if :: !existsC -> semC = 0; do :: toC?_,_ :: empty(toC) -> break od :: else -> skip fi;
    /* what it had not yet read can no longer come to it */
    if :: d_p == SRV -> readerGone[1] = true; readerGone[2] = true
       :: else -> readerGone[REPLY] = true fi;
    deaths++
}

/* ---- the server ---- */

bool serverOpened;
bool accepted;   /* the server's wait took its client's connect (clientAccepted) */
bool told[NPROC]; /* the end sent its connected peer a goodbye */

proctype Server() {
    byte tries, r2, res, got, id, w, before;
    bool atWork;
    mtype mt;
    bool ended, ends, first;
    {
        /* IPCMemOpen, server */
        acquire(REG, SRV);
        /* IPCNamesRegister: the name's first registration */
        atomic { slotInUse = true; slotPending = true; slotUsers = 1; rec[SRV].slot = true }
        /* IPCQueueOpen both rings (fresh), IPCMemPublishProcess */
        atomic { holdC[SRV] = true; holdS[SRV] = true; rec[SRV].queues = true }
        atomic { holdP[SRV] = true; idsServer = SRV + 1 }
        release(REG);
        openResult[SRV] = OK;
        serverOpened = true;

        if
        :: SERVER_SKIPS_WAIT -> readerGone[1] = true; readerGone[2] = true; goto closing
        :: true
        fi;

        /* IPCMemWaitForClient */
        if
        :: rec[SRV].connected -> waitResult = OK; goto served
        :: else
        fi;
        rec[SRV].ops++;
        res = OK;
        do
        :: res == OK && !rec[SRV].connected && !rec[SRV].closing ->
            wait_msg(SRV, semS, w);
            if
            :: w == W_OBJECT && !rec[SRV].closing ->
                /* IPCMemTakeMessage for the client: drops all but a connect */
                acquire(MS, SRV);
                if
                :: len(toS) > 0 ->
                    toS?mt,id; takesS++;
                    if
                    :: mt == CONNECT && !rec[SRV].closing ->
                        stamp_heard(SRV); accepted = true; rec[SRV].connected = true
                    :: else -> skip
                    fi
                :: else -> skip
                fi;
                release(MS)
            :: w == W_TIMEOUT ->
#ifndef FAULT_CLAIM_ORPHAN
                /* IPCMemClaimOrphaned: a registration claimed by a client
                 * that died inside its open (the lock is free, so a live
                 * claimer has published its process and its connect is
                 * counted): no client can come. */
                acquire(REG, SRV);
                if
                :: !slotPending && semS == 0 && (idsClient == 0 || !alive[idsClient - 1]) ->
                    res = NOT_CONNECTED
                :: else -> skip
                fi;
                release(REG)
#else
                skip
#endif
            :: else -> skip
            fi
        :: else -> break
        od;
        if
        :: rec[SRV].closing -> res = ABORTED
        :: else ->
            /* IPCMemWatchClient */
            atomic {
                if
                :: idsClient != 0 && alive[idsClient - 1] -> rec[SRV].watch = idsClient
                :: idsClient != 0 && !alive[idsClient - 1] ->
                    /* a client gone before its connect was taken is no
                     * connection: what it wrote goes with it (as a pipe
                     * client that came and left before ConnectNamedPipe) */
                    rec[SRV].peerEnded = true; rec[SRV].connected = false; res = NOT_CONNECTED;
                    readerGone[1] = true; readerGone[2] = true
                :: else -> skip
                fi
            }
        fi;
        rec[SRV].ops--;
        waitResult = res;
        if
        :: res != OK -> goto closing
        :: else
        fi;
served:
        /* the client's request, then the reply */
        mem_read(SRV, SRV, toS, semS, MS, toC, semC, MC, res, got);
        if
        :: res == OK ->
            assert(delivered[got] == 0);
            delivered[got]++; readBy[got] = SRV + 1;
            /* IPCMemSend: a closing end sends nothing */
            rec[SRV].ops++;
            if
            :: rec[SRV].closing -> res = NOT_CONNECTED
            :: else -> mem_send(SRV, SRV, toC, semC, MC, DATA, REPLY, false, res)
            fi;
            rec[SRV].ops--;
            wres[REPLY] = (res == OK -> 1 : 2)
        :: else -> skip
        fi;
closing:
        mem_close(SRV, SRV, toS, semS, MS, toC, semC, MC, true)
    } unless { !alive[SRV] };
    done[SRV] = true
}

#if CLOSE_RACE
/* A second thread of the server process closes the handle meanwhile. */
proctype ServerCloser() {
    byte tries, r2, before;
    bool atWork;
    bool ended, first;
    {
        serverOpened;
        /* a close that may come before the requests are read */
        readerGone[1] = true; readerGone[2] = true;
        mem_close(SRV, SRV, toS, semS, MS, toC, semC, MC, true)
    } unless { !alive[SRV] }
}
#endif

/* ---- a client ---- */

proctype Client(byte p) {
    byte tries, r2, res, got, id, w, before;
    bool atWork;
    mtype mt;
    bool ended, ends, first, claimed;
    {
        /* a client that finds no server retries (IPCOpen); it opens once
         * the server has registered (or died) */
        serverOpened || !alive[SRV];
        /* IPCMemOpen, client: IPCNamesLockWithin */
        acquire(REG, p);
        /* IPCNamesClaimKeep */
        atomic {
            if
            :: slotInUse && slotPending -> slotPending = false; claimed = true; res = OK
            :: else -> res = FILE_NOT_FOUND
            fi
        }
#ifndef FAULT_OPEN_UNWATCHED
        /* IPCMemFindProcess: the server's Process mapping, before the
         * rings; only the server holds it until then */
        if
        :: res == OK -> atomic { if :: existsP -> holdP[p] = true :: else -> skip fi }
        :: else -> skip
        fi;
#endif
        /* IPCQueueOpen: the ring to the client, then the ring to the server */
        if
        :: res == OK ->
            atomic { if :: existsC -> holdC[p] = true :: else -> res = FILE_NOT_FOUND fi }
            if
            :: res == OK ->
                atomic { if :: existsS -> holdS[p] = true
                            :: else -> res = FILE_NOT_FOUND; holdC[p] = false fi }
            :: else -> skip
            fi
        :: else -> skip
        fi;
        /* IPCMemPublishProcess: optional; the server's process is watched
         * from here on when it can be opened */
        if
        :: res == OK ->
            atomic {
#ifdef FAULT_OPEN_UNWATCHED
                /* the mapping opened after the rings */
                if :: existsP -> holdP[p] = true :: else -> skip fi;
#endif
                if
                :: holdP[p] ->
                    idsClient = p + 1;
                    if
                    :: alive[idsServer - 1] -> rec[p].queues = true; rec[p].watch = idsServer
                    :: else ->
#ifdef FAULT_OPEN_UNWATCHED
                        rec[p].queues = true /* the ended process is not looked at */
#else
                        /* the server died during the open: it fails, and
                         * the claim is not given back */
                        res = NOT_CONNECTED;
                        holdS[p] = false; holdC[p] = false; holdP[p] = false
#endif
                    fi
                :: else ->
                    /* No mapping: an older peer that makes none, unwatched.
                     * (Without the mend the mapping may also have gone with
                     * a server that died after the rings were opened; with
                     * it, looked for before the rings, its absence while the
                     * rings open means the server never made one.) */
                    rec[p].queues = true
                fi
            }
        :: else -> holdP[p] = false
        fi;
        if
        :: res == OK ->
            /* the clock starts now; connected; the connect message */
            rec[p].connected = true;
            mem_send(p, p, toS, semS, MS, CONNECT, 0, false, res);
            if
            :: res != OK ->
                rec[p].connected = false;
                atomic { rec[p].queues = false; holdS[p] = false; holdC[p] = false;
                         holdP[p] = false; rec[p].watch = 0; rec[p].peerEnded = false }
            :: else -> skip
            fi
        :: else -> skip
        fi;
        /* IPCNamesClaimEnd: no failure of this model gives the claim back
         * (each shows the server gone); IPCNamesUnlock */
        release(REG);
        openResult[p] = res;
        if
        :: res != OK -> goto leave
        :: else -> connectedClient = p
        fi;

        /* the request */
        rec[p].ops++;
        if
        :: rec[p].closing -> res = NOT_CONNECTED
        :: else -> mem_send(p, p, toS, semS, MS, DATA, p, false, res)
        fi;
        rec[p].ops--;
        wres[p] = (res == OK -> 1 : 2);

        /* the reply */
        mem_read(p, p, toC, semC, MC, toS, semS, MS, res, got);
        if
        :: res == OK ->
            assert(got == REPLY);
            assert(delivered[got] == 0);
            delivered[got]++; readBy[got] = p + 1
        :: else -> skip
        fi;
        mem_close(p, p, toC, semC, MC, toS, semS, MS, false);
leave:
        /* the process ends: its process handle is signalled */
        atomic {
            alive[p] = false;
            holdS[p] = false; holdC[p] = false; holdP[p] = false;
            if :: !existsS -> semS = 0; do :: toS?_,_ :: empty(toS) -> break od :: else -> skip fi;
            if :: !existsC -> semC = 0; do :: toC?_,_ :: empty(toC) -> break od :: else -> skip fi;
            done[p] = true
        }
    } unless { !alive[p] && !done[p] };
    done[p] = true
}

/* Kills one process at any step, or none. */
proctype Killer() {
    byte d_i, d_k;
    if
    :: DEATHS > 0 ->
        if
        :: atomic { alive[SRV] && !done[SRV] -> die(SRV) }
        :: atomic { alive[1] && !done[1] -> die(1) }
        :: atomic { alive[2] && !done[2] -> die(2) }
        :: skip
        fi
    :: else -> skip
    fi
}

init {
    atomic {
        alive[0] = true; alive[1] = true; alive[2] = true;
        openResult[0] = 255; openResult[1] = 255; openResult[2] = 255;
        byte k;
        for (k : 0 .. 7) { tproc[k] = 255 }
        k = run Server(); tproc[k] = SRV;
#if CLOSE_RACE
        k = run ServerCloser(); tproc[k] = SRV;
#endif
        k = run Client(1); tproc[k] = 1;
#if CLIENTS > 1
        k = run Client(2); tproc[k] = 2;
#else
        done[2] = true; alive[2] = false;
#endif
        run Killer()
    }
    /* every thread has ended (a process killed counts as ended) */
    done[0] && done[1] && done[2];
    /* A write that returned TRUE delivered its message, unless its reader's
     * end closed early or died while the message could still come; one
     * that returned FALSE delivered nothing. */
    assert(!(wres[1] == 1 && delivered[1] == 0 && !readerGone[1]));
    assert(!(wres[2] == 1 && delivered[2] == 0 && !readerGone[2]));
    assert(!(wres[REPLY] == 1 && delivered[REPLY] == 0 && !readerGone[REPLY]));
    assert(!(wres[1] == 2 && delivered[1] != 0));
    assert(!(wres[2] == 2 && delivered[2] != 0));
    assert(!(wres[REPLY] == 2 && delivered[REPLY] != 0));
    /* The two ends agree on whether they joined: a server whose wait
     * succeeded was joined by a client whose open succeeded. */
    assert(!(waitResult == OK && openResult[1] != OK && openResult[2] != OK &&
             alive[1] && alive[2]));
    /* At most one client is joined to the one registration. */
    assert(!(openResult[1] == OK && openResult[2] == OK));
    /* A client learns that its server closed or died without waiting out
     * the silence limit. */
    assert(!(silenceEnd != 0 && peerDownAtSilence))
}

/* No wait that no event can end: every thread ends. */
ltl ends { <> (done[0] && done[1] && done[2]) }
