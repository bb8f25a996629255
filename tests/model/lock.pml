/* SPDX-License-Identifier: Apache-2.0
 * SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers */
/* The cross-process axis lock, step by step: mcpt_lock, mcpt_lock_wait_over, mcpt_lock_claim,
 * mcpt_lock_expired, mcpt_lock_alive and mcpt_unlock (src/device/lock.cpp) and the limited mode's
 * blocking wait mcpt_lock_blocking. Every access to the semaphore and to a word of the shared
 * record is one atomic step, in the code's order. What a process computes from its own copies
 * after an access, up to its next one, belongs to that access's step: no other process sees it, so
 * a step between the two would only repeat states (and a kill there leaves what a kill just before
 * the next access leaves).
 *
 * Three processes share one axis. Each takes MAX_HOLDS holds, each one of three: a short one
 * (mcpt_lock, a few transfers, mcpt_unlock), a long one that stamps (homing: mcpt_lock, then a
 * liveness stamp at every cycle) and the limited mode's (mcpt_lock_blocking, then the standstill
 * wait, which stamps at every poll). A process may be killed at any step, up to MAX_KILLS times in
 * a run; the shared word and the semaphore stay as it left them, and a new process takes its place.
 *
 * The clock. Time is counted in units of half a second: TIMEOUT (the one-second bound) is 2 units,
 * LIVE_HOLD (the 60-second bound) is 6. The real bounds are 1:60 apart; what the protocol needs is
 * that the live-hold bound lies well beyond the longest stamping hold, and 6 units keep the state
 * space small. The clock advances by one unit nondeterministically, but never past a live process
 * that owes the clock a step: the code's timing assumptions, each a bound far below the timeout,
 * become "at most one advance":
 *   - a short hold lasts at most one advance (its transfers take milliseconds);
 *   - a stamping holder stamps again, or releases, before the clock advances twice (every 10 ms of
 *     homing, every poll of the standstill wait); the store follows its clock reading at once;
 *   - a waiter uses its clock reading within one advance, and its retry sleep of 10 ms lasts at
 *     most one advance; a timed wait may last any time;
 *   - a process that took the semaphore clears the word the hold before left (mcpt_lock_taken)
 *     before the clock advances: a few instructions lie between the two, and a process held up
 *     there for a good part of a second is a short holder held up as long, which the protocol
 *     takes over by design. (With half a second for that stretch too, a mark made just before the
 *     release's post, the post, the next holder's taking and its clear would span three advances,
 *     more than the one-second bound of two.)
 * A long hold stamps at most MAX_STAMPS times, so that it lasts less than the live-hold bound, as
 * homing does. Each process takes MAX_HOLDS holds and ends, the one in a killed process's place
 * the holds that the killed one had not begun; a killed process owes nothing.
 * Only differences of clock readings matter to the code, so the model keeps no absolute time. The
 * word holds 0 for "no stamp" or the identity of the write that put it there: every write gets a
 * value that nothing remembers at the time, as writes microseconds apart get different values in
 * the code (the 71.6-minute wrap, after which a forgotten stamp reads as fresh once more for two
 * seconds, is not modelled). `wage` is the age of the word's stamp and saturates at OLD, an age that
 * no reading within one advance sees as fresh. A waiter keeps its times relative to its start:
 * `el` (clock advances since its first failed attempt) saturates at LIVE_HOLD + 1, beyond which no
 * comparison of the code changes.
 * lock_count decides only at the live-hold bound, whether the waiter takes over or goes on without
 * the lock; both outcomes end the run there (see end_bound), so the model keeps neither the count's
 * value nor its accesses, which then change nothing that any step reads.
 *
 * States that no step can tell apart are kept as one:
 *   - the stamps' values are names, of which the code only asks whether two are equal: after every
 *     change they are renamed in a fixed order of the places that hold them (canon);
 *   - a waiter's copy of the word is overwritten at its next look before anything reads it, so it
 *     is dropped after each look (wait_on);
 *   - the latest claimed value, a ghost of one_claim, is forgotten once neither the word nor any
 *     waiter's copy holds it: a value written later gets a new name anyway (forget_claim);
 *   - a process between two calls holds nothing and waits for nothing, so a kill there changes
 *     nothing the others see: the killer leaves it out (idle).
 * With these, the searches of the instance below (three processes, one hold each, one kill, up to
 * two stamps a hold) run to the end; `tests/model/check` gives larger instances with -D.
 *
 * Properties (assertions, and the ltl formulas compiled with -DPROGRESS; docs/locking.md has them
 * in words):
 *   mutex       two live processes never hold the lock at once, unless a waiter reached the
 *               live-hold bound (its counter rule); a takeover of a killed holder is no overlap,
 *               the killed process holding nothing
 *   stamping    a live stamping holder is never taken over before the live-hold bound
 *   count       the semaphore's value never exceeds 1
 *   one_claim   a written value of the word (one stale hold) is claimed by one waiter at most
 *   handover    when no live process holds the lock and a live process waits, some process gets on
 *   no_starve   no live waiter waits forever while the semaphore stays free
 *
 * Faults planted for checking the checker (each -D makes the safety run fail):
 *   FAULT_PLAIN_CLAIM   the claim stores its stamp without comparing (no compare-and-swap): one_claim
 *   FAULT_KEEP_LEFT     a process that took the semaphore leaves the word as it found it: mutex
 *   FAULT_EARLY_MARK    a mark is the reading at hand, which may be old by the time it is made: mutex
 * and two for which the whole state space of the instance holds no counterexample, as expected:
 *   FAULT_KEEP_MARK     the release does not clear the shared word (the next taker clears it)
 *   FAULT_STALE_STAMP   a waiter takes any stamp as a sign of life, however old (it then waits to
 *                       the live-hold bound, where the model stops)
 *
 * Steps and the code they stand for (function, file in src/device and line); each name is a label
 * below or, where a step shares its block with another or opens a choice, a comment at its place:
 *   label   function              file:line              code
 *   (L_note mcpt_lock             lock.cpp:138           noted_count = lock_count: no step, see E_cnt)
 *   L_try0  mcpt_lock             lock.cpp:140           sem_trywait (a free lock, no clock);
 *                                 lock.cpp:146           else the wait's start (L_begn)
 *   L_try   mcpt_lock             lock.cpp:149           sem_trywait after the retry sleep;
 *                                 lock.cpp:155           else now = g_get_monotonic_time (L_now)
 *   T_load  mcpt_lock_taken       lock.cpp:53            load_stamp, after every semaphore taken
 *                                 (lock.cpp:143 and 152, blocking_lock.cpp:37)
 *   T_clr   mcpt_lock_taken       lock.cpp:55            replace_stamp(left, 0)
 *   W_load  mcpt_lock_wait_over   lock.cpp:72            load_stamp
 *   W_mark  mcpt_lock_wait_over   lock.cpp:80            a fresh reading (W_mnow), folded into
 *                                 lock.cpp:82            replace_stamp(0, mark) as a stamp's is
 *   W_relo  mcpt_lock_wait_over   lock.cpp:88            load_stamp again after a lost mark
 *   C_cas   mcpt_lock_claim       lock.cpp:117           replace_stamp(seen, stamp), then
 *           mcpt_lock_expired     lock.cpp:125           the holder_stopped test
 *   E_cnt   mcpt_lock_expired     lock.cpp:126           lock_count == noted_count
 *   A_stmp  mcpt_lock_alive       lock.cpp:62            store_stamp of the reading at hand
 *           (homing's reading: src/homing/coordinator.cpp:78; the standstill wait's:
 *           src/power/limited.cpp:16 and 22)
 *   U_get   mcpt_unlock           lock.cpp:169           sem_getvalue
 *   U_load  mcpt_unlock           lock.cpp:173           load_stamp
 *   U_clr   mcpt_unlock           lock.cpp:174           store_stamp(0)
 *   U_post  mcpt_unlock           lock.cpp:175           sem_post
 *   (B_ld, B_st, B_own            blocking_lock.cpp:65   lock_count += 1, own_count = lock_count:
 *                                 and 66                 no steps, see E_cnt)
 *   B_try0  mcpt_lock_blocking    blocking_lock.cpp:74   wait_ended(timespec{}): a wait already due
 *                                                        (with L_try0: the same step);
 *                                 blocking_lock.cpp:76   else the wait's start (B_begn), and
 *                                 blocking_lock.cpp:77   the look at the start (W_*)
 *   wait_in mcpt_lock_blocking    blocking_lock.cpp:80   deadline_after: the timed wait begins
 *   B_wait  mcpt_lock_blocking    blocking_lock.cpp:80   sem_timedwait, a second, then 10 ms each;
 *                                 blocking_lock.cpp:82   then now = g_get_monotonic_time (B_now)
 *   and then wait_over and the claim (W_*, C_cas) and mcpt_lock_expired with own_count (E_cnt).
 */

#define N           3
#ifndef TIMEOUT
#define TIMEOUT 2      /* MCPT_LOCK_TIMEOUT_US, one second */
#endif
#ifndef LIVE_HOLD
#define LIVE_HOLD 6      /* MCPT_LOCK_LIVE_HOLD_US, 60 seconds */
#endif
#ifndef OLD
#define OLD 4      /* an age at which no reading within one advance sees a stamp as fresh */
#endif
#ifndef MAX_KILLS
#define MAX_KILLS   1
#endif
#ifndef MAX_STAMPS
#define MAX_STAMPS 2
#endif
#ifndef MAX_HOLDS
#define MAX_HOLDS   1      /* holds that one process (and the one in its place) takes before it ends */
#endif

/* bud: what a process owes the clock. */
#define FREE_RUN    2      /* nothing: the clock may advance at will */
#define ONE_ADVANCE 1      /* one more advance, then this process must take its next step */
#define NOW         0      /* no advance before this process's next step */

/* How a process got on with its hold. */
#define BY_SEM      1      /* took the semaphore */
#define BY_STALE    2      /* took over a holder that showed no life for a second */
#define BY_COUNT    3      /* took over at the live-hold bound, lock_count unchanged */
#define NO_LOCK     4      /* went on without the lock at the live-hold bound */

/* Shared: the semaphore's value, the record's liveness word and lock_count. */
byte sem = 1;
byte word = 0;

/* Per process: the values that age with the clock (the waiter's copies of the word, its clock
 * reading and its elapsed time), what it owes the clock, and ghost state for the properties that
 * no step of the protocol reads. */
byte seen[N];
byte mark[N];
byte tn[N];              /* 1 + the age of the clock reading at hand, 0 for none */
byte el[N];
bool in_wait[N];         /* in sem_timedwait */
bool long_wait[N];       /* its first wait, of a second */
byte wake[N];            /* its deadline, relative to the waiter's start */
bool waiting[N];
byte bud[N];
bool dead[N];
byte via[N];             /* 0 outside a hold, else how the hold began */
bool stamping[N];        /* has stamped in its current hold */
bool live_bound = false; /* a waiter reached the live-hold bound: exclusion is no longer promised */
byte kills = 0;
bool ended[N];           /* took its holds and ended */
byte last_claimed = 0;   /* the value that the latest claim replaced */
byte wage = 0;           /* the age of the word's stamp */

#define older(v)     if :: v != 0 && v <= OLD -> v++ :: else fi
#define IDS          8      /* values in use at once: the word, every seen and mark, last_claimed */
/* The stamps' values are names only: what the code compares is whether two of them are equal.
 * After every change they are renamed in the order in which the word, the waiters' copies, their
 * marks and the latest claimed value name them, so that states that differ only in the names are
 * one. */
hidden byte cmap[IDS + 2];
hidden byte cnext;
hidden byte ci;
inline rename(v)
{
    if
    :: v != 0 && v <= IDS ->
       if
       :: cmap[v] == 0 -> cnext++; cmap[v] = cnext
       :: else
       fi;
       v = cmap[v]
    :: else
    fi
}
inline canon()
{
    ci = 0;
    do
    :: ci <= IDS + 1 -> cmap[ci] = 0; ci++
    :: else -> break
    od;
    cnext = 0; ci = 0;
    rename(word); rename(seen[0]); rename(seen[1]); rename(seen[2]);
    rename(mark[0]); rename(mark[1]); rename(mark[2]); rename(last_claimed);
    cnext = 0
}
/* The latest claimed value, once neither the word nor any waiter's copy holds it, can never be
 * claimed again: forgotten, so that states that differ only in it are one. Every change of the
 * word or of a copy ends here, and so does the renaming. */
inline forget_claim()
{
    if
    :: last_claimed != 0 && word != last_claimed && seen[0] != last_claimed && seen[1] != last_claimed &&
       seen[2] != last_claimed -> last_claimed = 0
    :: else
    fi;
    canon()
}
/* Writes the stamp of the reading at hand: a value of its own, used by nothing else now. */
inline write_stamp()
{
    word = 1;
    do
    :: word == seen[0] || word == seen[1] || word == seen[2] || word == mark[0] || word == mark[1] ||
       word == mark[2] || word == last_claimed -> word++
    :: else -> break
    od;
    wage = tn[id] - 1;
    forget_claim()
}
/* The code's signed age of a stamp at the reading at hand. */
#define age_here     (wage - (tn[id] - 1))
#define holding(p)   (via[p] != 0 && !dead[p])
/* mutex: a hold begins while no other live process holds the lock (every overlap begins so). */
#define acquired()   assert(!(holding((id + 1) % N) || holding((id + 2) % N)))
/* A timed wait that a post or its deadline ends now. */
#define woken(p)     (in_wait[p] && !dead[p] && (sem > 0 || (long_wait[p] && el[p] >= wake[p])))

/* ---- The clock ----------------------------------------------------------------------------- */
active proctype clock()
{
    byte p;
end_tick:
    do
    :: atomic {
           !live_bound &&
           (bud[0] != 0 || dead[0]) && (bud[1] != 0 || dead[1]) && (bud[2] != 0 || dead[2]) &&
           !woken(0) && !woken(1) && !woken(2) ->
           if
           :: word != 0 && wage < OLD -> wage++
           :: else
           fi;
           for (p : 0 .. N - 1) {
               if
               :: bud[p] == ONE_ADVANCE -> bud[p] = 0
               :: else
               fi;
               older(tn[p]);
               if
               :: waiting[p] && el[p] <= LIVE_HOLD -> el[p]++
               :: else
               fi
           }
           p = 0
       }
    od
}

/* ---- Kills --------------------------------------------------------------------------------- */
/* Between two calls a process holds nothing and waits for nothing: a kill there changes nothing
 * that the others see (the process in its place takes the same holds), so it is left out. */
#define idle(p)  (bud[p] == FREE_RUN && !waiting[p])

active proctype killer()
{
end_kills:
    do
    :: atomic { kills < MAX_KILLS && !live_bound && !dead[0] && !ended[0] && !idle(0) -> dead[0] = true; kills++ }
    :: atomic { kills < MAX_KILLS && !live_bound && !dead[1] && !ended[1] && !idle(1) -> dead[1] = true; kills++ }
    :: atomic { kills < MAX_KILLS && !live_bound && !dead[2] && !ended[2] && !idle(2) -> dead[2] = true; kills++ }
    :: break  /* no more kills: a run with fewer is a fair run too */
    od
}

/* ---- One process --------------------------------------------------------------------------- */
/* mcpt_lock_wait_over's judgement of a stamp `s` that it loaded (not 0, or 0 after a lost mark). */
inline judge(s)
{
    seen[id] = s;
    if
    :: s != 0 && s != mark[id] ->
       age = age_here;
#ifdef FAULT_STALE_STAMP
       age = 0;
#endif
       if
       :: age >= -TIMEOUT && age <= TIMEOUT ->
          if
          :: age > 0 -> d = tel - age + TIMEOUT
          :: else -> d = tel + TIMEOUT
          fi;
          if
          :: d > LIVE_HOLD -> d = LIVE_HOLD
          :: else
          fi;
          if
          :: d > rdl -> rdl = d
          :: else
          fi
       :: else
       fi
    :: else
    fi;
    over = tel > rdl;
    age = 0; d = 0; s = 0;
    canon()
}

/* After a look that did not end the wait: the reading is used up, and the copy of the word too
 * (the next look overwrites it before anything reads it). */
inline wait_on()
{
    tn[id] = 0; tel = 0; over = false; ok = false; again = true;
    seen[id] = 0;
    forget_claim()
}

/* The end of a wait that took the semaphore, or took over: the waiter's state is gone. */
inline wait_done()
{
    waiting[id] = false; el[id] = 0; rdl = 0; seen[id] = 0; mark[id] = 0; tn[id] = 0; tel = 0;
    wake[id] = 0; in_wait[id] = false; long_wait[id] = false; over = false; ok = false; again = false;
    bud[id] = ONE_ADVANCE;
    forget_claim()
}

/* Enters sem_timedwait for `step` units. The second-long first wait lets the clock run on and ends
 * at its deadline without delay; a 10-ms step ends as soon as the waiter runs, and owes the clock
 * its next look within one advance. Either ends at once at a post (see the clock). */
inline timed_wait(step)
{
    in_wait[id] = true; wake[id] = el[id] + step; long_wait[id] = (step > 0);
    if
    :: wake[id] > LIVE_HOLD + 1 -> wake[id] = LIVE_HOLD + 1  /* el saturates there */
    :: else
    fi;
    if
    :: step > 0 -> bud[id] = FREE_RUN
    :: else
    fi
}

/* A successful sem_trywait or sem_timedwait. */
inline take()
{
    sem--; held = true; bud[id] = NOW; via[id] = BY_SEM; acquired()
}

/* After a look: the blocking wait ignores its first look's verdict; a look that does not end the
 * wait leads to the next sleep or timed wait, one that does to the claim. */
inline after_look()
{
    if
    :: first -> goto wait_in
    :: !over && kind == 2 -> goto wait_in
    :: !over && kind != 2 -> wait_on(); goto L_try
    :: else -> goto C_cas
    fi
}

proctype user(byte id)
{
    /* The code's locals that do not age. */
    bool held;            /* lock_state == 0 */
    byte tmp;
    byte rdl;             /* the waiter's deadline, relative to its start */
    byte stamp;
    byte tel;             /* the waiter's elapsed time at the reading at hand */
    bool over;
    bool ok;
    bool first;           /* the blocking wait's first look, whose verdict it ignores */
    bool again;           /* has looked before in this wait */
    byte kind;            /* 0 short, 1 long (homing), 2 limited */
    byte left;            /* stamps left in a long hold */
    byte holds = 0;       /* holds taken (or tried) */
    int age;
    int d;

    /* Each atomic block below is one step: one access to the semaphore or the shared word, with
     * what the process computes from its own copies up to its next access. */
restart:
    {
        if
        :: atomic { holds == MAX_HOLDS -> ended[id] = true; goto end_done }
        :: atomic {
               holds < MAX_HOLDS -> holds++;
               /* a new hold: mcpt_lock (short or long) or mcpt_lock_blocking. The lock_count
                * accesses that come first (L_note; B_ld, B_st, B_own) are no steps: see E_cnt. */
               if
               :: kind = 0
               :: kind = 2
               fi;
               /* L_try0, and B_try0: the first sem_trywait, or wait_ended(timespec{}) */
               if
               :: sem > 0 -> take(); goto hold
               :: else -> waiting[id] = true; el[id] = 0; rdl = TIMEOUT; bud[id] = ONE_ADVANCE  /* L_begn */
               fi;
               if
               :: kind == 2 ->  /* B_begn: the first look is at the start */
                  tn[id] = 1; tel = 0; first = true; goto look
               :: else
               fi
           }
        fi;

L_try:  atomic {  /* sem_trywait after the retry sleep */
            if
            :: sem > 0 -> wait_done(); take(); goto hold
            :: else ->  /* L_now: the look and the claim within one advance of it */
               tn[id] = 1; tel = el[id];
               if
               :: again -> bud[id] = ONE_ADVANCE
               :: else   /* the first reading: within one advance of the start */
               fi
            fi
        }

        /* ---- mcpt_lock_wait_over at the reading at hand ---- */
look:
W_load: atomic {
            stamp = word;
            if
            :: stamp != 0 -> judge(stamp); after_look()
            :: else
            fi
        }
W_mark: atomic {
            if
            :: word == 0 ->
               /* the mark is a fresh reading (W_mnow), taken just before it as a stamp's is;
                * its value and its second count from there */
#ifndef FAULT_EARLY_MARK
               tn[id] = 1; tel = el[id];
#endif
               write_stamp();
               d = tel + TIMEOUT;
               if
               :: d > LIVE_HOLD -> d = LIVE_HOLD
               :: else
               fi;
               if
               :: d > rdl -> rdl = d
               :: else
               fi;
               d = 0;
               seen[id] = word; mark[id] = word; over = false; canon();
               after_look()
            :: else
            fi
        }
W_relo: atomic {
            stamp = word;
            if
            :: stamp != 0 -> judge(stamp)
            :: else -> seen[id] = 0; over = false  /* a word of 0 is never claimed */
            fi;
            after_look()
        }

        /* the blocking wait enters its next sem_timedwait: the first second, then 10 ms */
wait_in: atomic {
            wait_on();
            if
            :: first -> timed_wait(TIMEOUT); first = false
            :: else -> timed_wait(0)
            fi;
            goto wait
        }

        /* ---- mcpt_lock_claim, then mcpt_lock_expired ---- */
C_cas:  atomic {
#ifdef FAULT_PLAIN_CLAIM
            ok = true;
#else
            ok = (word == seen[id]);
#endif
            if
            :: ok ->
               /* one_claim: the value this waiter saw was not claimed since it was written */
               assert(seen[id] == 0 || seen[id] != last_claimed);
#ifndef PROGRESS
               last_claimed = seen[id];  /* a ghost of the assertions, which the progress runs leave out */
#endif
               write_stamp();
               if
               :: rdl < LIVE_HOLD ->
                  held = true; via[id] = BY_STALE; acquired();
                  /* stamping: the overtaken holder is dead, or not stamping */
                  assert(!(holding((id + 1) % N) && stamping[(id + 1) % N]) &&
                         !(holding((id + 2) % N) && stamping[(id + 2) % N]));
                  /* the hold goes on within the advance that the reading owes */
                  tmp = bud[id]; wait_done(); bud[id] = tmp; tmp = 0; ok = false;
                  goto hold
               :: else
               fi
            :: else ->
               wait_on();
               if
               :: kind == 2 -> timed_wait(0); goto wait
               :: else -> goto L_try
               fi
            fi
        }
E_cnt:  atomic {
            /* lock_count == noted_count: either way the run ends here, so the count's value is
             * not kept */
            if
            :: held = true; via[id] = BY_COUNT
            :: via[id] = NO_LOCK
            fi;
            wait_done();
            live_bound = true  /* last: it ends the run */
        }
        goto end_bound;

wait:   /* sem_timedwait until `wake` */
B_wait: atomic {
            if
            :: sem > 0 -> in_wait[id] = false; wait_done(); take(); goto hold
            :: sem == 0 && el[id] >= wake[id] ->
               in_wait[id] = false; wake[id] = 0; long_wait[id] = false;
               tn[id] = 1; tel = el[id]; bud[id] = ONE_ADVANCE  /* B_now */
            fi;
            goto look
        }

        /* ---- the hold: mcpt_lock_taken after a taken semaphore, then the hold's work ---- */
hold:   atomic {
            if
            :: kind == 0 -> kind = 1   /* homing: a long hold */
            :: kind == 0
            :: else
            fi;
            if
            :: kind != 0 -> select (left : 1 .. MAX_STAMPS)
            :: else
            fi;
            if
            :: via[id] == BY_SEM ->
T_load:
#ifdef FAULT_KEEP_LEFT
               tmp = 0;
#else
               tmp = word;
#endif
               if
               :: tmp == 0 -> bud[id] = ONE_ADVANCE; goto work
               :: else
               fi
            :: else -> goto work
            fi
        }
T_clr:  atomic {  /* replace_stamp(left, 0) */
            if
            :: word == tmp -> word = 0; wage = 0; forget_claim()
            :: else
            fi;
            tmp = 0; bud[id] = ONE_ADVANCE
        }
work:   /* A_stmp and U_get */
        do
        :: atomic {  /* A_stmp */
              left > 0 ->  /* A_now folded in: the store follows the reading within microseconds */
              tn[id] = 1;
              if
              :: held -> write_stamp();
#ifndef PROGRESS
                 stamping[id] = true
#endif
              :: else
              fi;
              bud[id] = ONE_ADVANCE; tn[id] = 0; left--
           }
        :: atomic {  /* U_get */
              left == 0 ->  /* mcpt_unlock */
              stamping[id] = false; via[id] = 0;
              if
              :: held && sem >= 1 -> held = false
              :: else
              fi;
              if
              :: held -> goto U_load
              :: else -> kind = 0; bud[id] = FREE_RUN; goto restart
              fi
           }
        od;
U_load: atomic {
            if
#ifdef FAULT_KEEP_MARK
            :: false ->
#else
            :: word != 0 ->
#endif
               skip
            :: else -> goto U_post
            fi
        }
U_clr:  atomic { word = 0; wage = 0; forget_claim() }
U_post: atomic {
            sem++; assert(sem <= 1);  /* count */
            held = false; kind = 0; bud[id] = FREE_RUN;
            goto restart
        }
    } unless { dead[id] || live_bound };
    if
    :: live_bound -> goto end_bound
    :: else
    fi;

    /* Killed: a new process takes its place, with the shared objects as the old one left them. */
    atomic {
        held = false; tmp = 0; rdl = 0; stamp = 0; tel = 0; over = false;
        ok = false; first = false; again = false; kind = 0; left = 0; age = 0; d = 0;
        seen[id] = 0; mark[id] = 0; tn[id] = 0; el[id] = 0; waiting[id] = false; bud[id] = FREE_RUN;
        in_wait[id] = false; long_wait[id] = false; wake[id] = 0;
        via[id] = 0; stamping[id] = false; dead[id] = false;
        forget_claim()
    }
    goto restart;

    /* A waiter reached the live-hold bound: from here on it goes on beside a holder that may
     * still show life (by the design of that bound), and the run is not followed further. */
end_bound:
    false;
end_done:
    false
}

init
{
    atomic {
        bud[0] = FREE_RUN; bud[1] = FREE_RUN; bud[2] = FREE_RUN;
        run user(0); run user(1); run user(2)
    }
}

/* A live process waits for the lock; a live process holds it. */
#define live_waiter  ((waiting[0] && !dead[0]) || (waiting[1] && !dead[1]) || (waiting[2] && !dead[2]))
#define live_holder  (holding(0) || holding(1) || holding(2))

#ifdef PROGRESS
ltl handover { [] ((!live_holder && live_waiter) -> <> (live_holder || !live_waiter)) }
ltl no_starve { [] <> (!(sem > 0 && live_waiter) || live_bound) }
#endif
