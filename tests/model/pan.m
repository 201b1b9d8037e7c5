#define rand	pan_rand
#define pthread_equal(a,b)	((a)==(b))
#if defined(HAS_CODE) && defined(VERBOSE)
	#ifdef BFS_PAR
		bfs_printf("Pr: %d Tr: %d\n", II, t->forw);
	#else
		cpu_printf("Pr: %d Tr: %d\n", II, t->forw);
	#endif
#endif
	switch (t->forw) {
	default: Uerror("bad forward move");
	case 0:	/* if without executable clauses */
		continue;
	case 1: /* generic 'goto' or 'skip' */
		IfNotBlocked
		_m = 3; goto P999;
	case 2: /* generic 'else' */
		IfNotBlocked
		if (trpt->o_pm&1) continue;
		_m = 3; goto P999;

		 /* CLAIM ends */
	case 3: // STATE 1 - _spin_nvr.tmp:4 - [(!(((((done[0]&&done[1])&&done[2])&&done[3])&&done[4])))] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[4][1] = 1;
		if (!( !(((((((int)now.done[0])&&((int)now.done[1]))&&((int)now.done[2]))&&((int)now.done[3]))&&((int)now.done[4])))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 4: // STATE 6 - _spin_nvr.tmp:6 - [-end-] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported6 = 0;
			if (verbose && !reported6)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported6 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported6 = 0;
			if (verbose && !reported6)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported6 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[4][6] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* PROC :init: */
	case 5: // STATE 1 - names_registry.pml:446 - [k = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[3][1] = 1;
		(trpt+1)->bup.oval = ((int)((P3 *)_this)->k);
		((P3 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval(":init::k", ((int)((P3 *)_this)->k));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 6: // STATE 2 - names_registry.pml:446 - [((k<=7))] (7:0:2 - 1)
		IfNotBlocked
		reached[3][2] = 1;
		if (!((((int)((P3 *)_this)->k)<=7)))
			continue;
		/* merge: tproc[k] = 255(7, 3, 7) */
		reached[3][3] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.tproc[ Index(((int)((P3 *)_this)->k), 8) ]);
		now.tproc[ Index(((P3 *)_this)->k, 8) ] = 255;
#ifdef VAR_RANGES
		logval("tproc[:init::k]", ((int)now.tproc[ Index(((int)((P3 *)_this)->k), 8) ]));
#endif
		;
		/* merge: k = (k+1)(7, 4, 7) */
		reached[3][4] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P3 *)_this)->k);
		((P3 *)_this)->k = (((int)((P3 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval(":init::k", ((int)((P3 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 8, 7) */
		reached[3][8] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 7: // STATE 10 - names_registry.pml:447 - [k = 0] (0:16:1 - 3)
		IfNotBlocked
		reached[3][10] = 1;
		(trpt+1)->bup.oval = ((int)((P3 *)_this)->k);
		((P3 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval(":init::k", ((int)((P3 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 17, 16) */
		reached[3][17] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 8: // STATE 11 - names_registry.pml:447 - [((k<=(5-1)))] (16:0:2 - 1)
		IfNotBlocked
		reached[3][11] = 1;
		if (!((((int)((P3 *)_this)->k)<=(5-1))))
			continue;
		/* merge: alive[k] = 1(16, 12, 16) */
		reached[3][12] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.alive[ Index(((int)((P3 *)_this)->k), 5) ]);
		now.alive[ Index(((P3 *)_this)->k, 5) ] = 1;
#ifdef VAR_RANGES
		logval("alive[:init::k]", ((int)now.alive[ Index(((int)((P3 *)_this)->k), 5) ]));
#endif
		;
		/* merge: k = (k+1)(16, 13, 16) */
		reached[3][13] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P3 *)_this)->k);
		((P3 *)_this)->k = (((int)((P3 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval(":init::k", ((int)((P3 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 17, 16) */
		reached[3][17] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 9: // STATE 19 - names_registry.pml:448 - [k = run Server(0,0,2)] (0:27:8 - 3)
		IfNotBlocked
		reached[3][19] = 1;
		(trpt+1)->bup.ovals = grab_ints(8);
		(trpt+1)->bup.ovals[0] = ((int)((P3 *)_this)->k);
		((P3 *)_this)->k = addproc(II, 1, 0, 0, 0, 2);
#ifdef VAR_RANGES
		logval(":init::k", ((int)((P3 *)_this)->k));
#endif
		;
		/* merge: tproc[k] = 0(27, 20, 27) */
		reached[3][20] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.tproc[ Index(((int)((P3 *)_this)->k), 8) ]);
		now.tproc[ Index(((P3 *)_this)->k, 8) ] = 0;
#ifdef VAR_RANGES
		logval("tproc[:init::k]", ((int)now.tproc[ Index(((int)((P3 *)_this)->k), 8) ]));
#endif
		;
		/* merge: done[1] = 1(27, 21, 27) */
		reached[3][21] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.done[1]);
		now.done[1] = 1;
#ifdef VAR_RANGES
		logval("done[1]", ((int)now.done[1]));
#endif
		;
		/* merge: k = run Client(2)(27, 22, 27) */
		reached[3][22] = 1;
		(trpt+1)->bup.ovals[3] = ((int)((P3 *)_this)->k);
		((P3 *)_this)->k = addproc(II, 1, 1, 2, 0, 0);
#ifdef VAR_RANGES
		logval(":init::k", ((int)((P3 *)_this)->k));
#endif
		;
		/* merge: tproc[k] = 2(27, 23, 27) */
		reached[3][23] = 1;
		(trpt+1)->bup.ovals[4] = ((int)now.tproc[ Index(((int)((P3 *)_this)->k), 8) ]);
		now.tproc[ Index(((P3 *)_this)->k, 8) ] = 2;
#ifdef VAR_RANGES
		logval("tproc[:init::k]", ((int)now.tproc[ Index(((int)((P3 *)_this)->k), 8) ]));
#endif
		;
		/* merge: k = run Client(3)(27, 24, 27) */
		reached[3][24] = 1;
		(trpt+1)->bup.ovals[5] = ((int)((P3 *)_this)->k);
		((P3 *)_this)->k = addproc(II, 1, 1, 3, 0, 0);
#ifdef VAR_RANGES
		logval(":init::k", ((int)((P3 *)_this)->k));
#endif
		;
		/* merge: tproc[k] = 3(27, 25, 27) */
		reached[3][25] = 1;
		(trpt+1)->bup.ovals[6] = ((int)now.tproc[ Index(((int)((P3 *)_this)->k), 8) ]);
		now.tproc[ Index(((P3 *)_this)->k, 8) ] = 3;
#ifdef VAR_RANGES
		logval("tproc[:init::k]", ((int)now.tproc[ Index(((int)((P3 *)_this)->k), 8) ]));
#endif
		;
		/* merge: done[4] = 1(27, 26, 27) */
		reached[3][26] = 1;
		(trpt+1)->bup.ovals[7] = ((int)now.done[4]);
		now.done[4] = 1;
#ifdef VAR_RANGES
		logval("done[4]", ((int)now.done[4]));
#endif
		;
		_m = 3; goto P999; /* 7 */
	case 10: // STATE 27 - names_registry.pml:465 - [(run Killer())] (0:0:0 - 1)
		IfNotBlocked
		reached[3][27] = 1;
		if (!(addproc(II, 1, 2, 0, 0, 0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 11: // STATE 29 - names_registry.pml:467 - [(((((done[0]&&done[1])&&done[2])&&done[3])&&done[4]))] (0:0:0 - 1)
		IfNotBlocked
		reached[3][29] = 1;
		if (!(((((((int)now.done[0])&&((int)now.done[1]))&&((int)now.done[2]))&&((int)now.done[3]))&&((int)now.done[4]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 12: // STATE 30 - names_registry.pml:470 - [assert((!(inUse)||(users<=deaths)))] (0:0:0 - 1)
		IfNotBlocked
		reached[3][30] = 1;
		spin_assert(( !(((int)now.inUse))||(((int)now.users)<=((int)now.deaths))), "( !(inUse)||(users<=deaths))", II, tt, t);
		_m = 3; goto P999; /* 0 */
	case 13: // STATE 31 - names_registry.pml:471 - [-end-] (0:0:0 - 1)
		IfNotBlocked
		reached[3][31] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* PROC Killer */
	case 14: // STATE 1 - names_registry.pml:423 - [((deaths<0))] (0:0:0 - 1)
		IfNotBlocked
		reached[2][1] = 1;
		if (!((((int)now.deaths)<0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 15: // STATE 2 - names_registry.pml:425 - [v = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[2][2] = 1;
		(trpt+1)->bup.oval = ((int)((P2 *)_this)->v);
		((P2 *)_this)->v = 0;
#ifdef VAR_RANGES
		logval("Killer:v", ((int)((P2 *)_this)->v));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 16: // STATE 3 - names_registry.pml:425 - [((v<(5-1)))] (6:0:1 - 1)
		IfNotBlocked
		reached[2][3] = 1;
		if (!((((int)((P2 *)_this)->v)<(5-1))))
			continue;
		/* merge: v = (v+1)(0, 4, 6) */
		reached[2][4] = 1;
		(trpt+1)->bup.oval = ((int)((P2 *)_this)->v);
		((P2 *)_this)->v = (((int)((P2 *)_this)->v)+1);
#ifdef VAR_RANGES
		logval("Killer:v", ((int)((P2 *)_this)->v));
#endif
		;
		/* merge: .(goto)(0, 7, 6) */
		reached[2][7] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 17: // STATE 9 - names_registry.pml:427 - [((alive[v]&&!(done[v])))] (32:0:3 - 1)
		IfNotBlocked
		reached[2][9] = 1;
		if (!((((int)now.alive[ Index(((int)((P2 *)_this)->v), 5) ])&& !(((int)now.done[ Index(((int)((P2 *)_this)->v), 5) ])))))
			continue;
		/* merge: alive[v] = 0(32, 10, 32) */
		reached[2][10] = 1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((int)now.alive[ Index(((int)((P2 *)_this)->v), 5) ]);
		now.alive[ Index(((P2 *)_this)->v, 5) ] = 0;
#ifdef VAR_RANGES
		logval("alive[Killer:v]", ((int)now.alive[ Index(((int)((P2 *)_this)->v), 5) ]));
#endif
		;
		/* merge: deaths = (deaths+1)(32, 11, 32) */
		reached[2][11] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.deaths);
		now.deaths = (((int)now.deaths)+1);
#ifdef VAR_RANGES
		logval("deaths", ((int)now.deaths));
#endif
		;
		/* merge: k = 0(32, 12, 32) */
		reached[2][12] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P2 *)_this)->k);
		((P2 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Killer:k", ((int)((P2 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 33, 32) */
		reached[2][33] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 18: // STATE 13 - names_registry.pml:431 - [((k<=((3+1)-1)))] (0:0:0 - 1)
		IfNotBlocked
		reached[2][13] = 1;
		if (!((((int)((P2 *)_this)->k)<=((3+1)-1))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 19: // STATE 14 - names_registry.pml:431 - [qHold[k] = (qHold[k]&~((1<<v)))] (0:20:2 - 1)
		IfNotBlocked
		reached[2][14] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.qHold[ Index(((int)((P2 *)_this)->k), 4) ]);
		now.qHold[ Index(((P2 *)_this)->k, 4) ] = (((int)now.qHold[ Index(((int)((P2 *)_this)->k), 4) ])& ~((1<<((int)((P2 *)_this)->v))));
#ifdef VAR_RANGES
		logval("qHold[Killer:k]", ((int)now.qHold[ Index(((int)((P2 *)_this)->k), 4) ]));
#endif
		;
		/* merge: pHold[k] = (pHold[k]&~((1<<v)))(20, 15, 20) */
		reached[2][15] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.pHold[ Index(((int)((P2 *)_this)->k), 4) ]);
		now.pHold[ Index(((P2 *)_this)->k, 4) ] = (((int)now.pHold[ Index(((int)((P2 *)_this)->k), 4) ])& ~((1<<((int)((P2 *)_this)->v))));
#ifdef VAR_RANGES
		logval("pHold[Killer:k]", ((int)now.pHold[ Index(((int)((P2 *)_this)->k), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 20: // STATE 16 - names_registry.pml:431 - [((joined[k]==(v+1)))] (26:0:1 - 1)
		IfNotBlocked
		reached[2][16] = 1;
		if (!((((int)now.joined[ Index(((int)((P2 *)_this)->k), 4) ])==(((int)((P2 *)_this)->v)+1))))
			continue;
		/* merge: joined[k] = 0(0, 17, 26) */
		reached[2][17] = 1;
		(trpt+1)->bup.oval = ((int)now.joined[ Index(((int)((P2 *)_this)->k), 4) ]);
		now.joined[ Index(((P2 *)_this)->k, 4) ] = 0;
#ifdef VAR_RANGES
		logval("joined[Killer:k]", ((int)now.joined[ Index(((int)((P2 *)_this)->k), 4) ]));
#endif
		;
		/* merge: .(goto)(0, 21, 26) */
		reached[2][21] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 21: // STATE 22 - names_registry.pml:431 - [((servedBy[k]==(v+1)))] (32:0:2 - 1)
		IfNotBlocked
		reached[2][22] = 1;
		if (!((((int)now.servedBy[ Index(((int)((P2 *)_this)->k), 4) ])==(((int)((P2 *)_this)->v)+1))))
			continue;
		/* merge: servedBy[k] = 0(32, 23, 32) */
		reached[2][23] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.servedBy[ Index(((int)((P2 *)_this)->k), 4) ]);
		now.servedBy[ Index(((P2 *)_this)->k, 4) ] = 0;
#ifdef VAR_RANGES
		logval("servedBy[Killer:k]", ((int)now.servedBy[ Index(((int)((P2 *)_this)->k), 4) ]));
#endif
		;
		/* merge: .(goto)(32, 27, 32) */
		reached[2][27] = 1;
		;
		/* merge: k = (k+1)(32, 29, 32) */
		reached[2][29] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P2 *)_this)->k);
		((P2 *)_this)->k = (((int)((P2 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Killer:k", ((int)((P2 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 33, 32) */
		reached[2][33] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 22: // STATE 25 - names_registry.pml:431 - [(1)] (32:0:1 - 1)
		IfNotBlocked
		reached[2][25] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(32, 27, 32) */
		reached[2][27] = 1;
		;
		/* merge: k = (k+1)(32, 29, 32) */
		reached[2][29] = 1;
		(trpt+1)->bup.oval = ((int)((P2 *)_this)->k);
		((P2 *)_this)->k = (((int)((P2 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Killer:k", ((int)((P2 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 33, 32) */
		reached[2][33] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 23: // STATE 29 - names_registry.pml:431 - [k = (k+1)] (0:32:1 - 3)
		IfNotBlocked
		reached[2][29] = 1;
		(trpt+1)->bup.oval = ((int)((P2 *)_this)->k);
		((P2 *)_this)->k = (((int)((P2 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Killer:k", ((int)((P2 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 33, 32) */
		reached[2][33] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 24: // STATE 35 - names_registry.pml:432 - [k = 1] (0:46:1 - 3)
		IfNotBlocked
		reached[2][35] = 1;
		(trpt+1)->bup.oval = ((int)((P2 *)_this)->k);
		((P2 *)_this)->k = 1;
#ifdef VAR_RANGES
		logval("Killer:k", ((int)((P2 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 47, 46) */
		reached[2][47] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 25: // STATE 36 - names_registry.pml:432 - [((k<=7))] (0:0:0 - 1)
		IfNotBlocked
		reached[2][36] = 1;
		if (!((((int)((P2 *)_this)->k)<=7)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 26: // STATE 37 - names_registry.pml:433 - [((tproc[k]==v))] (46:0:2 - 1)
		IfNotBlocked
		reached[2][37] = 1;
		if (!((((int)now.tproc[ Index(((int)((P2 *)_this)->k), 8) ])==((int)((P2 *)_this)->v))))
			continue;
		/* merge: mWait = (mWait&~((1<<k)))(46, 38, 46) */
		reached[2][38] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~((1<<((int)((P2 *)_this)->k))));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		/* merge: .(goto)(46, 42, 46) */
		reached[2][42] = 1;
		;
		/* merge: k = (k+1)(46, 43, 46) */
		reached[2][43] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P2 *)_this)->k);
		((P2 *)_this)->k = (((int)((P2 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Killer:k", ((int)((P2 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 47, 46) */
		reached[2][47] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 27: // STATE 40 - names_registry.pml:433 - [(1)] (46:0:1 - 1)
		IfNotBlocked
		reached[2][40] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(46, 42, 46) */
		reached[2][42] = 1;
		;
		/* merge: k = (k+1)(46, 43, 46) */
		reached[2][43] = 1;
		(trpt+1)->bup.oval = ((int)((P2 *)_this)->k);
		((P2 *)_this)->k = (((int)((P2 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Killer:k", ((int)((P2 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 47, 46) */
		reached[2][47] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 28: // STATE 43 - names_registry.pml:432 - [k = (k+1)] (0:46:1 - 3)
		IfNotBlocked
		reached[2][43] = 1;
		(trpt+1)->bup.oval = ((int)((P2 *)_this)->k);
		((P2 *)_this)->k = (((int)((P2 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Killer:k", ((int)((P2 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 47, 46) */
		reached[2][47] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 29: // STATE 49 - names_registry.pml:435 - [(((mOwner!=0)&&(tproc[mOwner]==v)))] (0:0:1 - 1)
		IfNotBlocked
		reached[2][49] = 1;
		if (!(((((int)now.mOwner)!=0)&&(((int)now.tproc[ Index(((int)now.mOwner), 8) ])==((int)((P2 *)_this)->v)))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: v */  (trpt+1)->bup.oval = ((P2 *)_this)->v;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P2 *)_this)->v = 0;
		_m = 3; goto P999; /* 0 */
	case 30: // STATE 50 - names_registry.pml:137 - [((mWait==0))] (81:0:1 - 1)
		IfNotBlocked
		reached[2][50] = 1;
		if (!((((int)now.mWait)==0)))
			continue;
		/* merge: mOwner = 0(81, 51, 81) */
		reached[2][51] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 0;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		/* merge: .(goto)(81, 68, 81) */
		reached[2][68] = 1;
		;
		/* merge: .(goto)(81, 73, 81) */
		reached[2][73] = 1;
		;
		/* merge: .(goto)(81, 77, 81) */
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 5 */
	case 31: // STATE 52 - names_registry.pml:138 - [((mWait&2))] (81:0:2 - 1)
		IfNotBlocked
		reached[2][52] = 1;
		if (!((((int)now.mWait)&2)))
			continue;
		/* merge: mOwner = 1(81, 53, 81) */
		reached[2][53] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.mOwner);
		now.mOwner = 1;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		/* merge: mWait = (mWait&~(2))(81, 54, 81) */
		reached[2][54] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(2));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		/* merge: .(goto)(81, 68, 81) */
		reached[2][68] = 1;
		;
		/* merge: .(goto)(81, 73, 81) */
		reached[2][73] = 1;
		;
		/* merge: .(goto)(81, 77, 81) */
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 6 */
	case 32: // STATE 55 - names_registry.pml:139 - [((mWait&4))] (81:0:2 - 1)
		IfNotBlocked
		reached[2][55] = 1;
		if (!((((int)now.mWait)&4)))
			continue;
		/* merge: mOwner = 2(81, 56, 81) */
		reached[2][56] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.mOwner);
		now.mOwner = 2;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		/* merge: mWait = (mWait&~(4))(81, 57, 81) */
		reached[2][57] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(4));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		/* merge: .(goto)(81, 68, 81) */
		reached[2][68] = 1;
		;
		/* merge: .(goto)(81, 73, 81) */
		reached[2][73] = 1;
		;
		/* merge: .(goto)(81, 77, 81) */
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 6 */
	case 33: // STATE 58 - names_registry.pml:140 - [((mWait&8))] (81:0:2 - 1)
		IfNotBlocked
		reached[2][58] = 1;
		if (!((((int)now.mWait)&8)))
			continue;
		/* merge: mOwner = 3(81, 59, 81) */
		reached[2][59] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.mOwner);
		now.mOwner = 3;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		/* merge: mWait = (mWait&~(8))(81, 60, 81) */
		reached[2][60] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(8));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		/* merge: .(goto)(81, 68, 81) */
		reached[2][68] = 1;
		;
		/* merge: .(goto)(81, 73, 81) */
		reached[2][73] = 1;
		;
		/* merge: .(goto)(81, 77, 81) */
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 6 */
	case 34: // STATE 61 - names_registry.pml:141 - [((mWait&16))] (81:0:2 - 1)
		IfNotBlocked
		reached[2][61] = 1;
		if (!((((int)now.mWait)&16)))
			continue;
		/* merge: mOwner = 4(81, 62, 81) */
		reached[2][62] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.mOwner);
		now.mOwner = 4;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		/* merge: mWait = (mWait&~(16))(81, 63, 81) */
		reached[2][63] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(16));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		/* merge: .(goto)(81, 68, 81) */
		reached[2][68] = 1;
		;
		/* merge: .(goto)(81, 73, 81) */
		reached[2][73] = 1;
		;
		/* merge: .(goto)(81, 77, 81) */
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 6 */
	case 35: // STATE 64 - names_registry.pml:142 - [((mWait&32))] (81:0:2 - 1)
		IfNotBlocked
		reached[2][64] = 1;
		if (!((((int)now.mWait)&32)))
			continue;
		/* merge: mOwner = 5(81, 65, 81) */
		reached[2][65] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.mOwner);
		now.mOwner = 5;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		/* merge: mWait = (mWait&~(32))(81, 66, 81) */
		reached[2][66] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(32));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		/* merge: .(goto)(81, 68, 81) */
		reached[2][68] = 1;
		;
		/* merge: .(goto)(81, 73, 81) */
		reached[2][73] = 1;
		;
		/* merge: .(goto)(81, 77, 81) */
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 6 */
	case 36: // STATE 73 - names_registry.pml:436 - [.(goto)] (0:81:0 - 8)
		IfNotBlocked
		reached[2][73] = 1;
		;
		/* merge: .(goto)(81, 77, 81) */
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 37: // STATE 71 - names_registry.pml:435 - [(1)] (81:0:0 - 1)
		IfNotBlocked
		reached[2][71] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(81, 73, 81) */
		reached[2][73] = 1;
		;
		/* merge: .(goto)(81, 77, 81) */
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 38: // STATE 77 - names_registry.pml:438 - [.(goto)] (0:81:0 - 2)
		IfNotBlocked
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 39: // STATE 75 - names_registry.pml:436 - [(1)] (81:0:0 - 1)
		IfNotBlocked
		reached[2][75] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(81, 77, 81) */
		reached[2][77] = 1;
		;
		/* merge: .(goto)(0, 82, 81) */
		reached[2][82] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 40: // STATE 84 - names_registry.pml:441 - [-end-] (0:0:0 - 3)
		IfNotBlocked
		reached[2][84] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* PROC Client */
	case 41: // STATE 1 - names_registry.pml:312 - [((((inUse&&(slotName==0))&&pending)&&(next==serving)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][1] = 1;
		if (!((((((int)now.inUse)&&(((int)now.slotName)==0))&&((int)now.pending))&&(((int)now.next)==((int)now.serving)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 42: // STATE 150 - names_registry.pml:416 - [(!(alive[p]))] (0:0:0 - 97)
		IfNotBlocked
		reached[1][150] = 1;
		if (!( !(((int)now.alive[ Index(((int)((P1 *)_this)->p), 5) ]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 43: // STATE 2 - names_registry.pml:313 - [ticket = next] (0:0:1 - 1)
		IfNotBlocked
		reached[1][2] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->ticket);
		((P1 *)_this)->ticket = ((int)now.next);
#ifdef VAR_RANGES
		logval("Client:ticket", ((int)((P1 *)_this)->ticket));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 44: // STATE 3 - names_registry.pml:313 - [next = (next+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][3] = 1;
		(trpt+1)->bup.oval = ((int)now.next);
		now.next = (((int)now.next)+1);
#ifdef VAR_RANGES
		logval("next", ((int)now.next));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 45: // STATE 4 - names_registry.pml:313 - [waited = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][4] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->waited);
		((P1 *)_this)->waited = 0;
#ifdef VAR_RANGES
		logval("Client:waited", ((int)((P1 *)_this)->waited));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 46: // STATE 6 - names_registry.pml:314 - [ticket = next] (0:0:1 - 1)
		IfNotBlocked
		reached[1][6] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->ticket);
		((P1 *)_this)->ticket = ((int)now.next);
#ifdef VAR_RANGES
		logval("Client:ticket", ((int)((P1 *)_this)->ticket));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 47: // STATE 7 - names_registry.pml:314 - [next = (next+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][7] = 1;
		(trpt+1)->bup.oval = ((int)now.next);
		now.next = (((int)now.next)+1);
#ifdef VAR_RANGES
		logval("next", ((int)now.next));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 48: // STATE 8 - names_registry.pml:314 - [waited = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][8] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->waited);
		((P1 *)_this)->waited = 1;
#ifdef VAR_RANGES
		logval("Client:waited", ((int)((P1 *)_this)->waited));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 49: // STATE 12 - names_registry.pml:318 - [(waited)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][12] = 1;
		if (!(((int)((P1 *)_this)->waited)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: waited */  (trpt+1)->bup.oval = ((P1 *)_this)->waited;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->waited = 0;
		_m = 3; goto P999; /* 0 */
	case 50: // STATE 13 - names_registry.pml:320 - [wakeOpen[ticket] = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][13] = 1;
		(trpt+1)->bup.oval = ((int)now.wakeOpen[ Index(((int)((P1 *)_this)->ticket), 2) ]);
		now.wakeOpen[ Index(((P1 *)_this)->ticket, 2) ] = 1;
#ifdef VAR_RANGES
		logval("wakeOpen[Client:ticket]", ((int)now.wakeOpen[ Index(((int)((P1 *)_this)->ticket), 2) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 51: // STATE 15 - names_registry.pml:326 - [((((inUse&&(slotName==0))&&pending)&&(ticket==serving)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][15] = 1;
		if (!((((((int)now.inUse)&&(((int)now.slotName)==0))&&((int)now.pending))&&(((int)((P1 *)_this)->ticket)==((int)now.serving)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 52: // STATE 22 - names_registry.pml:339 - [((wakeCount[ticket]>0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][22] = 1;
		if (!((((int)now.wakeCount[ Index(((int)((P1 *)_this)->ticket), 2) ])>0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 53: // STATE 23 - names_registry.pml:339 - [wakeCount[ticket] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][23] = 1;
		(trpt+1)->bup.oval = ((int)now.wakeCount[ Index(((int)((P1 *)_this)->ticket), 2) ]);
		now.wakeCount[ Index(((P1 *)_this)->ticket, 2) ] = 0;
#ifdef VAR_RANGES
		logval("wakeCount[Client:ticket]", ((int)now.wakeCount[ Index(((int)((P1 *)_this)->ticket), 2) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 54: // STATE 30 - names_registry.pml:345 - [wakeOpen[ticket] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][30] = 1;
		(trpt+1)->bup.oval = ((int)now.wakeOpen[ Index(((int)((P1 *)_this)->ticket), 2) ]);
		now.wakeOpen[ Index(((P1 *)_this)->ticket, 2) ] = 0;
#ifdef VAR_RANGES
		logval("wakeOpen[Client:ticket]", ((int)now.wakeOpen[ Index(((int)((P1 *)_this)->ticket), 2) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 55: // STATE 31 - names_registry.pml:345 - [wakeCount[ticket] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][31] = 1;
		(trpt+1)->bup.oval = ((int)now.wakeCount[ Index(((int)((P1 *)_this)->ticket), 2) ]);
		now.wakeCount[ Index(((P1 *)_this)->ticket, 2) ] = 0;
#ifdef VAR_RANGES
		logval("wakeCount[Client:ticket]", ((int)now.wakeCount[ Index(((int)((P1 *)_this)->ticket), 2) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 56: // STATE 37 - names_registry.pml:349 - [((res==2))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][37] = 1;
		if (!((((int)((P1 *)_this)->res)==2)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: res */  (trpt+1)->bup.oval = ((P1 *)_this)->res;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->res = 0;
		_m = 3; goto P999; /* 0 */
	case 57: // STATE 43 - names_registry.pml:352 - [((mOwner==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][43] = 1;
		if (!((((int)now.mOwner)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 58: // STATE 44 - names_registry.pml:352 - [mOwner = _pid] (0:0:1 - 1)
		IfNotBlocked
		reached[1][44] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = ((int)((P1 *)_this)->_pid);
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 59: // STATE 46 - names_registry.pml:352 - [mWait = (mWait|(1<<_pid))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][46] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)|(1<<((int)((P1 *)_this)->_pid)));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 60: // STATE 50 - names_registry.pml:352 - [((mOwner==_pid))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][50] = 1;
		if (!((((int)now.mOwner)==((int)((P1 *)_this)->_pid))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 61: // STATE 51 - names_registry.pml:356 - [(((inUse&&(slotName==0))&&pending))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][51] = 1;
		if (!(((((int)now.inUse)&&(((int)now.slotName)==0))&&((int)now.pending))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 62: // STATE 52 - names_registry.pml:357 - [pending = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][52] = 1;
		(trpt+1)->bup.oval = ((int)now.pending);
		now.pending = 0;
#ifdef VAR_RANGES
		logval("pending", ((int)now.pending));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 63: // STATE 53 - names_registry.pml:357 - [claimed = inst] (0:0:1 - 1)
		IfNotBlocked
		reached[1][53] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->claimed);
		((P1 *)_this)->claimed = ((int)now.inst);
#ifdef VAR_RANGES
		logval("Client:claimed", ((int)((P1 *)_this)->claimed));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 64: // STATE 54 - names_registry.pml:357 - [res = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][54] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->res);
		((P1 *)_this)->res = 0;
#ifdef VAR_RANGES
		logval("Client:res", ((int)((P1 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 65: // STATE 56 - names_registry.pml:358 - [res = 2] (0:0:1 - 1)
		IfNotBlocked
		reached[1][56] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->res);
		((P1 *)_this)->res = 2;
#ifdef VAR_RANGES
		logval("Client:res", ((int)((P1 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 66: // STATE 60 - names_registry.pml:361 - [o = claimed] (0:0:1 - 1)
		IfNotBlocked
		reached[1][60] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->o);
		((P1 *)_this)->o = ((int)((P1 *)_this)->claimed);
#ifdef VAR_RANGES
		logval("Client:o", ((int)((P1 *)_this)->o));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 67: // STATE 61 - names_registry.pml:364 - [((res==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][61] = 1;
		if (!((((int)((P1 *)_this)->res)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 68: // STATE 62 - names_registry.pml:365 - [((qHold[o]!=0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][62] = 1;
		if (!((((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ])!=0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 69: // STATE 63 - names_registry.pml:365 - [qHold[o] = (qHold[o]|(1<<p))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][63] = 1;
		(trpt+1)->bup.oval = ((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ]);
		now.qHold[ Index(((P1 *)_this)->o, 4) ] = (((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ])|(1<<((int)((P1 *)_this)->p)));
#ifdef VAR_RANGES
		logval("qHold[Client:o]", ((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 70: // STATE 65 - names_registry.pml:366 - [res = 2] (0:0:1 - 1)
		IfNotBlocked
		reached[1][65] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->res);
		((P1 *)_this)->res = 2;
#ifdef VAR_RANGES
		logval("Client:res", ((int)((P1 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 71: // STATE 73 - names_registry.pml:371 - [((res==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][73] = 1;
		if (!((((int)((P1 *)_this)->res)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 72: // STATE 74 - names_registry.pml:374 - [((pHold[o]!=0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][74] = 1;
		if (!((((int)now.pHold[ Index(((int)((P1 *)_this)->o), 4) ])!=0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 73: // STATE 75 - names_registry.pml:374 - [pHold[o] = (pHold[o]|(1<<p))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][75] = 1;
		(trpt+1)->bup.oval = ((int)now.pHold[ Index(((int)((P1 *)_this)->o), 4) ]);
		now.pHold[ Index(((P1 *)_this)->o, 4) ] = (((int)now.pHold[ Index(((int)((P1 *)_this)->o), 4) ])|(1<<((int)((P1 *)_this)->p)));
#ifdef VAR_RANGES
		logval("pHold[Client:o]", ((int)now.pHold[ Index(((int)((P1 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 74: // STATE 77 - names_registry.pml:379 - [res = 2] (0:0:1 - 1)
		IfNotBlocked
		reached[1][77] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->res);
		((P1 *)_this)->res = 2;
#ifdef VAR_RANGES
		logval("Client:res", ((int)((P1 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 75: // STATE 78 - names_registry.pml:379 - [qHold[o] = (qHold[o]&~((1<<p)))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][78] = 1;
		(trpt+1)->bup.oval = ((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ]);
		now.qHold[ Index(((P1 *)_this)->o, 4) ] = (((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ])& ~((1<<((int)((P1 *)_this)->p))));
#ifdef VAR_RANGES
		logval("qHold[Client:o]", ((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 76: // STATE 86 - names_registry.pml:386 - [((res==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][86] = 1;
		if (!((((int)((P1 *)_this)->res)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 77: // STATE 87 - names_registry.pml:389 - [assert((joined[o]==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][87] = 1;
		spin_assert((((int)now.joined[ Index(((int)((P1 *)_this)->o), 4) ])==0), "(joined[o]==0)", II, tt, t);
		_m = 3; goto P999; /* 0 */
	case 78: // STATE 88 - names_registry.pml:390 - [joined[o] = (p+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][88] = 1;
		(trpt+1)->bup.oval = ((int)now.joined[ Index(((int)((P1 *)_this)->o), 4) ]);
		now.joined[ Index(((P1 *)_this)->o, 4) ] = (((int)((P1 *)_this)->p)+1);
#ifdef VAR_RANGES
		logval("joined[Client:o]", ((int)now.joined[ Index(((int)((P1 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 79: // STATE 89 - names_registry.pml:393 - [assert(( ((servedBy[o]!=0)) -> (((qHold[o]&(1<<(servedBy[o]-1)))!=0)) : (1) ))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][89] = 1;
		spin_assert(( ((((int)now.servedBy[ Index(((int)((P1 *)_this)->o), 4) ])!=0)) ? (((((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ])&(1<<(((int)now.servedBy[ Index(((int)((P1 *)_this)->o), 4) ])-1)))!=0)) : (1) ), "( ((servedBy[o]!=0)) ? (((qHold[o]&(1<<(servedBy[o]-1)))!=0)) : (1) )", II, tt, t);
		_m = 3; goto P999; /* 0 */
	case 80: // STATE 95 - names_registry.pml:400 - [((res==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][95] = 1;
		if (!((((int)((P1 *)_this)->res)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 81: // STATE 96 - names_registry.pml:402 - [(outOfTurn)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][96] = 1;
		if (!(((int)((P1 *)_this)->outOfTurn)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: outOfTurn */  (trpt+1)->bup.oval = ((P1 *)_this)->outOfTurn;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->outOfTurn = 0;
		_m = 3; goto P999; /* 0 */
	case 82: // STATE 97 - names_registry.pml:402 - [serving = (serving+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][97] = 1;
		(trpt+1)->bup.oval = ((int)now.serving);
		now.serving = (((int)now.serving)+1);
#ifdef VAR_RANGES
		logval("serving", ((int)now.serving));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 83: // STATE 98 - names_registry.pml:403 - [((!(outOfTurn)&&((ticket+1)>serving)))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][98] = 1;
		if (!(( !(((int)((P1 *)_this)->outOfTurn))&&((((int)((P1 *)_this)->ticket)+1)>((int)now.serving)))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: outOfTurn */  (trpt+1)->bup.oval = ((P1 *)_this)->outOfTurn;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->outOfTurn = 0;
		_m = 3; goto P999; /* 0 */
	case 84: // STATE 99 - names_registry.pml:403 - [serving = (ticket+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][99] = 1;
		(trpt+1)->bup.oval = ((int)now.serving);
		now.serving = (((int)((P1 *)_this)->ticket)+1);
#ifdef VAR_RANGES
		logval("serving", ((int)now.serving));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 85: // STATE 108 - names_registry.pml:137 - [((mWait==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][108] = 1;
		if (!((((int)now.mWait)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 86: // STATE 109 - names_registry.pml:137 - [mOwner = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][109] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 0;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 87: // STATE 110 - names_registry.pml:138 - [((mWait&2))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][110] = 1;
		if (!((((int)now.mWait)&2)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 88: // STATE 111 - names_registry.pml:138 - [mOwner = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][111] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 1;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 89: // STATE 112 - names_registry.pml:138 - [mWait = (mWait&~(2))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][112] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(2));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 90: // STATE 113 - names_registry.pml:139 - [((mWait&4))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][113] = 1;
		if (!((((int)now.mWait)&4)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 91: // STATE 114 - names_registry.pml:139 - [mOwner = 2] (0:0:1 - 1)
		IfNotBlocked
		reached[1][114] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 2;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 92: // STATE 115 - names_registry.pml:139 - [mWait = (mWait&~(4))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][115] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(4));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 93: // STATE 116 - names_registry.pml:140 - [((mWait&8))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][116] = 1;
		if (!((((int)now.mWait)&8)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 94: // STATE 117 - names_registry.pml:140 - [mOwner = 3] (0:0:1 - 1)
		IfNotBlocked
		reached[1][117] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 3;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 95: // STATE 118 - names_registry.pml:140 - [mWait = (mWait&~(8))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][118] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(8));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 96: // STATE 119 - names_registry.pml:141 - [((mWait&16))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][119] = 1;
		if (!((((int)now.mWait)&16)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 97: // STATE 120 - names_registry.pml:141 - [mOwner = 4] (0:0:1 - 1)
		IfNotBlocked
		reached[1][120] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 4;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 98: // STATE 121 - names_registry.pml:141 - [mWait = (mWait&~(16))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][121] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(16));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 99: // STATE 122 - names_registry.pml:142 - [((mWait&32))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][122] = 1;
		if (!((((int)now.mWait)&32)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 100: // STATE 123 - names_registry.pml:142 - [mOwner = 5] (0:0:1 - 1)
		IfNotBlocked
		reached[1][123] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 5;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 101: // STATE 124 - names_registry.pml:142 - [mWait = (mWait&~(32))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][124] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(32));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 102: // STATE 129 - names_registry.pml:411 - [((res==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][129] = 1;
		if (!((((int)((P1 *)_this)->res)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: res */  (trpt+1)->bup.oval = ((P1 *)_this)->res;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->res = 0;
		_m = 3; goto P999; /* 0 */
	case 103: // STATE 130 - names_registry.pml:411 - [qHold[o] = (qHold[o]&~((1<<p)))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][130] = 1;
		(trpt+1)->bup.oval = ((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ]);
		now.qHold[ Index(((P1 *)_this)->o, 4) ] = (((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ])& ~((1<<((int)((P1 *)_this)->p))));
#ifdef VAR_RANGES
		logval("qHold[Client:o]", ((int)now.qHold[ Index(((int)((P1 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 104: // STATE 131 - names_registry.pml:411 - [pHold[o] = (pHold[o]&~((1<<p)))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][131] = 1;
		(trpt+1)->bup.oval = ((int)now.pHold[ Index(((int)((P1 *)_this)->o), 4) ]);
		now.pHold[ Index(((P1 *)_this)->o, 4) ] = (((int)now.pHold[ Index(((int)((P1 *)_this)->o), 4) ])& ~((1<<((int)((P1 *)_this)->p))));
#ifdef VAR_RANGES
		logval("pHold[Client:o]", ((int)now.pHold[ Index(((int)((P1 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 105: // STATE 132 - names_registry.pml:411 - [((joined[o]==(p+1)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][132] = 1;
		if (!((((int)now.joined[ Index(((int)((P1 *)_this)->o), 4) ])==(((int)((P1 *)_this)->p)+1))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 106: // STATE 133 - names_registry.pml:411 - [joined[o] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][133] = 1;
		(trpt+1)->bup.oval = ((int)now.joined[ Index(((int)((P1 *)_this)->o), 4) ]);
		now.joined[ Index(((P1 *)_this)->o, 4) ] = 0;
#ifdef VAR_RANGES
		logval("joined[Client:o]", ((int)now.joined[ Index(((int)((P1 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 107: // STATE 138 - names_registry.pml:411 - [((servedBy[o]==(p+1)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][138] = 1;
		if (!((((int)now.servedBy[ Index(((int)((P1 *)_this)->o), 4) ])==(((int)((P1 *)_this)->p)+1))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 108: // STATE 139 - names_registry.pml:411 - [servedBy[o] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][139] = 1;
		(trpt+1)->bup.oval = ((int)now.servedBy[ Index(((int)((P1 *)_this)->o), 4) ]);
		now.servedBy[ Index(((P1 *)_this)->o, 4) ] = 0;
#ifdef VAR_RANGES
		logval("servedBy[Client:o]", ((int)now.servedBy[ Index(((int)((P1 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 109: // STATE 153 - names_registry.pml:417 - [done[p] = 1] (0:0:1 - 3)
		IfNotBlocked
		reached[1][153] = 1;
		(trpt+1)->bup.oval = ((int)now.done[ Index(((int)((P1 *)_this)->p), 5) ]);
		now.done[ Index(((P1 *)_this)->p, 5) ] = 1;
#ifdef VAR_RANGES
		logval("done[Client:p]", ((int)now.done[ Index(((int)((P1 *)_this)->p), 5) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 110: // STATE 154 - names_registry.pml:418 - [-end-] (0:0:0 - 1)
		IfNotBlocked
		reached[1][154] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* PROC Server */
	case 111: // STATE 1 - names_registry.pml:186 - [((times>0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][1] = 1;
		if (!((((int)((P0 *)_this)->times)>0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 112: // STATE 240 - names_registry.pml:299 - [(!(alive[p]))] (0:0:0 - 170)
		IfNotBlocked
		reached[0][240] = 1;
		if (!( !(((int)now.alive[ Index(((int)((P0 *)_this)->p), 5) ]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 113: // STATE 2 - names_registry.pml:187 - [times = (times-1)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][2] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->times);
		((P0 *)_this)->times = (((int)((P0 *)_this)->times)-1);
#ifdef VAR_RANGES
		logval("Server:times", ((int)((P0 *)_this)->times));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 114: // STATE 3 - names_registry.pml:188 - [((mOwner==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][3] = 1;
		if (!((((int)now.mOwner)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 115: // STATE 4 - names_registry.pml:188 - [mOwner = _pid] (0:0:1 - 1)
		IfNotBlocked
		reached[0][4] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = ((int)((P0 *)_this)->_pid);
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 116: // STATE 6 - names_registry.pml:188 - [mWait = (mWait|(1<<_pid))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][6] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)|(1<<((int)((P0 *)_this)->_pid)));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 117: // STATE 10 - names_registry.pml:188 - [((mOwner==_pid))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][10] = 1;
		if (!((((int)now.mOwner)==((int)((P0 *)_this)->_pid))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 118: // STATE 11 - names_registry.pml:190 - [counted = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][11] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->counted);
		((P0 *)_this)->counted = 0;
#ifdef VAR_RANGES
		logval("Server:counted", ((int)((P0 *)_this)->counted));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 119: // STATE 12 - names_registry.pml:192 - [((inUse&&(slotName==n)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][12] = 1;
		if (!((((int)now.inUse)&&(((int)now.slotName)==((int)((P0 *)_this)->n)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 120: // STATE 13 - names_registry.pml:196 - [((pending&&(qHold[( ((n==0)) ? (inst) : (3) )]!=0)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][13] = 1;
		if (!((((int)now.pending)&&(((int)now.qHold[ Index(( ((((int)((P0 *)_this)->n)==0)) ? (((int)now.inst)) : (3) ), 4) ])!=0))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 121: // STATE 14 - names_registry.pml:196 - [res = 183] (0:0:1 - 1)
		IfNotBlocked
		reached[0][14] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->res);
		((P0 *)_this)->res = 183;
#ifdef VAR_RANGES
		logval("Server:res", ((int)((P0 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 122: // STATE 16 - names_registry.pml:199 - [(((n==0)&&((inst+1)>=3)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][16] = 1;
		if (!(((((int)((P0 *)_this)->n)==0)&&((((int)now.inst)+1)>=3))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 123: // STATE 17 - names_registry.pml:199 - [res = 214] (0:0:1 - 1)
		IfNotBlocked
		reached[0][17] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->res);
		((P0 *)_this)->res = 214;
#ifdef VAR_RANGES
		logval("Server:res", ((int)((P0 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 124: // STATE 18 - names_registry.pml:200 - [(((n==1)&&((inst+1)>=1)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][18] = 1;
		if (!(((((int)((P0 *)_this)->n)==1)&&((((int)now.inst)+1)>=1))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 125: // STATE 19 - names_registry.pml:200 - [res = 214] (0:0:1 - 1)
		IfNotBlocked
		reached[0][19] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->res);
		((P0 *)_this)->res = 214;
#ifdef VAR_RANGES
		logval("Server:res", ((int)((P0 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 126: // STATE 21 - names_registry.pml:201 - [inst = (inst+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][21] = 1;
		(trpt+1)->bup.oval = ((int)now.inst);
		now.inst = (((int)now.inst)+1);
#ifdef VAR_RANGES
		logval("inst", ((int)now.inst));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 127: // STATE 22 - names_registry.pml:201 - [users = (users+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][22] = 1;
		(trpt+1)->bup.oval = ((int)now.users);
		now.users = (((int)now.users)+1);
#ifdef VAR_RANGES
		logval("users", ((int)now.users));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 128: // STATE 23 - names_registry.pml:201 - [pending = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][23] = 1;
		(trpt+1)->bup.oval = ((int)now.pending);
		now.pending = 0;
#ifdef VAR_RANGES
		logval("pending", ((int)now.pending));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 129: // STATE 24 - names_registry.pml:201 - [mine = inst] (0:0:1 - 1)
		IfNotBlocked
		reached[0][24] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->mine);
		((P0 *)_this)->mine = ((int)now.inst);
#ifdef VAR_RANGES
		logval("Server:mine", ((int)((P0 *)_this)->mine));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 130: // STATE 25 - names_registry.pml:201 - [counted = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][25] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->counted);
		((P0 *)_this)->counted = 1;
#ifdef VAR_RANGES
		logval("Server:counted", ((int)((P0 *)_this)->counted));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 131: // STATE 26 - names_registry.pml:202 - [res = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][26] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->res);
		((P0 *)_this)->res = 0;
#ifdef VAR_RANGES
		logval("Server:res", ((int)((P0 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 132: // STATE 31 - names_registry.pml:205 - [((inUse&&(slotName!=n)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][31] = 1;
		if (!((((int)now.inUse)&&(((int)now.slotName)!=((int)((P0 *)_this)->n)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 133: // STATE 32 - names_registry.pml:207 - [gone = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][32] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->gone);
		((P0 *)_this)->gone = 1;
#ifdef VAR_RANGES
		logval("Server:gone", ((int)((P0 *)_this)->gone));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 134: // STATE 33 - names_registry.pml:208 - [i = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][33] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->i);
		((P0 *)_this)->i = 0;
#ifdef VAR_RANGES
		logval("Server:i", ((int)((P0 *)_this)->i));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 135: // STATE 34 - names_registry.pml:210 - [((i<=inst))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][34] = 1;
		if (!((((int)((P0 *)_this)->i)<=((int)now.inst))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 136: // STATE 35 - names_registry.pml:210 - [((qHold[( ((slotName==0)) ? (i) : (3) )]!=0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][35] = 1;
		if (!((((int)now.qHold[ Index(( ((((int)now.slotName)==0)) ? (((int)((P0 *)_this)->i)) : (3) ), 4) ])!=0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 137: // STATE 36 - names_registry.pml:210 - [gone = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][36] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->gone);
		((P0 *)_this)->gone = 0;
#ifdef VAR_RANGES
		logval("Server:gone", ((int)((P0 *)_this)->gone));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 138: // STATE 41 - names_registry.pml:211 - [i = (i+1)] (0:0:1 - 3)
		IfNotBlocked
		reached[0][41] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->i);
		((P0 *)_this)->i = (((int)((P0 *)_this)->i)+1);
#ifdef VAR_RANGES
		logval("Server:i", ((int)((P0 *)_this)->i));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 139: // STATE 47 - names_registry.pml:215 - [(gone)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][47] = 1;
		if (!(((int)((P0 *)_this)->gone)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: gone */  (trpt+1)->bup.oval = ((P0 *)_this)->gone;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->gone = 0;
		_m = 3; goto P999; /* 0 */
	case 140: // STATE 48 - names_registry.pml:216 - [slotName = n] (0:0:1 - 1)
		IfNotBlocked
		reached[0][48] = 1;
		(trpt+1)->bup.oval = ((int)now.slotName);
		now.slotName = ((int)((P0 *)_this)->n);
#ifdef VAR_RANGES
		logval("slotName", ((int)now.slotName));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 141: // STATE 49 - names_registry.pml:216 - [inst = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][49] = 1;
		(trpt+1)->bup.oval = ((int)now.inst);
		now.inst = 0;
#ifdef VAR_RANGES
		logval("inst", ((int)now.inst));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 142: // STATE 50 - names_registry.pml:216 - [users = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][50] = 1;
		(trpt+1)->bup.oval = ((int)now.users);
		now.users = 1;
#ifdef VAR_RANGES
		logval("users", ((int)now.users));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 143: // STATE 51 - names_registry.pml:216 - [pending = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][51] = 1;
		(trpt+1)->bup.oval = ((int)now.pending);
		now.pending = 0;
#ifdef VAR_RANGES
		logval("pending", ((int)now.pending));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 144: // STATE 52 - names_registry.pml:216 - [mine = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][52] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->mine);
		((P0 *)_this)->mine = 0;
#ifdef VAR_RANGES
		logval("Server:mine", ((int)((P0 *)_this)->mine));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 145: // STATE 53 - names_registry.pml:217 - [counted = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][53] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->counted);
		((P0 *)_this)->counted = 1;
#ifdef VAR_RANGES
		logval("Server:counted", ((int)((P0 *)_this)->counted));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 146: // STATE 54 - names_registry.pml:217 - [res = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][54] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->res);
		((P0 *)_this)->res = 0;
#ifdef VAR_RANGES
		logval("Server:res", ((int)((P0 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 147: // STATE 57 - names_registry.pml:218 - [res = 8] (0:0:1 - 1)
		IfNotBlocked
		reached[0][57] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->res);
		((P0 *)_this)->res = 8;
#ifdef VAR_RANGES
		logval("Server:res", ((int)((P0 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 148: // STATE 60 - names_registry.pml:220 - [(!(inUse))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][60] = 1;
		if (!( !(((int)now.inUse))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 149: // STATE 61 - names_registry.pml:221 - [inUse = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][61] = 1;
		(trpt+1)->bup.oval = ((int)now.inUse);
		now.inUse = 1;
#ifdef VAR_RANGES
		logval("inUse", ((int)now.inUse));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 150: // STATE 62 - names_registry.pml:221 - [slotName = n] (0:0:1 - 1)
		IfNotBlocked
		reached[0][62] = 1;
		(trpt+1)->bup.oval = ((int)now.slotName);
		now.slotName = ((int)((P0 *)_this)->n);
#ifdef VAR_RANGES
		logval("slotName", ((int)now.slotName));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 151: // STATE 63 - names_registry.pml:221 - [inst = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][63] = 1;
		(trpt+1)->bup.oval = ((int)now.inst);
		now.inst = 0;
#ifdef VAR_RANGES
		logval("inst", ((int)now.inst));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 152: // STATE 64 - names_registry.pml:221 - [users = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][64] = 1;
		(trpt+1)->bup.oval = ((int)now.users);
		now.users = 1;
#ifdef VAR_RANGES
		logval("users", ((int)now.users));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 153: // STATE 65 - names_registry.pml:221 - [pending = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][65] = 1;
		(trpt+1)->bup.oval = ((int)now.pending);
		now.pending = 0;
#ifdef VAR_RANGES
		logval("pending", ((int)now.pending));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 154: // STATE 66 - names_registry.pml:222 - [mine = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][66] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->mine);
		((P0 *)_this)->mine = 0;
#ifdef VAR_RANGES
		logval("Server:mine", ((int)((P0 *)_this)->mine));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 155: // STATE 67 - names_registry.pml:222 - [counted = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][67] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->counted);
		((P0 *)_this)->counted = 1;
#ifdef VAR_RANGES
		logval("Server:counted", ((int)((P0 *)_this)->counted));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 156: // STATE 68 - names_registry.pml:222 - [res = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][68] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->res);
		((P0 *)_this)->res = 0;
#ifdef VAR_RANGES
		logval("Server:res", ((int)((P0 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 157: // STATE 72 - names_registry.pml:226 - [attempt = 0] (0:0:1 - 11)
		IfNotBlocked
		reached[0][72] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->attempt);
		((P0 *)_this)->attempt = 0;
#ifdef VAR_RANGES
		logval("Server:attempt", ((int)((P0 *)_this)->attempt));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 158: // STATE 73 - names_registry.pml:228 - [((res==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][73] = 1;
		if (!((((int)((P0 *)_this)->res)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 159: // STATE 74 - names_registry.pml:229 - [o = ( ((n==0)) -> (mine) : (3) )] (0:0:1 - 1)
		IfNotBlocked
		reached[0][74] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->o);
		((P0 *)_this)->o = ( ((((int)((P0 *)_this)->n)==0)) ? (((int)((P0 *)_this)->mine)) : (3) );
#ifdef VAR_RANGES
		logval("Server:o", ((int)((P0 *)_this)->o));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 160: // STATE 75 - names_registry.pml:230 - [qHold[o] = (qHold[o]|(1<<p))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][75] = 1;
		(trpt+1)->bup.oval = ((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ]);
		now.qHold[ Index(((P0 *)_this)->o, 4) ] = (((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ])|(1<<((int)((P0 *)_this)->p)));
#ifdef VAR_RANGES
		logval("qHold[Server:o]", ((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 161: // STATE 76 - names_registry.pml:232 - [((pHold[o]!=0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][76] = 1;
		if (!((((int)now.pHold[ Index(((int)((P0 *)_this)->o), 4) ])!=0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 162: // STATE 77 - names_registry.pml:236 - [qHold[o] = (qHold[o]&~((1<<p)))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][77] = 1;
		(trpt+1)->bup.oval = ((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ]);
		now.qHold[ Index(((P0 *)_this)->o, 4) ] = (((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ])& ~((1<<((int)((P0 *)_this)->p))));
#ifdef VAR_RANGES
		logval("qHold[Server:o]", ((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 163: // STATE 78 - names_registry.pml:238 - [((((n==0)&&((inst+1)<3))&&(attempt<3)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][78] = 1;
		if (!((((((int)((P0 *)_this)->n)==0)&&((((int)now.inst)+1)<3))&&(((int)((P0 *)_this)->attempt)<3))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 164: // STATE 79 - names_registry.pml:239 - [attempt = (attempt+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][79] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->attempt);
		((P0 *)_this)->attempt = (((int)((P0 *)_this)->attempt)+1);
#ifdef VAR_RANGES
		logval("Server:attempt", ((int)((P0 *)_this)->attempt));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 165: // STATE 80 - names_registry.pml:239 - [inst = (inst+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][80] = 1;
		(trpt+1)->bup.oval = ((int)now.inst);
		now.inst = (((int)now.inst)+1);
#ifdef VAR_RANGES
		logval("inst", ((int)now.inst));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 166: // STATE 81 - names_registry.pml:239 - [mine = inst] (0:0:1 - 1)
		IfNotBlocked
		reached[0][81] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->mine);
		((P0 *)_this)->mine = ((int)now.inst);
#ifdef VAR_RANGES
		logval("Server:mine", ((int)((P0 *)_this)->mine));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 167: // STATE 83 - names_registry.pml:240 - [res = 214] (0:0:1 - 1)
		IfNotBlocked
		reached[0][83] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->res);
		((P0 *)_this)->res = 214;
#ifdef VAR_RANGES
		logval("Server:res", ((int)((P0 *)_this)->res));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 168: // STATE 87 - names_registry.pml:243 - [pHold[o] = (pHold[o]|(1<<p))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][87] = 1;
		(trpt+1)->bup.oval = ((int)now.pHold[ Index(((int)((P0 *)_this)->o), 4) ]);
		now.pHold[ Index(((P0 *)_this)->o, 4) ] = (((int)now.pHold[ Index(((int)((P0 *)_this)->o), 4) ])|(1<<((int)((P0 *)_this)->p)));
#ifdef VAR_RANGES
		logval("pHold[Server:o]", ((int)now.pHold[ Index(((int)((P0 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 169: // STATE 96 - names_registry.pml:248 - [((res==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][96] = 1;
		if (!((((int)((P0 *)_this)->res)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 170: // STATE 97 - names_registry.pml:250 - [assert(((qHold[o]==(1<<p))&&(pHold[o]==(1<<p))))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][97] = 1;
		spin_assert(((((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ])==(1<<((int)((P0 *)_this)->p)))&&(((int)now.pHold[ Index(((int)((P0 *)_this)->o), 4) ])==(1<<((int)((P0 *)_this)->p)))), "((qHold[o]==(1<<p))&&(pHold[o]==(1<<p)))", II, tt, t);
		_m = 3; goto P999; /* 0 */
	case 171: // STATE 98 - names_registry.pml:251 - [servedBy[o] = (p+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][98] = 1;
		(trpt+1)->bup.oval = ((int)now.servedBy[ Index(((int)((P0 *)_this)->o), 4) ]);
		now.servedBy[ Index(((P0 *)_this)->o, 4) ] = (((int)((P0 *)_this)->p)+1);
#ifdef VAR_RANGES
		logval("servedBy[Server:o]", ((int)now.servedBy[ Index(((int)((P0 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 172: // STATE 99 - names_registry.pml:252 - [pending = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][99] = 1;
		(trpt+1)->bup.oval = ((int)now.pending);
		now.pending = 1;
#ifdef VAR_RANGES
		logval("pending", ((int)now.pending));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 173: // STATE 100 - names_registry.pml:253 - [(((res!=0)&&counted))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][100] = 1;
		if (!(((((int)((P0 *)_this)->res)!=0)&&((int)((P0 *)_this)->counted))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: counted */  (trpt+1)->bup.oval = ((P0 *)_this)->counted;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->counted = 0;
		_m = 3; goto P999; /* 0 */
	case 174: // STATE 101 - names_registry.pml:256 - [((pending&&(inst==mine)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][101] = 1;
		if (!((((int)now.pending)&&(((int)now.inst)==((int)((P0 *)_this)->mine)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 175: // STATE 102 - names_registry.pml:256 - [pending = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][102] = 1;
		(trpt+1)->bup.oval = ((int)now.pending);
		now.pending = 0;
#ifdef VAR_RANGES
		logval("pending", ((int)now.pending));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 176: // STATE 107 - names_registry.pml:257 - [users = (users-1)] (0:0:1 - 3)
		IfNotBlocked
		reached[0][107] = 1;
		(trpt+1)->bup.oval = ((int)now.users);
		now.users = (((int)now.users)-1);
#ifdef VAR_RANGES
		logval("users", ((int)now.users));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 177: // STATE 108 - names_registry.pml:258 - [((users==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][108] = 1;
		if (!((((int)now.users)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 178: // STATE 109 - names_registry.pml:258 - [inUse = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][109] = 1;
		(trpt+1)->bup.oval = ((int)now.inUse);
		now.inUse = 0;
#ifdef VAR_RANGES
		logval("inUse", ((int)now.inUse));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 179: // STATE 110 - names_registry.pml:258 - [slotName = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][110] = 1;
		(trpt+1)->bup.oval = ((int)now.slotName);
		now.slotName = 0;
#ifdef VAR_RANGES
		logval("slotName", ((int)now.slotName));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 180: // STATE 111 - names_registry.pml:258 - [inst = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][111] = 1;
		(trpt+1)->bup.oval = ((int)now.inst);
		now.inst = 0;
#ifdef VAR_RANGES
		logval("inst", ((int)now.inst));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 181: // STATE 112 - names_registry.pml:258 - [pending = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][112] = 1;
		(trpt+1)->bup.oval = ((int)now.pending);
		now.pending = 0;
#ifdef VAR_RANGES
		logval("pending", ((int)now.pending));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 182: // STATE 122 - names_registry.pml:137 - [((mWait==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][122] = 1;
		if (!((((int)now.mWait)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 183: // STATE 123 - names_registry.pml:137 - [mOwner = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][123] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 0;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 184: // STATE 124 - names_registry.pml:138 - [((mWait&2))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][124] = 1;
		if (!((((int)now.mWait)&2)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 185: // STATE 125 - names_registry.pml:138 - [mOwner = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][125] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 1;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 186: // STATE 126 - names_registry.pml:138 - [mWait = (mWait&~(2))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][126] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(2));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 187: // STATE 127 - names_registry.pml:139 - [((mWait&4))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][127] = 1;
		if (!((((int)now.mWait)&4)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 188: // STATE 128 - names_registry.pml:139 - [mOwner = 2] (0:0:1 - 1)
		IfNotBlocked
		reached[0][128] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 2;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 189: // STATE 129 - names_registry.pml:139 - [mWait = (mWait&~(4))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][129] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(4));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 190: // STATE 130 - names_registry.pml:140 - [((mWait&8))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][130] = 1;
		if (!((((int)now.mWait)&8)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 191: // STATE 131 - names_registry.pml:140 - [mOwner = 3] (0:0:1 - 1)
		IfNotBlocked
		reached[0][131] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 3;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 192: // STATE 132 - names_registry.pml:140 - [mWait = (mWait&~(8))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][132] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(8));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 193: // STATE 133 - names_registry.pml:141 - [((mWait&16))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][133] = 1;
		if (!((((int)now.mWait)&16)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 194: // STATE 134 - names_registry.pml:141 - [mOwner = 4] (0:0:1 - 1)
		IfNotBlocked
		reached[0][134] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 4;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 195: // STATE 135 - names_registry.pml:141 - [mWait = (mWait&~(16))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][135] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(16));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 196: // STATE 136 - names_registry.pml:142 - [((mWait&32))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][136] = 1;
		if (!((((int)now.mWait)&32)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 197: // STATE 137 - names_registry.pml:142 - [mOwner = 5] (0:0:1 - 1)
		IfNotBlocked
		reached[0][137] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 5;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 198: // STATE 138 - names_registry.pml:142 - [mWait = (mWait&~(32))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][138] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(32));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 199: // STATE 143 - names_registry.pml:266 - [(((res==0)&&(n==0)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][143] = 1;
		if (!(((((int)((P0 *)_this)->res)==0)&&(((int)((P0 *)_this)->n)==0))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 200: // STATE 144 - names_registry.pml:267 - [t = serving] (0:0:1 - 1)
		IfNotBlocked
		reached[0][144] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->t);
		((P0 *)_this)->t = ((int)now.serving);
#ifdef VAR_RANGES
		logval("Server:t", ((int)((P0 *)_this)->t));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 201: // STATE 145 - names_registry.pml:267 - [nt = next] (0:0:1 - 1)
		IfNotBlocked
		reached[0][145] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->nt);
		((P0 *)_this)->nt = ((int)now.next);
#ifdef VAR_RANGES
		logval("Server:nt", ((int)((P0 *)_this)->nt));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 202: // STATE 147 - names_registry.pml:269 - [(((nt!=t)&&(t<2)))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][147] = 1;
		if (!(((((int)((P0 *)_this)->nt)!=((int)((P0 *)_this)->t))&&(((int)((P0 *)_this)->t)<2))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: nt */  (trpt+1)->bup.oval = ((P0 *)_this)->nt;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->nt = 0;
		_m = 3; goto P999; /* 0 */
	case 203: // STATE 148 - names_registry.pml:270 - [(wakeOpen[t])] (0:0:0 - 1)
		IfNotBlocked
		reached[0][148] = 1;
		if (!(((int)now.wakeOpen[ Index(((int)((P0 *)_this)->t), 2) ])))
			continue;
		_m = 3; goto P999; /* 0 */
	case 204: // STATE 149 - names_registry.pml:270 - [wakeCount[t] = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][149] = 1;
		(trpt+1)->bup.oval = ((int)now.wakeCount[ Index(((int)((P0 *)_this)->t), 2) ]);
		now.wakeCount[ Index(((P0 *)_this)->t, 2) ] = 1;
#ifdef VAR_RANGES
		logval("wakeCount[Server:t]", ((int)now.wakeCount[ Index(((int)((P0 *)_this)->t), 2) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 205: // STATE 163 - names_registry.pml:277 - [((res==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][163] = 1;
		if (!((((int)((P0 *)_this)->res)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 206: // STATE 164 - names_registry.pml:277 - [((!(pending)||(inst!=mine)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][164] = 1;
		if (!(( !(((int)now.pending))||(((int)now.inst)!=((int)((P0 *)_this)->mine)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 207: // STATE 169 - names_registry.pml:280 - [((res==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][169] = 1;
		if (!((((int)((P0 *)_this)->res)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: res */  (trpt+1)->bup.oval = ((P0 *)_this)->res;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->res = 0;
		_m = 3; goto P999; /* 0 */
	case 208: // STATE 170 - names_registry.pml:283 - [((mOwner==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][170] = 1;
		if (!((((int)now.mOwner)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 209: // STATE 171 - names_registry.pml:283 - [mOwner = _pid] (0:0:1 - 1)
		IfNotBlocked
		reached[0][171] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = ((int)((P0 *)_this)->_pid);
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 210: // STATE 173 - names_registry.pml:283 - [mWait = (mWait|(1<<_pid))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][173] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)|(1<<((int)((P0 *)_this)->_pid)));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 211: // STATE 177 - names_registry.pml:283 - [((mOwner==_pid))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][177] = 1;
		if (!((((int)now.mOwner)==((int)((P0 *)_this)->_pid))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 212: // STATE 178 - names_registry.pml:285 - [((((pending&&(inst==mine))&&(slotName==n))&&inUse))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][178] = 1;
		if (!((((((int)now.pending)&&(((int)now.inst)==((int)((P0 *)_this)->mine)))&&(((int)now.slotName)==((int)((P0 *)_this)->n)))&&((int)now.inUse))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 213: // STATE 179 - names_registry.pml:285 - [pending = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][179] = 1;
		(trpt+1)->bup.oval = ((int)now.pending);
		now.pending = 0;
#ifdef VAR_RANGES
		logval("pending", ((int)now.pending));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 214: // STATE 184 - names_registry.pml:289 - [users = (users-1)] (0:0:1 - 3)
		IfNotBlocked
		reached[0][184] = 1;
		(trpt+1)->bup.oval = ((int)now.users);
		now.users = (((int)now.users)-1);
#ifdef VAR_RANGES
		logval("users", ((int)now.users));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 215: // STATE 185 - names_registry.pml:290 - [((users==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][185] = 1;
		if (!((((int)now.users)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 216: // STATE 186 - names_registry.pml:290 - [inUse = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][186] = 1;
		(trpt+1)->bup.oval = ((int)now.inUse);
		now.inUse = 0;
#ifdef VAR_RANGES
		logval("inUse", ((int)now.inUse));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 217: // STATE 187 - names_registry.pml:290 - [slotName = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][187] = 1;
		(trpt+1)->bup.oval = ((int)now.slotName);
		now.slotName = 0;
#ifdef VAR_RANGES
		logval("slotName", ((int)now.slotName));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 218: // STATE 188 - names_registry.pml:290 - [inst = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][188] = 1;
		(trpt+1)->bup.oval = ((int)now.inst);
		now.inst = 0;
#ifdef VAR_RANGES
		logval("inst", ((int)now.inst));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 219: // STATE 189 - names_registry.pml:290 - [pending = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][189] = 1;
		(trpt+1)->bup.oval = ((int)now.pending);
		now.pending = 0;
#ifdef VAR_RANGES
		logval("pending", ((int)now.pending));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 220: // STATE 195 - names_registry.pml:137 - [((mWait==0))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][195] = 1;
		if (!((((int)now.mWait)==0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 221: // STATE 196 - names_registry.pml:137 - [mOwner = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][196] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 0;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 222: // STATE 197 - names_registry.pml:138 - [((mWait&2))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][197] = 1;
		if (!((((int)now.mWait)&2)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 223: // STATE 198 - names_registry.pml:138 - [mOwner = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[0][198] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 1;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 224: // STATE 199 - names_registry.pml:138 - [mWait = (mWait&~(2))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][199] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(2));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 225: // STATE 200 - names_registry.pml:139 - [((mWait&4))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][200] = 1;
		if (!((((int)now.mWait)&4)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 226: // STATE 201 - names_registry.pml:139 - [mOwner = 2] (0:0:1 - 1)
		IfNotBlocked
		reached[0][201] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 2;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 227: // STATE 202 - names_registry.pml:139 - [mWait = (mWait&~(4))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][202] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(4));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 228: // STATE 203 - names_registry.pml:140 - [((mWait&8))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][203] = 1;
		if (!((((int)now.mWait)&8)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 229: // STATE 204 - names_registry.pml:140 - [mOwner = 3] (0:0:1 - 1)
		IfNotBlocked
		reached[0][204] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 3;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 230: // STATE 205 - names_registry.pml:140 - [mWait = (mWait&~(8))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][205] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(8));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 231: // STATE 206 - names_registry.pml:141 - [((mWait&16))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][206] = 1;
		if (!((((int)now.mWait)&16)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 232: // STATE 207 - names_registry.pml:141 - [mOwner = 4] (0:0:1 - 1)
		IfNotBlocked
		reached[0][207] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 4;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 233: // STATE 208 - names_registry.pml:141 - [mWait = (mWait&~(16))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][208] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(16));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 234: // STATE 209 - names_registry.pml:142 - [((mWait&32))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][209] = 1;
		if (!((((int)now.mWait)&32)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 235: // STATE 210 - names_registry.pml:142 - [mOwner = 5] (0:0:1 - 1)
		IfNotBlocked
		reached[0][210] = 1;
		(trpt+1)->bup.oval = ((int)now.mOwner);
		now.mOwner = 5;
#ifdef VAR_RANGES
		logval("mOwner", ((int)now.mOwner));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 236: // STATE 211 - names_registry.pml:142 - [mWait = (mWait&~(32))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][211] = 1;
		(trpt+1)->bup.oval = ((int)now.mWait);
		now.mWait = (((int)now.mWait)& ~(32));
#ifdef VAR_RANGES
		logval("mWait", ((int)now.mWait));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 237: // STATE 216 - names_registry.pml:294 - [qHold[o] = (qHold[o]&~((1<<p)))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][216] = 1;
		(trpt+1)->bup.oval = ((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ]);
		now.qHold[ Index(((P0 *)_this)->o, 4) ] = (((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ])& ~((1<<((int)((P0 *)_this)->p))));
#ifdef VAR_RANGES
		logval("qHold[Server:o]", ((int)now.qHold[ Index(((int)((P0 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 238: // STATE 217 - names_registry.pml:294 - [pHold[o] = (pHold[o]&~((1<<p)))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][217] = 1;
		(trpt+1)->bup.oval = ((int)now.pHold[ Index(((int)((P0 *)_this)->o), 4) ]);
		now.pHold[ Index(((P0 *)_this)->o, 4) ] = (((int)now.pHold[ Index(((int)((P0 *)_this)->o), 4) ])& ~((1<<((int)((P0 *)_this)->p))));
#ifdef VAR_RANGES
		logval("pHold[Server:o]", ((int)now.pHold[ Index(((int)((P0 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 239: // STATE 218 - names_registry.pml:294 - [((joined[o]==(p+1)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][218] = 1;
		if (!((((int)now.joined[ Index(((int)((P0 *)_this)->o), 4) ])==(((int)((P0 *)_this)->p)+1))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 240: // STATE 219 - names_registry.pml:294 - [joined[o] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][219] = 1;
		(trpt+1)->bup.oval = ((int)now.joined[ Index(((int)((P0 *)_this)->o), 4) ]);
		now.joined[ Index(((P0 *)_this)->o, 4) ] = 0;
#ifdef VAR_RANGES
		logval("joined[Server:o]", ((int)now.joined[ Index(((int)((P0 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 241: // STATE 224 - names_registry.pml:294 - [((servedBy[o]==(p+1)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][224] = 1;
		if (!((((int)now.servedBy[ Index(((int)((P0 *)_this)->o), 4) ])==(((int)((P0 *)_this)->p)+1))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 242: // STATE 225 - names_registry.pml:294 - [servedBy[o] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][225] = 1;
		(trpt+1)->bup.oval = ((int)now.servedBy[ Index(((int)((P0 *)_this)->o), 4) ]);
		now.servedBy[ Index(((P0 *)_this)->o, 4) ] = 0;
#ifdef VAR_RANGES
		logval("servedBy[Server:o]", ((int)now.servedBy[ Index(((int)((P0 *)_this)->o), 4) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 243: // STATE 243 - names_registry.pml:300 - [done[p] = 1] (0:0:1 - 5)
		IfNotBlocked
		reached[0][243] = 1;
		(trpt+1)->bup.oval = ((int)now.done[ Index(((int)((P0 *)_this)->p), 5) ]);
		now.done[ Index(((P0 *)_this)->p, 5) ] = 1;
#ifdef VAR_RANGES
		logval("done[Server:p]", ((int)now.done[ Index(((int)((P0 *)_this)->p), 5) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 244: // STATE 244 - names_registry.pml:301 - [-end-] (0:0:0 - 1)
		IfNotBlocked
		reached[0][244] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */
	case  _T5:	/* np_ */
		if (!((!(trpt->o_pm&4) && !(trpt->tau&128))))
			continue;
		/* else fall through */
	case  _T2:	/* true */
		_m = 3; goto P999;
#undef rand
	}

