/*
 * The names registry (api/IPC/IPCNames.cpp) with the parts of
 * api/IPC/IPCMemory.cpp that use it: several server processes and clients
 * of one name, a name served again, and a server of another name that finds
 * the registry full and takes over a slot whose servers are all dead.
 *
 * The registry is cut to one slot (the 32 of the code behave alike, one at
 * a time, and the takeover needs a full registry). Names: A (index 0) and B
 * (index 1). The named objects of an instance (name, number) are its two
 * rings with their mutexes and semaphores (one holder set: they are opened
 * and closed together) and its Process mapping (another).
 *
 * Processes: S1 serves A twice (open, close, open again, close: a name
 * served again), S2 serves A once, C1 and C2 are clients of A, SB serves B
 * once. Any process may die at any step (at most DEATHS deaths): its
 * registry mutex is then abandoned (the next MutexAcquire gets it) and the
 * objects it alone held vanish. A server's connection is reduced here to
 * its open and its close; the exchange is in shm_connection.pml.
 *
 * Steps and the functions they stand for:
 *   lock / unlock       IPCNamesLock(Within), IPCNamesUnlock
 *   register            IPCNamesRegister with IPCNamesPendingServerGone,
 *                       IPCNamesServersGone (the takeover of a full
 *                       registry's slot), IPCNamesFormatInstance
 *   create, advance     IPCQueueOpen (create), IPCMemPublishProcess
 *                       (ERROR_ALREADY_EXISTS), IPCNamesAdvance: the loop of
 *                       IPCMemOpen over instance numbers
 *   offer               IPCNamesOffer, once the rings and the Process
 *                       mapping exist, before the lock is released
 *   give back           IPCMemGiveBackSlot (at a failed open and in
 *                       IPCMemClose, under the lock, with IPCMemCloseObjects)
 *   claim               IPCNamesClaimKeep, IPCQueueOpen (open),
 *                       IPCMemPublishProcess, IPCNamesClaimEnd
 *   ticket, look, wait  IPCNamesMayClaim: a client draws a ticket in the
 *                       name's waiting room (the first ticket at once when
 *                       a registration is pending and nobody is in line),
 *                       creates its ticket's wake semaphore, then looks at
 *                       the slot and waits on the semaphore, in turns, until
 *                       a pending registration is its turn (or, after a
 *                       while, a later ticket's: the turn of a holder that
 *                       does not come); each wait is bounded (the fallback
 *                       step), and the watch ends with the open's time-out
 *   turn taken          IPCNamesTurnTaken, under the lock, once claimed
 *   wake                IPCNamesWakeTurn, after the lock that offered is
 *                       released: the server reads the room and releases
 *                       the semaphore of the ticket whose turn it is
 *
 * Switches:
 *   FAULT_NO_ADVANCE    take out the advance past an instance whose objects
 *                       an end of an earlier connection still holds (a name
 *                       served again while its old client lived).
 *   FAULT_OPEN_UNWATCHED  the client open as the code has it (see
 *                       shm_connection.pml): a client keeps rings whose
 *                       Process mapping is gone.
 *   FAULT_PENDING_EARLY take out the mend that the registration is offered
 *                       (pending) only once its objects exist, in the same
 *                       hold of the lock (IPCNamesOffer; found by this
 *                       model, built on the branch regfix): without it a
 *                       server killed before its objects exist leaves a
 *                       registration whose instance's objects may be an
 *                       earlier connection's.
 *   WAKE_ONLY           the waits of the clients end only by a release of
 *                       their semaphore (no bounded fallback, no giving up,
 *                       no turn taken out of turn), and each server's close
 *                       waits until its registration is claimed (a server
 *                       that serves one client after another, as the set-up
 *                       bench's does): the clients then end only if no
 *                       wake-up is lost. Use with DEATHS=0 and S2=0.
 *   FAULT_WAKE_LATE     a client creates its semaphore only after its first
 *                       look: a registration offered between the two
 *                       releases nothing, and the wake-up is lost.
 *   DEATHS (0..2), SB (0/1: the server of B), S2 (0/1: the second server
 *   of A), S1TIMES (1/2: how often the first serves A), CLIENTS (1/2).
 */

#ifndef DEATHS
#define DEATHS 1
#endif
#ifndef SB
#define SB 1
#endif

#ifndef S2
#define S2N 1
#else
#define S2N S2
#endif
#ifndef S1TIMES
#define S1TIMES 2
#endif
#ifndef CLIENTS
#define CLIENTS 2
#endif
/* The registration waits for a client only once its objects exist (the
 * code: IPCNamesRegister withdraws a stale registration of a server that is
 * gone, IPCNamesOffer makes the new one pending), or from the moment it is
 * counted (the mend taken out). */
#ifdef FAULT_PENDING_EARLY
#define PEND_EARLY pending = true
#define PEND_LATE skip
#else
#define PEND_EARLY pending = false
#define PEND_LATE pending = true
#endif


#define NPROC 5
#define S1 0
#define S2P 1
#define C1 2
#define C2 3
#define SBP 4
#define MAXI 3             /* instance numbers of A looked at: 0 .. MAXI-1 */
#define NOBJ (MAXI + 1)    /* A.0 .. A.(MAXI-1), B.0 */
#define OBJ(n, i) ((n) == 0 -> (i) : MAXI)

#define OK 0
#define FILE_NOT_FOUND 2
#define NO_MEMORY 8
#define ALREADY_EXISTS 183
#define TOO_MANY 214       /* the model's bound on instance numbers */

/* ---- the registry mutex: owner _pid, waiters handed the mutex ---- */
byte mOwner;
byte mWait;
byte tproc[8];
#define acquire() \
    atomic { if :: mOwner == 0 -> mOwner = _pid \
                :: else -> mWait = mWait | (1 << _pid) fi }; \
    (mOwner == _pid)
inline handoff() {
    if
    :: mWait == 0 -> mOwner = 0
    :: mWait & 2 -> mOwner = 1; mWait = mWait & ~2
    :: mWait & 4 -> mOwner = 2; mWait = mWait & ~4
    :: mWait & 8 -> mOwner = 3; mWait = mWait & ~8
    :: mWait & 16 -> mOwner = 4; mWait = mWait & ~16
    :: mWait & 32 -> mOwner = 5; mWait = mWait & ~32
    fi
}
#define release() atomic { handoff() }

/* ---- the slot ---- */
bool inUse;
byte slotName;
bool pending;
byte inst;
byte users;

/* ---- the named objects: holder sets, a bit per process ---- */
byte qHold[NOBJ];      /* the rings */
byte pHold[NOBJ];      /* the Process mapping */
byte joined[NOBJ];     /* the client joined to the instance's server: p + 1 */
byte servedBy[NOBJ];   /* the server whose open succeeded on it: p + 1 */

/* ---- the waiting room of A: tickets, and one wake semaphore each ---- */
byte next;
byte serving;
byte wakeCount[CLIENTS];  /* the semaphore's count: 0 or 1 */
bool wakeOpen[CLIENTS];   /* the semaphore exists (its holder has it open) */

bool alive[NPROC];
bool done[NPROC];
byte deaths;

#define bit(p) (1 << (p))

/* IPCMemCloseObjects of process p on object o */
#define drop(p, o) atomic { qHold[o] = qHold[o] & ~bit(p); pHold[o] = pHold[o] & ~bit(p); \
                            if :: joined[o] == p + 1 -> joined[o] = 0 :: else -> skip fi; \
                            if :: servedBy[o] == p + 1 -> servedBy[o] = 0 :: else -> skip fi }

/*
 * IPCMemOpen of a server of name n, then (later) IPCMemClose. Several
 * opens of one process run one after the other (times).
 */
proctype Server(byte p; byte n; byte times) {
    byte mine, o, res, attempt, i, t, nt;
    bool counted, gone;
    {
        do
        :: times > 0 ->
            times--;
            acquire();
            /* IPCNamesRegister */
            counted = false;
            if
            :: inUse && slotName == n ->
                /* IPCNamesPendingServerGone: its queue to the server no
                 * longer exists */
                if
                :: pending && qHold[OBJ(n, inst)] != 0 -> res = ALREADY_EXISTS
                :: else ->
                    if
                    :: n == 0 && inst + 1 >= MAXI -> res = TOO_MANY
                    :: n == 1 && inst + 1 >= 1 -> res = TOO_MANY
                    :: else -> inst++; users++; PEND_EARLY; mine = inst; counted = true;
                               res = OK
                    fi
                fi
            :: inUse && slotName != n ->
                /* full: IPCNamesServersGone over instances 0 .. inst */
                gone = true;
                i = 0;
                do
                :: i <= inst -> if :: qHold[OBJ(slotName, i)] != 0 -> gone = false
                                  :: else -> skip fi; i++
                :: else -> break
                od;
                if
                :: gone ->
                    atomic { slotName = n; inst = 0; users = 1; PEND_EARLY; mine = 0;
                             counted = true; res = OK }
                :: else -> res = NO_MEMORY
                fi
            :: !inUse ->
                atomic { inUse = true; slotName = n; inst = 0; users = 1; PEND_EARLY;
                         mine = 0; counted = true; res = OK }
            fi;
            /* the rings, the Process mapping; the next instance while the
             * objects are held by an end of an earlier connection */
            attempt = 0;
            do
            :: res == OK ->
                o = OBJ(n, mine);
                qHold[o] = qHold[o] | bit(p);          /* IPCQueueOpen: creates or opens */
                if
                :: pHold[o] != 0 ->                    /* ERROR_ALREADY_EXISTS */
#ifdef FAULT_NO_ADVANCE
                    pHold[o] = pHold[o] | bit(p); break
#else
                    qHold[o] = qHold[o] & ~bit(p);
                    if
                    :: n == 0 && inst + 1 < MAXI && attempt < MAXI ->
                        attempt++; inst++; mine = inst  /* IPCNamesAdvance */
                    :: else -> res = TOO_MANY
                    fi
#endif
                :: else -> pHold[o] = pHold[o] | bit(p); break
                fi
            :: else -> break
            od;
            if
            :: res == OK ->
                /* a fresh connection: no end of another one holds its objects */
                assert(qHold[o] == bit(p) && pHold[o] == bit(p));
                servedBy[o] = p + 1;
                PEND_LATE
            :: res != OK && counted ->
                /* IPCMemGiveBackSlot */
                atomic {
                    if :: pending && inst == mine -> pending = false :: else -> skip fi;
                    users--;
                    if :: users == 0 -> inUse = false; slotName = 0; inst = 0; pending = false
                       :: else -> skip fi
                }
            :: else -> skip
            fi;
            release();
#ifdef WAKE_ONLY
            /* IPCNamesWakeTurn: the room read, then the semaphore released.
             * Modelled only where the waits end by it alone: where every
             * wait also ends at its bound, a release makes a wait end
             * sooner, not differently. */
            if
            :: res == OK && n == 0 ->
                atomic { t = serving; nt = next };
                if
                :: nt != t && t < CLIENTS ->
                    atomic { if :: wakeOpen[t] -> wakeCount[t] = 1 :: else -> skip fi }
                :: else -> skip
                fi
            :: else -> skip
            fi;
            /* the next registration once a client has taken this one */
            if :: res == OK -> (!pending || inst != mine) :: else -> skip fi;
#endif
            if
            :: res == OK ->
                /* IPCMemClose, at any time: the slot's user under the lock,
                 * the objects after it */
                acquire();
                atomic {
                    if :: pending && inst == mine && slotName == n && inUse -> pending = false
                       :: else -> skip fi;
                    /* the code takes the user from the slot it registered
                     * in: once taken over, that slot is another name's */
                    users--;
                    if :: users == 0 -> inUse = false; slotName = 0; inst = 0; pending = false
                       :: else -> skip fi
                }
                release();
                drop(p, o)
            :: else -> skip
            fi
        :: else -> break
        od
    } unless { !alive[p] };
    done[p] = true
}

/* IPCMemOpen of a client of name A, then its close. */
proctype Client(byte p) {
    byte o, res, claimed, ticket;
    bool outOfTurn, waited;
    {
        /* IPCNamesMayClaim: the first ticket, its turn at once, when a
         * registration is pending and nobody is in line; else the next */
        atomic {
            if
            :: inUse && slotName == 0 && pending && next == serving ->
                ticket = next; next++; waited = false
            :: else -> ticket = next; next++; waited = true
            fi
        }
        if
        :: waited ->
#ifdef WAKE_ONLY
#ifndef FAULT_WAKE_LATE
            wakeOpen[ticket] = true;
#endif
            do
            :: true ->
                /* a look at the slot and the room, without the lock */
                if
                :: atomic { inUse && slotName == 0 && pending && ticket == serving } -> break
                :: else -> skip
                fi;
#ifdef FAULT_WAKE_LATE
                wakeOpen[ticket] = true;
#endif
                /* the wait on the semaphore */
                atomic { wakeCount[ticket] > 0 -> wakeCount[ticket] = 0 }
            od;
            atomic { wakeOpen[ticket] = false; wakeCount[ticket] = 0 }
#else
            /* Looks and bounded waits, their timing abstracted: at some
             * look a pending registration is this ticket's turn, or another
             * ticket's whose holder has not come for a while, or the watch
             * runs out (at any time: the time-out) */
            if
            :: atomic { inUse && slotName == 0 && pending && ticket == serving } -> skip
            :: atomic { inUse && slotName == 0 && pending && ticket != serving } ->
                outOfTurn = true
            :: true -> res = FILE_NOT_FOUND
            fi
#endif
        :: else -> skip
        fi;
        if
        :: res == FILE_NOT_FOUND -> goto gaveUp
        :: else -> skip
        fi;
        acquire();
        /* IPCNamesClaimKeep */
        atomic {
            if
            :: inUse && slotName == 0 && pending ->
                pending = false; claimed = inst; res = OK
            :: else -> res = FILE_NOT_FOUND
            fi
        }
        o = claimed;
        /* IPCQueueOpen, both rings: they exist while some end holds them */
        if
        :: res == OK ->
            atomic { if :: qHold[o] != 0 -> qHold[o] = qHold[o] | bit(p)
                        :: else -> res = FILE_NOT_FOUND fi }
        :: else -> skip
        fi;
        /* IPCMemPublishProcess */
        if
        :: res == OK ->
            atomic {
                if
                :: pHold[o] != 0 -> pHold[o] = pHold[o] | bit(p)
                :: else ->
#ifdef FAULT_OPEN_UNWATCHED
                    skip
#else
                    res = FILE_NOT_FOUND; qHold[o] = qHold[o] & ~bit(p)
#endif
                fi
            }
        :: else -> skip
        fi;
        if
        :: res == OK ->
            /* the connect message; this client is the instance's one */
            atomic {
                assert(joined[o] == 0);
                joined[o] = p + 1;
                /* the registration claimed is that of the server that holds
                 * the instance now */
                assert(servedBy[o] != 0 -> (qHold[o] & bit(servedBy[o] - 1)) != 0 : true)
            }
        :: else -> skip
        fi;
        /* IPCNamesTurnTaken: the line moves on past this ticket, or, out
         * of turn, past the one whose holder did not come */
        if
        :: res == OK ->
            if
            :: outOfTurn ->
                serving++;
                if :: serving == ticket -> serving++ :: else -> skip fi
            :: !outOfTurn && ticket + 1 > serving -> serving = ticket + 1
            :: else -> skip
            fi
        :: else -> skip
        fi;
        /* IPCNamesClaimEnd: every failure here shows the server gone */
        release();
        if
        :: res == OK -> drop(p, o)
        :: else -> skip
        fi;
gaveUp:
        skip
    } unless { !alive[p] };
    done[p] = true
}

proctype Killer() {
    byte v, k;
    do
    :: deaths < DEATHS ->
        atomic {
            select (v : 0 .. NPROC - 1);
            if
            :: alive[v] && !done[v] ->
                alive[v] = false;
                deaths++;
                /* the objects it held go; a mutex it held is abandoned */
                for (k : 0 .. NOBJ - 1) { drop(v, k) }
                for (k : 1 .. 7) {
                    if :: tproc[k] == v -> mWait = mWait & ~bit(k) :: else -> skip fi
                }
                if :: mOwner != 0 && tproc[mOwner] == v -> handoff() :: else -> skip fi
            :: else -> skip
            fi
        }
    :: true -> break
    od
}

init {
    byte k;
    atomic {
        for (k : 0 .. 7) { tproc[k] = 255 }
        for (k : 0 .. NPROC - 1) { alive[k] = true }
        k = run Server(S1, 0, S1TIMES); tproc[k] = S1;
#if S2N
        k = run Server(S2P, 0, 1); tproc[k] = S2P;
#else
        done[S2P] = true;
#endif
        k = run Client(C1); tproc[k] = C1;
#if CLIENTS > 1
        k = run Client(C2); tproc[k] = C2;
#else
        done[C2] = true;
#endif
#if SB
        k = run Server(SBP, 1, 1); tproc[k] = SBP;
#else
        done[SBP] = true;
#endif
        run Killer()
    }
    done[0] && done[1] && done[2] && done[3] && done[4];
    /* Every live server gave its user back: a slot still in use counts
     * only dead servers. */
    assert(!inUse || users <= deaths)
}

ltl ends { <> (done[0] && done[1] && done[2] && done[3] && done[4]) }
