	switch (t->back) {
	default: Uerror("bad return move");
	case  0: goto R999; /* nothing to undo */

		 /* CLAIM ends */
;
		;
		
	case 4: // STATE 6
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* PROC :init: */

	case 5: // STATE 1
		;
		((P3 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 6: // STATE 4
		;
		((P3 *)_this)->k = trpt->bup.ovals[1];
		now.tproc[ Index(((P3 *)_this)->k, 8) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 7: // STATE 10
		;
		((P3 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 8: // STATE 13
		;
		((P3 *)_this)->k = trpt->bup.ovals[1];
		now.alive[ Index(((P3 *)_this)->k, 5) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 9: // STATE 26
		;
		now.done[4] = trpt->bup.ovals[7];
		now.tproc[ Index(((P3 *)_this)->k, 8) ] = trpt->bup.ovals[6];
		((P3 *)_this)->k = trpt->bup.ovals[5];
		delproc(0, now._nr_pr-1);
		now.tproc[ Index(((P3 *)_this)->k, 8) ] = trpt->bup.ovals[4];
		((P3 *)_this)->k = trpt->bup.ovals[3];
		delproc(0, now._nr_pr-1);
		now.done[1] = trpt->bup.ovals[2];
		now.tproc[ Index(((P3 *)_this)->k, 8) ] = trpt->bup.ovals[1];
		((P3 *)_this)->k = trpt->bup.ovals[0];
		delproc(0, now._nr_pr-1);
		;
		ungrab_ints(trpt->bup.ovals, 8);
		goto R999;

	case 10: // STATE 27
		;
		;
		delproc(0, now._nr_pr-1);
		;
		goto R999;
;
		;
		;
		;
		
	case 13: // STATE 31
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* PROC Killer */
;
		;
		
	case 15: // STATE 2
		;
		((P2 *)_this)->v = trpt->bup.oval;
		;
		goto R999;

	case 16: // STATE 4
		;
		((P2 *)_this)->v = trpt->bup.oval;
		;
		goto R999;

	case 17: // STATE 12
		;
		((P2 *)_this)->k = trpt->bup.ovals[2];
		now.deaths = trpt->bup.ovals[1];
		now.alive[ Index(((P2 *)_this)->v, 5) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;
;
		;
		
	case 19: // STATE 15
		;
		now.pHold[ Index(((P2 *)_this)->k, 4) ] = trpt->bup.ovals[1];
		now.qHold[ Index(((P2 *)_this)->k, 4) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 20: // STATE 17
		;
		now.joined[ Index(((P2 *)_this)->k, 4) ] = trpt->bup.oval;
		;
		goto R999;

	case 21: // STATE 29
		;
		((P2 *)_this)->k = trpt->bup.ovals[1];
		now.servedBy[ Index(((P2 *)_this)->k, 4) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 22: // STATE 29
		;
		((P2 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 23: // STATE 29
		;
		((P2 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 24: // STATE 35
		;
		((P2 *)_this)->k = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 26: // STATE 43
		;
		((P2 *)_this)->k = trpt->bup.ovals[1];
		now.mWait = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 27: // STATE 43
		;
		((P2 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 28: // STATE 43
		;
		((P2 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 29: // STATE 49
		;
	/* 0 */	((P2 *)_this)->v = trpt->bup.oval;
		;
		;
		goto R999;

	case 30: // STATE 51
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 31: // STATE 54
		;
		now.mWait = trpt->bup.ovals[1];
		now.mOwner = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 32: // STATE 57
		;
		now.mWait = trpt->bup.ovals[1];
		now.mOwner = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 33: // STATE 60
		;
		now.mWait = trpt->bup.ovals[1];
		now.mOwner = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 34: // STATE 63
		;
		now.mWait = trpt->bup.ovals[1];
		now.mOwner = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 35: // STATE 66
		;
		now.mWait = trpt->bup.ovals[1];
		now.mOwner = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;
;
		
	case 36: // STATE 73
		goto R999;
;
		
	case 37: // STATE 71
		goto R999;
;
		
	case 38: // STATE 77
		goto R999;
;
		
	case 39: // STATE 75
		goto R999;

	case 40: // STATE 84
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* PROC Client */
;
		;
		;
		;
		
	case 43: // STATE 2
		;
		((P1 *)_this)->ticket = trpt->bup.oval;
		;
		goto R999;

	case 44: // STATE 3
		;
		now.next = trpt->bup.oval;
		;
		goto R999;

	case 45: // STATE 4
		;
		((P1 *)_this)->waited = trpt->bup.oval;
		;
		goto R999;

	case 46: // STATE 6
		;
		((P1 *)_this)->ticket = trpt->bup.oval;
		;
		goto R999;

	case 47: // STATE 7
		;
		now.next = trpt->bup.oval;
		;
		goto R999;

	case 48: // STATE 8
		;
		((P1 *)_this)->waited = trpt->bup.oval;
		;
		goto R999;

	case 49: // STATE 12
		;
	/* 0 */	((P1 *)_this)->waited = trpt->bup.oval;
		;
		;
		goto R999;

	case 50: // STATE 13
		;
		now.wakeOpen[ Index(((P1 *)_this)->ticket, 2) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 53: // STATE 23
		;
		now.wakeCount[ Index(((P1 *)_this)->ticket, 2) ] = trpt->bup.oval;
		;
		goto R999;

	case 54: // STATE 30
		;
		now.wakeOpen[ Index(((P1 *)_this)->ticket, 2) ] = trpt->bup.oval;
		;
		goto R999;

	case 55: // STATE 31
		;
		now.wakeCount[ Index(((P1 *)_this)->ticket, 2) ] = trpt->bup.oval;
		;
		goto R999;

	case 56: // STATE 37
		;
	/* 0 */	((P1 *)_this)->res = trpt->bup.oval;
		;
		;
		goto R999;
;
		;
		
	case 58: // STATE 44
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 59: // STATE 46
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 62: // STATE 52
		;
		now.pending = trpt->bup.oval;
		;
		goto R999;

	case 63: // STATE 53
		;
		((P1 *)_this)->claimed = trpt->bup.oval;
		;
		goto R999;

	case 64: // STATE 54
		;
		((P1 *)_this)->res = trpt->bup.oval;
		;
		goto R999;

	case 65: // STATE 56
		;
		((P1 *)_this)->res = trpt->bup.oval;
		;
		goto R999;

	case 66: // STATE 60
		;
		((P1 *)_this)->o = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 69: // STATE 63
		;
		now.qHold[ Index(((P1 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;

	case 70: // STATE 65
		;
		((P1 *)_this)->res = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 73: // STATE 75
		;
		now.pHold[ Index(((P1 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;

	case 74: // STATE 77
		;
		((P1 *)_this)->res = trpt->bup.oval;
		;
		goto R999;

	case 75: // STATE 78
		;
		now.qHold[ Index(((P1 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 78: // STATE 88
		;
		now.joined[ Index(((P1 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 81: // STATE 96
		;
	/* 0 */	((P1 *)_this)->outOfTurn = trpt->bup.oval;
		;
		;
		goto R999;

	case 82: // STATE 97
		;
		now.serving = trpt->bup.oval;
		;
		goto R999;

	case 83: // STATE 98
		;
	/* 0 */	((P1 *)_this)->outOfTurn = trpt->bup.oval;
		;
		;
		goto R999;

	case 84: // STATE 99
		;
		now.serving = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 86: // STATE 109
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 88: // STATE 111
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 89: // STATE 112
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 91: // STATE 114
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 92: // STATE 115
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 94: // STATE 117
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 95: // STATE 118
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 97: // STATE 120
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 98: // STATE 121
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 100: // STATE 123
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 101: // STATE 124
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;

	case 102: // STATE 129
		;
	/* 0 */	((P1 *)_this)->res = trpt->bup.oval;
		;
		;
		goto R999;

	case 103: // STATE 130
		;
		now.qHold[ Index(((P1 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;

	case 104: // STATE 131
		;
		now.pHold[ Index(((P1 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 106: // STATE 133
		;
		now.joined[ Index(((P1 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 108: // STATE 139
		;
		now.servedBy[ Index(((P1 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;

	case 109: // STATE 153
		;
		now.done[ Index(((P1 *)_this)->p, 5) ] = trpt->bup.oval;
		;
		goto R999;

	case 110: // STATE 154
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* PROC Server */
;
		;
		;
		;
		
	case 113: // STATE 2
		;
		((P0 *)_this)->times = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 115: // STATE 4
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 116: // STATE 6
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 118: // STATE 11
		;
		((P0 *)_this)->counted = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 121: // STATE 14
		;
		((P0 *)_this)->res = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 123: // STATE 17
		;
		((P0 *)_this)->res = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 125: // STATE 19
		;
		((P0 *)_this)->res = trpt->bup.oval;
		;
		goto R999;

	case 126: // STATE 21
		;
		now.inst = trpt->bup.oval;
		;
		goto R999;

	case 127: // STATE 22
		;
		now.users = trpt->bup.oval;
		;
		goto R999;

	case 128: // STATE 23
		;
		now.pending = trpt->bup.oval;
		;
		goto R999;

	case 129: // STATE 24
		;
		((P0 *)_this)->mine = trpt->bup.oval;
		;
		goto R999;

	case 130: // STATE 25
		;
		((P0 *)_this)->counted = trpt->bup.oval;
		;
		goto R999;

	case 131: // STATE 26
		;
		((P0 *)_this)->res = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 133: // STATE 32
		;
		((P0 *)_this)->gone = trpt->bup.oval;
		;
		goto R999;

	case 134: // STATE 33
		;
		((P0 *)_this)->i = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 137: // STATE 36
		;
		((P0 *)_this)->gone = trpt->bup.oval;
		;
		goto R999;

	case 138: // STATE 41
		;
		((P0 *)_this)->i = trpt->bup.oval;
		;
		goto R999;

	case 139: // STATE 47
		;
	/* 0 */	((P0 *)_this)->gone = trpt->bup.oval;
		;
		;
		goto R999;

	case 140: // STATE 48
		;
		now.slotName = trpt->bup.oval;
		;
		goto R999;

	case 141: // STATE 49
		;
		now.inst = trpt->bup.oval;
		;
		goto R999;

	case 142: // STATE 50
		;
		now.users = trpt->bup.oval;
		;
		goto R999;

	case 143: // STATE 51
		;
		now.pending = trpt->bup.oval;
		;
		goto R999;

	case 144: // STATE 52
		;
		((P0 *)_this)->mine = trpt->bup.oval;
		;
		goto R999;

	case 145: // STATE 53
		;
		((P0 *)_this)->counted = trpt->bup.oval;
		;
		goto R999;

	case 146: // STATE 54
		;
		((P0 *)_this)->res = trpt->bup.oval;
		;
		goto R999;

	case 147: // STATE 57
		;
		((P0 *)_this)->res = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 149: // STATE 61
		;
		now.inUse = trpt->bup.oval;
		;
		goto R999;

	case 150: // STATE 62
		;
		now.slotName = trpt->bup.oval;
		;
		goto R999;

	case 151: // STATE 63
		;
		now.inst = trpt->bup.oval;
		;
		goto R999;

	case 152: // STATE 64
		;
		now.users = trpt->bup.oval;
		;
		goto R999;

	case 153: // STATE 65
		;
		now.pending = trpt->bup.oval;
		;
		goto R999;

	case 154: // STATE 66
		;
		((P0 *)_this)->mine = trpt->bup.oval;
		;
		goto R999;

	case 155: // STATE 67
		;
		((P0 *)_this)->counted = trpt->bup.oval;
		;
		goto R999;

	case 156: // STATE 68
		;
		((P0 *)_this)->res = trpt->bup.oval;
		;
		goto R999;

	case 157: // STATE 72
		;
		((P0 *)_this)->attempt = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 159: // STATE 74
		;
		((P0 *)_this)->o = trpt->bup.oval;
		;
		goto R999;

	case 160: // STATE 75
		;
		now.qHold[ Index(((P0 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 162: // STATE 77
		;
		now.qHold[ Index(((P0 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 164: // STATE 79
		;
		((P0 *)_this)->attempt = trpt->bup.oval;
		;
		goto R999;

	case 165: // STATE 80
		;
		now.inst = trpt->bup.oval;
		;
		goto R999;

	case 166: // STATE 81
		;
		((P0 *)_this)->mine = trpt->bup.oval;
		;
		goto R999;

	case 167: // STATE 83
		;
		((P0 *)_this)->res = trpt->bup.oval;
		;
		goto R999;

	case 168: // STATE 87
		;
		now.pHold[ Index(((P0 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 171: // STATE 98
		;
		now.servedBy[ Index(((P0 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;

	case 172: // STATE 99
		;
		now.pending = trpt->bup.oval;
		;
		goto R999;

	case 173: // STATE 100
		;
	/* 0 */	((P0 *)_this)->counted = trpt->bup.oval;
		;
		;
		goto R999;
;
		;
		
	case 175: // STATE 102
		;
		now.pending = trpt->bup.oval;
		;
		goto R999;

	case 176: // STATE 107
		;
		now.users = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 178: // STATE 109
		;
		now.inUse = trpt->bup.oval;
		;
		goto R999;

	case 179: // STATE 110
		;
		now.slotName = trpt->bup.oval;
		;
		goto R999;

	case 180: // STATE 111
		;
		now.inst = trpt->bup.oval;
		;
		goto R999;

	case 181: // STATE 112
		;
		now.pending = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 183: // STATE 123
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 185: // STATE 125
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 186: // STATE 126
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 188: // STATE 128
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 189: // STATE 129
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 191: // STATE 131
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 192: // STATE 132
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 194: // STATE 134
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 195: // STATE 135
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 197: // STATE 137
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 198: // STATE 138
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 200: // STATE 144
		;
		((P0 *)_this)->t = trpt->bup.oval;
		;
		goto R999;

	case 201: // STATE 145
		;
		((P0 *)_this)->nt = trpt->bup.oval;
		;
		goto R999;

	case 202: // STATE 147
		;
	/* 0 */	((P0 *)_this)->nt = trpt->bup.oval;
		;
		;
		goto R999;
;
		;
		
	case 204: // STATE 149
		;
		now.wakeCount[ Index(((P0 *)_this)->t, 2) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 207: // STATE 169
		;
	/* 0 */	((P0 *)_this)->res = trpt->bup.oval;
		;
		;
		goto R999;
;
		;
		
	case 209: // STATE 171
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 210: // STATE 173
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 213: // STATE 179
		;
		now.pending = trpt->bup.oval;
		;
		goto R999;

	case 214: // STATE 184
		;
		now.users = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 216: // STATE 186
		;
		now.inUse = trpt->bup.oval;
		;
		goto R999;

	case 217: // STATE 187
		;
		now.slotName = trpt->bup.oval;
		;
		goto R999;

	case 218: // STATE 188
		;
		now.inst = trpt->bup.oval;
		;
		goto R999;

	case 219: // STATE 189
		;
		now.pending = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 221: // STATE 196
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 223: // STATE 198
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 224: // STATE 199
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 226: // STATE 201
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 227: // STATE 202
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 229: // STATE 204
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 230: // STATE 205
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 232: // STATE 207
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 233: // STATE 208
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 235: // STATE 210
		;
		now.mOwner = trpt->bup.oval;
		;
		goto R999;

	case 236: // STATE 211
		;
		now.mWait = trpt->bup.oval;
		;
		goto R999;

	case 237: // STATE 216
		;
		now.qHold[ Index(((P0 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;

	case 238: // STATE 217
		;
		now.pHold[ Index(((P0 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 240: // STATE 219
		;
		now.joined[ Index(((P0 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 242: // STATE 225
		;
		now.servedBy[ Index(((P0 *)_this)->o, 4) ] = trpt->bup.oval;
		;
		goto R999;

	case 243: // STATE 243
		;
		now.done[ Index(((P0 *)_this)->p, 5) ] = trpt->bup.oval;
		;
		goto R999;

	case 244: // STATE 244
		;
		p_restor(II);
		;
		;
		goto R999;
	}

