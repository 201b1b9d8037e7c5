#ifdef PEG
struct T_SRC {
	char *fl; int ln;
} T_SRC[NTRANS];

void
tr_2_src(int m, char *file, int ln)
{	T_SRC[m].fl = file;
	T_SRC[m].ln = ln;
}

void
putpeg(int n, int m)
{	printf("%5d	trans %4d ", m, n);
	printf("%s:%d\n",
		T_SRC[n].fl, T_SRC[n].ln);
}
#endif

void
settable(void)
{	Trans *T;
	Trans *settr(int, int, int, int, int, char *, int, int, int);

	trans = (Trans ***) emalloc(6*sizeof(Trans **));

	/* proctype 4: ends */

	trans[4] = (Trans **) emalloc(7*sizeof(Trans *));

	trans[4][4]	= settr(516,0,3,1,0,".(goto)", 0, 2, 0);
	T = trans[4][3] = settr(515,0,0,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(515,0,1,0,0,"DO", 0, 2, 0);
	trans[4][1]	= settr(513,0,3,3,0,"(!(((((done[0]&&done[1])&&done[2])&&done[3])&&done[4])))", 1, 2, 0);
	trans[4][2]	= settr(514,0,3,1,0,"goto T0_init", 0, 2, 0);
	trans[4][5]	= settr(517,0,6,1,0,"break", 0, 2, 0);
	trans[4][6]	= settr(518,0,0,4,4,"-end-", 0, 3500, 0);

	/* proctype 3: :init: */

	trans[3] = (Trans **) emalloc(32*sizeof(Trans *));

	T = trans[ 3][28] = settr(509,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(509,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[3][1]	= settr(482,2,7,5,5,"k = 0", 1, 2, 0);
	trans[3][8]	= settr(489,2,7,1,0,".(goto)", 1, 2, 0);
	T = trans[3][7] = settr(488,2,0,0,0,"DO", 1, 2, 0);
	T = T->nxt	= settr(488,2,2,0,0,"DO", 1, 2, 0);
	    T->nxt	= settr(488,2,5,0,0,"DO", 1, 2, 0);
	trans[3][2]	= settr(483,2,7,6,6,"((k<=7))", 1, 2, 0); /* m: 3 -> 7,0 */
	reached3[3] = 1;
	trans[3][3]	= settr(0,0,0,0,0,"tproc[k] = 255",0,0,0);
	trans[3][4]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[3][5]	= settr(486,2,10,2,0,"else", 1, 2, 0);
	trans[3][6]	= settr(487,2,10,1,0,"goto :b8", 1, 2, 0); /* m: 10 -> 0,16 */
	reached3[10] = 1;
	trans[3][9]	= settr(490,2,10,1,0,"break", 1, 2, 0);
	trans[3][10]	= settr(491,2,16,7,7,"k = 0", 1, 2, 0);
	trans[3][17]	= settr(498,2,16,1,0,".(goto)", 1, 2, 0);
	T = trans[3][16] = settr(497,2,0,0,0,"DO", 1, 2, 0);
	T = T->nxt	= settr(497,2,11,0,0,"DO", 1, 2, 0);
	    T->nxt	= settr(497,2,14,0,0,"DO", 1, 2, 0);
	trans[3][11]	= settr(492,2,16,8,8,"((k<=(5-1)))", 1, 2, 0); /* m: 12 -> 16,0 */
	reached3[12] = 1;
	trans[3][12]	= settr(0,0,0,0,0,"alive[k] = 1",0,0,0);
	trans[3][13]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[3][14]	= settr(495,2,19,2,0,"else", 1, 2, 0);
	trans[3][15]	= settr(496,2,19,1,0,"goto :b9", 1, 2, 0); /* m: 19 -> 0,27 */
	reached3[19] = 1;
	trans[3][18]	= settr(499,2,19,1,0,"break", 1, 2, 0);
	trans[3][19]	= settr(500,2,27,9,9,"k = run Server(0,0,2)", 1, 2, 0); /* m: 20 -> 0,27 */
	reached3[20] = 1;
	trans[3][20]	= settr(0,0,0,0,0,"tproc[k] = 0",0,0,0);
	trans[3][21]	= settr(0,0,0,0,0,"done[1] = 1",0,0,0);
	trans[3][22]	= settr(0,0,0,0,0,"k = run Client(2)",0,0,0);
	trans[3][23]	= settr(0,0,0,0,0,"tproc[k] = 2",0,0,0);
	trans[3][24]	= settr(0,0,0,0,0,"k = run Client(3)",0,0,0);
	trans[3][25]	= settr(0,0,0,0,0,"tproc[k] = 3",0,0,0);
	trans[3][26]	= settr(0,0,0,0,0,"done[4] = 1",0,0,0);
	trans[3][27]	= settr(508,0,29,10,10,"(run Killer())", 1, 2, 0);
	trans[3][29]	= settr(510,0,30,11,0,"(((((done[0]&&done[1])&&done[2])&&done[3])&&done[4]))", 1, 2, 0);
	trans[3][30]	= settr(511,0,31,12,0,"assert((!(inUse)||(users<=deaths)))", 1, 2, 0);
	trans[3][31]	= settr(512,0,0,13,13,"-end-", 0, 3500, 0);

	/* proctype 2: Killer */

	trans[2] = (Trans **) emalloc(85*sizeof(Trans *));

	trans[2][82]	= settr(479,0,81,1,0,".(goto)", 0, 2, 0);
	T = trans[2][81] = settr(478,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(478,0,1,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(478,0,79,0,0,"DO", 0, 2, 0);
	trans[2][1]	= settr(398,0,78,14,0,"((deaths<0))", 1, 2, 0);
	T = trans[ 2][78] = settr(475,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(475,2,2,0,0,"ATOMIC", 1, 2, 0);
	trans[2][2]	= settr(399,2,6,15,15,"v = 0", 1, 2, 0);
	trans[2][7]	= settr(404,2,6,1,0,".(goto)", 1, 2, 0);
	T = trans[2][6] = settr(403,2,0,0,0,"DO", 1, 2, 0);
	T = T->nxt	= settr(403,2,5,0,0,"DO", 1, 2, 0);
	    T->nxt	= settr(403,2,3,0,0,"DO", 1, 2, 0);
	trans[2][5]	= settr(402,2,76,1,0,"goto :b5", 1, 2, 0);
	trans[2][3]	= settr(400,2,6,16,16,"((v<(5-1)))", 1, 2, 0); /* m: 4 -> 6,0 */
	reached2[4] = 1;
	trans[2][4]	= settr(0,0,0,0,0,"v = (v+1)",0,0,0);
	trans[2][8]	= settr(405,2,76,1,0,"break", 1, 2, 0);
	T = trans[2][76] = settr(473,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(473,2,9,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(473,2,74,0,0,"IF", 1, 2, 0);
	trans[2][9]	= settr(406,2,32,17,17,"((alive[v]&&!(done[v])))", 1, 2, 0); /* m: 10 -> 32,0 */
	reached2[10] = 1;
	trans[2][10]	= settr(0,0,0,0,0,"alive[v] = 0",0,0,0);
	trans[2][11]	= settr(0,0,0,0,0,"deaths = (deaths+1)",0,0,0);
	trans[2][12]	= settr(0,0,0,0,0,"k = 0",0,0,0);
	trans[2][33]	= settr(430,2,32,1,0,".(goto)", 1, 2, 0);
	T = trans[2][32] = settr(429,2,0,0,0,"DO", 1, 2, 0);
	T = T->nxt	= settr(429,2,13,0,0,"DO", 1, 2, 0);
	    T->nxt	= settr(429,2,30,0,0,"DO", 1, 2, 0);
	trans[2][13]	= settr(410,2,28,18,0,"((k<=((3+1)-1)))", 1, 2, 0);
	T = trans[ 2][28] = settr(425,0,0,0,0,"sub-sequence", 1, 2, 0);
	T->nxt	= settr(425,0,14,0,0,"sub-sequence", 1, 2, 0);
	trans[2][14]	= settr(411,2,20,19,19,"qHold[k] = (qHold[k]&~((1<<v)))", 1, 2, 0); /* m: 15 -> 0,20 */
	reached2[15] = 1;
	trans[2][15]	= settr(0,0,0,0,0,"pHold[k] = (pHold[k]&~((1<<v)))",0,0,0);
	T = trans[2][20] = settr(417,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(417,2,16,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(417,2,18,0,0,"IF", 1, 2, 0);
	trans[2][16]	= settr(413,2,26,20,20,"((joined[k]==(v+1)))", 1, 2, 0); /* m: 17 -> 26,0 */
	reached2[17] = 1;
	trans[2][17]	= settr(0,0,0,0,0,"joined[k] = 0",0,0,0);
	trans[2][21]	= settr(418,2,26,1,0,".(goto)", 1, 2, 0);
	trans[2][18]	= settr(415,2,19,2,0,"else", 1, 2, 0);
	trans[2][19]	= settr(416,2,26,1,0,"(1)", 1, 2, 0);
	T = trans[2][26] = settr(423,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(423,2,22,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(423,2,24,0,0,"IF", 1, 2, 0);
	trans[2][22]	= settr(419,2,32,21,21,"((servedBy[k]==(v+1)))", 1, 2, 0); /* m: 23 -> 32,0 */
	reached2[23] = 1;
	trans[2][23]	= settr(0,0,0,0,0,"servedBy[k] = 0",0,0,0);
	trans[2][27]	= settr(424,2,29,1,0,".(goto)", 1, 2, 0); /* m: 29 -> 0,32 */
	reached2[29] = 1;
	trans[2][24]	= settr(421,2,25,2,0,"else", 1, 2, 0);
	trans[2][25]	= settr(422,2,32,22,22,"(1)", 1, 2, 0); /* m: 29 -> 32,0 */
	reached2[29] = 1;
	trans[2][29]	= settr(426,2,32,23,23,"k = (k+1)", 1, 2, 0);
	trans[2][30]	= settr(427,2,35,2,0,"else", 1, 2, 0);
	trans[2][31]	= settr(428,2,35,1,0,"goto :b6", 1, 2, 0); /* m: 35 -> 0,46 */
	reached2[35] = 1;
	trans[2][34]	= settr(431,2,35,1,0,"break", 1, 2, 0);
	trans[2][35]	= settr(432,2,46,24,24,"k = 1", 1, 2, 0);
	trans[2][47]	= settr(444,2,46,1,0,".(goto)", 1, 2, 0);
	T = trans[2][46] = settr(443,2,0,0,0,"DO", 1, 2, 0);
	T = T->nxt	= settr(443,2,36,0,0,"DO", 1, 2, 0);
	    T->nxt	= settr(443,2,44,0,0,"DO", 1, 2, 0);
	trans[2][36]	= settr(433,2,41,25,0,"((k<=7))", 1, 2, 0);
	T = trans[2][41] = settr(438,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(438,2,37,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(438,2,39,0,0,"IF", 1, 2, 0);
	trans[2][37]	= settr(434,2,46,26,26,"((tproc[k]==v))", 1, 2, 0); /* m: 38 -> 46,0 */
	reached2[38] = 1;
	trans[2][38]	= settr(0,0,0,0,0,"mWait = (mWait&~((1<<k)))",0,0,0);
	trans[2][42]	= settr(439,2,43,1,0,".(goto)", 1, 2, 0); /* m: 43 -> 0,46 */
	reached2[43] = 1;
	trans[2][39]	= settr(436,2,40,2,0,"else", 1, 2, 0);
	trans[2][40]	= settr(437,2,46,27,27,"(1)", 1, 2, 0); /* m: 43 -> 46,0 */
	reached2[43] = 1;
	trans[2][43]	= settr(440,2,46,28,28,"k = (k+1)", 1, 2, 0);
	trans[2][44]	= settr(441,2,72,2,0,"else", 1, 2, 0);
	trans[2][45]	= settr(442,2,72,1,0,"goto :b7", 1, 2, 0);
	trans[2][48]	= settr(445,2,72,1,0,"break", 1, 2, 0);
	T = trans[2][72] = settr(469,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(469,2,49,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(469,2,70,0,0,"IF", 1, 2, 0);
	trans[2][49]	= settr(446,2,69,29,29,"(((mOwner!=0)&&(tproc[mOwner]==v)))", 1, 2, 0);
	T = trans[ 2][69] = settr(466,0,0,0,0,"sub-sequence", 1, 2, 0);
	T->nxt	= settr(466,0,67,0,0,"sub-sequence", 1, 2, 0);
	T = trans[2][67] = settr(464,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(464,2,50,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(464,2,52,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(464,2,55,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(464,2,58,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(464,2,61,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(464,2,64,0,0,"IF", 1, 2, 0);
	trans[2][50]	= settr(447,0,81,30,30,"((mWait==0))", 1, 2, 0); /* m: 51 -> 81,0 */
	reached2[51] = 1;
	trans[2][51]	= settr(0,0,0,0,0,"mOwner = 0",0,0,0);
	trans[2][68]	= settr(465,2,73,1,0,".(goto)", 1, 2, 0); /* m: 73 -> 0,81 */
	reached2[73] = 1;
	trans[2][52]	= settr(449,0,81,31,31,"((mWait&2))", 1, 2, 0); /* m: 53 -> 81,0 */
	reached2[53] = 1;
	trans[2][53]	= settr(0,0,0,0,0,"mOwner = 1",0,0,0);
	trans[2][54]	= settr(0,0,0,0,0,"mWait = (mWait&~(2))",0,0,0);
	trans[2][55]	= settr(452,0,81,32,32,"((mWait&4))", 1, 2, 0); /* m: 56 -> 81,0 */
	reached2[56] = 1;
	trans[2][56]	= settr(0,0,0,0,0,"mOwner = 2",0,0,0);
	trans[2][57]	= settr(0,0,0,0,0,"mWait = (mWait&~(4))",0,0,0);
	trans[2][58]	= settr(455,0,81,33,33,"((mWait&8))", 1, 2, 0); /* m: 59 -> 81,0 */
	reached2[59] = 1;
	trans[2][59]	= settr(0,0,0,0,0,"mOwner = 3",0,0,0);
	trans[2][60]	= settr(0,0,0,0,0,"mWait = (mWait&~(8))",0,0,0);
	trans[2][61]	= settr(458,0,81,34,34,"((mWait&16))", 1, 2, 0); /* m: 62 -> 81,0 */
	reached2[62] = 1;
	trans[2][62]	= settr(0,0,0,0,0,"mOwner = 4",0,0,0);
	trans[2][63]	= settr(0,0,0,0,0,"mWait = (mWait&~(16))",0,0,0);
	trans[2][64]	= settr(461,0,81,35,35,"((mWait&32))", 1, 2, 0); /* m: 65 -> 81,0 */
	reached2[65] = 1;
	trans[2][65]	= settr(0,0,0,0,0,"mOwner = 5",0,0,0);
	trans[2][66]	= settr(0,0,0,0,0,"mWait = (mWait&~(32))",0,0,0);
	trans[2][73]	= settr(470,0,81,36,36,".(goto)", 1, 2, 0); /* m: 77 -> 0,81 */
	reached2[77] = 1;
	trans[2][70]	= settr(467,2,71,2,0,"else", 1, 2, 0);
	trans[2][71]	= settr(468,0,81,37,37,"(1)", 1, 2, 0); /* m: 73 -> 81,0 */
	reached2[73] = 1;
	trans[2][77]	= settr(474,0,81,38,38,".(goto)", 1, 2, 0);
	trans[2][74]	= settr(471,2,75,2,0,"else", 1, 2, 0);
	trans[2][75]	= settr(472,0,81,39,39,"(1)", 1, 2, 0); /* m: 77 -> 81,0 */
	reached2[77] = 1;
	trans[2][79]	= settr(476,0,84,1,0,"(1)", 0, 2, 0);
	trans[2][80]	= settr(477,0,84,1,0,"goto :b4", 0, 2, 0);
	trans[2][83]	= settr(480,0,84,1,0,"break", 0, 2, 0);
	trans[2][84]	= settr(481,0,0,40,40,"-end-", 0, 3500, 0);

	/* proctype 1: Client */

	trans[1] = (Trans **) emalloc(155*sizeof(Trans *));

	T = trans[ 1][11] = settr(254,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(254,2,9,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][9] = settr(252,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(252,2,1,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(252,2,5,0,0,"IF", 1, 2, 0);
	trans[1][1]	= settr(244,2,2,41,0,"((((inUse&&(slotName==0))&&pending)&&(next==serving)))", 1, 2, 0);
	trans[1][1]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	trans[1][150]	= settr(393,0,153,42,0,"(!(alive[p]))", 1, 2, 0);
	trans[1][152]	= settr(395,0,153,1,0,".(goto)", 0, 2, 0);
	/* end-escapes */
	trans[1][2]	= settr(245,2,3,43,43,"ticket = next", 1, 2, 0);
	trans[1][2]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][3]	= settr(246,2,4,44,44,"next = (next+1)", 1, 2, 0);
	trans[1][3]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][4]	= settr(247,2,10,45,45,"waited = 0", 1, 2, 0);
	trans[1][4]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][10]	= settr(253,0,35,1,0,".(goto)", 1, 2, 0);
	trans[1][5]	= settr(248,2,6,2,0,"else", 1, 2, 0);
	trans[1][5]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][6]	= settr(249,2,7,46,46,"ticket = next", 1, 2, 0);
	trans[1][6]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][7]	= settr(250,2,8,47,47,"next = (next+1)", 1, 2, 0);
	trans[1][7]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][8]	= settr(251,2,10,48,48,"waited = 1", 1, 2, 0);
	trans[1][8]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][35] = settr(278,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(278,0,12,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(278,0,33,0,0,"IF", 0, 2, 0);
	trans[1][12]	= settr(255,0,13,49,49,"(waited)", 0, 2, 0);
	trans[1][12]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][13]	= settr(256,0,27,50,50,"wakeOpen[ticket] = 1", 1, 2, 0);
	trans[1][13]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][28]	= settr(271,0,27,1,0,".(goto)", 0, 2, 0);
	T = trans[1][27] = settr(270,0,0,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(270,0,14,0,0,"DO", 0, 2, 0);
	trans[1][14]	= settr(257,0,20,1,0,"(1)", 0, 2, 0);
	trans[1][14]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][20] = settr(263,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(263,0,16,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(263,0,18,0,0,"IF", 0, 2, 0);
	T = trans[ 1][16] = settr(259,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(259,2,15,0,0,"ATOMIC", 1, 2, 0);
	trans[1][15]	= settr(258,0,32,51,0,"((((inUse&&(slotName==0))&&pending)&&(ticket==serving)))", 1, 2, 0);
	trans[1][15]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][17]	= settr(260,0,32,1,0,"goto :b3", 0, 2, 0);
	trans[1][17]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][21]	= settr(264,0,25,1,0,".(goto)", 0, 2, 0);
	trans[1][18]	= settr(261,0,19,2,0,"else", 0, 2, 0);
	trans[1][18]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][19]	= settr(262,0,25,1,0,"(1)", 0, 2, 0);
	trans[1][19]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][25] = settr(268,0,0,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(268,0,24,0,0,"IF", 0, 2, 0);
	T = trans[ 1][24] = settr(267,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(267,2,22,0,0,"ATOMIC", 1, 2, 0);
	trans[1][22]	= settr(265,2,23,52,0,"((wakeCount[ticket]>0))", 1, 2, 0);
	trans[1][22]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][23]	= settr(266,0,27,53,53,"wakeCount[ticket] = 0", 1, 2, 0);
	trans[1][23]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][26]	= settr(269,0,27,1,0,".(goto)", 0, 2, 0);
	trans[1][29]	= settr(272,0,32,1,0,"break", 0, 2, 0);
	trans[1][29]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[ 1][32] = settr(275,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(275,2,30,0,0,"ATOMIC", 1, 2, 0);
	trans[1][30]	= settr(273,2,31,54,54,"wakeOpen[ticket] = 0", 1, 2, 0);
	trans[1][30]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][31]	= settr(274,0,41,55,55,"wakeCount[ticket] = 0", 1, 2, 0);
	trans[1][31]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][36]	= settr(279,0,41,1,0,".(goto)", 0, 2, 0);
	trans[1][33]	= settr(276,0,34,2,0,"else", 0, 2, 0);
	trans[1][33]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][34]	= settr(277,0,41,1,0,"(1)", 0, 2, 0);
	trans[1][34]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][41] = settr(284,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(284,0,37,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(284,0,39,0,0,"IF", 0, 2, 0);
	trans[1][37]	= settr(280,0,149,56,56,"((res==2))", 0, 2, 0);
	trans[1][37]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][38]	= settr(281,0,149,1,0,"goto gaveUp", 0, 2, 0);
	trans[1][38]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][42]	= settr(285,0,49,1,0,".(goto)", 0, 2, 0);
	trans[1][39]	= settr(282,0,40,2,0,"else", 0, 2, 0);
	trans[1][39]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][40]	= settr(283,0,49,1,0,"(1)", 0, 2, 0);
	trans[1][40]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[ 1][49] = settr(292,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(292,2,47,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][47] = settr(290,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(290,2,43,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(290,2,45,0,0,"IF", 1, 2, 0);
	trans[1][43]	= settr(286,2,44,57,0,"((mOwner==0))", 1, 2, 0);
	trans[1][43]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][44]	= settr(287,2,48,58,58,"mOwner = _pid", 1, 2, 0);
	trans[1][44]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][48]	= settr(291,0,50,1,0,".(goto)", 1, 2, 0);
	trans[1][45]	= settr(288,2,46,2,0,"else", 1, 2, 0);
	trans[1][45]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][46]	= settr(289,2,48,59,59,"mWait = (mWait|(1<<_pid))", 1, 2, 0);
	trans[1][46]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][50]	= settr(293,0,59,60,0,"((mOwner==_pid))", 1, 2, 0);
	trans[1][50]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[ 1][59] = settr(302,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(302,2,57,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][57] = settr(300,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(300,2,51,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(300,2,55,0,0,"IF", 1, 2, 0);
	trans[1][51]	= settr(294,2,52,61,0,"(((inUse&&(slotName==0))&&pending))", 1, 2, 0);
	trans[1][51]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][52]	= settr(295,2,53,62,62,"pending = 0", 1, 2, 0);
	trans[1][52]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][53]	= settr(296,2,54,63,63,"claimed = inst", 1, 2, 0);
	trans[1][53]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][54]	= settr(297,2,58,64,64,"res = 0", 1, 2, 0);
	trans[1][54]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][58]	= settr(301,0,60,1,0,".(goto)", 1, 2, 0);
	trans[1][55]	= settr(298,2,56,2,0,"else", 1, 2, 0);
	trans[1][55]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][56]	= settr(299,2,58,65,65,"res = 2", 1, 2, 0);
	trans[1][56]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][60]	= settr(303,0,71,66,66,"o = claimed", 0, 2, 0);
	trans[1][60]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][71] = settr(314,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(314,0,61,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(314,0,69,0,0,"IF", 0, 2, 0);
	trans[1][61]	= settr(304,0,68,67,0,"((res==0))", 0, 2, 0);
	trans[1][61]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[ 1][68] = settr(311,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(311,2,66,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][66] = settr(309,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(309,2,62,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(309,2,64,0,0,"IF", 1, 2, 0);
	trans[1][62]	= settr(305,2,63,68,0,"((qHold[o]!=0))", 1, 2, 0);
	trans[1][62]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][63]	= settr(306,2,67,69,69,"qHold[o] = (qHold[o]|(1<<p))", 1, 2, 0);
	trans[1][63]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][67]	= settr(310,0,84,1,0,".(goto)", 1, 2, 0);
	trans[1][64]	= settr(307,2,65,2,0,"else", 1, 2, 0);
	trans[1][64]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][65]	= settr(308,2,67,70,70,"res = 2", 1, 2, 0);
	trans[1][65]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][72]	= settr(315,0,84,1,0,".(goto)", 0, 2, 0);
	trans[1][69]	= settr(312,0,70,2,0,"else", 0, 2, 0);
	trans[1][69]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][70]	= settr(313,0,84,1,0,"(1)", 0, 2, 0);
	trans[1][70]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][84] = settr(327,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(327,0,73,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(327,0,82,0,0,"IF", 0, 2, 0);
	trans[1][73]	= settr(316,0,81,71,0,"((res==0))", 0, 2, 0);
	trans[1][73]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[ 1][81] = settr(324,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(324,2,79,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][79] = settr(322,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(322,2,74,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(322,2,76,0,0,"IF", 1, 2, 0);
	trans[1][74]	= settr(317,2,75,72,0,"((pHold[o]!=0))", 1, 2, 0);
	trans[1][74]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][75]	= settr(318,2,80,73,73,"pHold[o] = (pHold[o]|(1<<p))", 1, 2, 0);
	trans[1][75]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][80]	= settr(323,0,93,1,0,".(goto)", 1, 2, 0);
	trans[1][76]	= settr(319,2,77,2,0,"else", 1, 2, 0);
	trans[1][76]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][77]	= settr(320,2,78,74,74,"res = 2", 1, 2, 0);
	trans[1][77]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][78]	= settr(321,2,80,75,75,"qHold[o] = (qHold[o]&~((1<<p)))", 1, 2, 0);
	trans[1][78]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][85]	= settr(328,0,93,1,0,".(goto)", 0, 2, 0);
	trans[1][82]	= settr(325,0,83,2,0,"else", 0, 2, 0);
	trans[1][82]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][83]	= settr(326,0,93,1,0,"(1)", 0, 2, 0);
	trans[1][83]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][93] = settr(336,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(336,0,86,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(336,0,91,0,0,"IF", 0, 2, 0);
	trans[1][86]	= settr(329,0,90,76,0,"((res==0))", 0, 2, 0);
	trans[1][86]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[ 1][90] = settr(333,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(333,2,87,0,0,"ATOMIC", 1, 2, 0);
	trans[1][87]	= settr(330,2,88,77,0,"assert((joined[o]==0))", 1, 2, 0);
	trans[1][87]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][88]	= settr(331,2,89,78,78,"joined[o] = (p+1)", 1, 2, 0);
	trans[1][88]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][89]	= settr(332,0,106,79,0,"assert(( ((servedBy[o]!=0)) -> (((qHold[o]&(1<<(servedBy[o]-1)))!=0)) : (1) ))", 1, 2, 0);
	trans[1][89]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][94]	= settr(337,0,106,1,0,".(goto)", 0, 2, 0);
	trans[1][91]	= settr(334,0,92,2,0,"else", 0, 2, 0);
	trans[1][91]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][92]	= settr(335,0,106,1,0,"(1)", 0, 2, 0);
	trans[1][92]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][106] = settr(349,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(349,0,95,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(349,0,104,0,0,"IF", 0, 2, 0);
	trans[1][95]	= settr(338,0,102,80,0,"((res==0))", 0, 2, 0);
	trans[1][95]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][102] = settr(345,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(345,0,96,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(345,0,98,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(345,0,100,0,0,"IF", 0, 2, 0);
	trans[1][96]	= settr(339,0,97,81,81,"(outOfTurn)", 0, 2, 0);
	trans[1][96]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][97]	= settr(340,0,128,82,82,"serving = (serving+1)", 1, 2, 0);
	trans[1][97]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][103]	= settr(346,0,128,1,0,".(goto)", 0, 2, 0);
	trans[1][98]	= settr(341,0,99,83,83,"((!(outOfTurn)&&((ticket+1)>serving)))", 1, 2, 0);
	trans[1][98]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][99]	= settr(342,0,128,84,84,"serving = (ticket+1)", 1, 2, 0);
	trans[1][99]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][100]	= settr(343,0,101,2,0,"else", 0, 2, 0);
	trans[1][100]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][101]	= settr(344,0,128,1,0,"(1)", 0, 2, 0);
	trans[1][101]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][107]	= settr(350,0,128,1,0,".(goto)", 0, 2, 0);
	trans[1][104]	= settr(347,0,105,2,0,"else", 0, 2, 0);
	trans[1][104]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][105]	= settr(348,0,128,1,0,"(1)", 0, 2, 0);
	trans[1][105]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[ 1][128] = settr(371,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(371,2,127,0,0,"ATOMIC", 1, 2, 0);
	T = trans[ 1][127] = settr(370,0,0,0,0,"sub-sequence", 1, 2, 0);
	T->nxt	= settr(370,0,125,0,0,"sub-sequence", 1, 2, 0);
	T = trans[1][125] = settr(368,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(368,2,108,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(368,2,110,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(368,2,113,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(368,2,116,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(368,2,119,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(368,2,122,0,0,"IF", 1, 2, 0);
	trans[1][108]	= settr(351,2,109,85,0,"((mWait==0))", 1, 2, 0);
	trans[1][108]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][109]	= settr(352,2,126,86,86,"mOwner = 0", 1, 2, 0);
	trans[1][109]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][126]	= settr(369,0,147,1,0,".(goto)", 1, 2, 0);
	trans[1][110]	= settr(353,2,111,87,0,"((mWait&2))", 1, 2, 0);
	trans[1][110]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][111]	= settr(354,2,112,88,88,"mOwner = 1", 1, 2, 0);
	trans[1][111]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][112]	= settr(355,2,126,89,89,"mWait = (mWait&~(2))", 1, 2, 0);
	trans[1][112]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][113]	= settr(356,2,114,90,0,"((mWait&4))", 1, 2, 0);
	trans[1][113]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][114]	= settr(357,2,115,91,91,"mOwner = 2", 1, 2, 0);
	trans[1][114]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][115]	= settr(358,2,126,92,92,"mWait = (mWait&~(4))", 1, 2, 0);
	trans[1][115]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][116]	= settr(359,2,117,93,0,"((mWait&8))", 1, 2, 0);
	trans[1][116]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][117]	= settr(360,2,118,94,94,"mOwner = 3", 1, 2, 0);
	trans[1][117]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][118]	= settr(361,2,126,95,95,"mWait = (mWait&~(8))", 1, 2, 0);
	trans[1][118]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][119]	= settr(362,2,120,96,0,"((mWait&16))", 1, 2, 0);
	trans[1][119]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][120]	= settr(363,2,121,97,97,"mOwner = 4", 1, 2, 0);
	trans[1][120]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][121]	= settr(364,2,126,98,98,"mWait = (mWait&~(16))", 1, 2, 0);
	trans[1][121]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][122]	= settr(365,2,123,99,0,"((mWait&32))", 1, 2, 0);
	trans[1][122]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][123]	= settr(366,2,124,100,100,"mOwner = 5", 1, 2, 0);
	trans[1][123]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][124]	= settr(367,2,126,101,101,"mWait = (mWait&~(32))", 1, 2, 0);
	trans[1][124]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][147] = settr(390,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(390,0,129,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(390,0,145,0,0,"IF", 0, 2, 0);
	trans[1][129]	= settr(372,0,144,102,102,"((res==0))", 0, 2, 0);
	trans[1][129]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[ 1][144] = settr(387,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(387,2,130,0,0,"ATOMIC", 1, 2, 0);
	trans[1][130]	= settr(373,2,131,103,103,"qHold[o] = (qHold[o]&~((1<<p)))", 1, 2, 0);
	trans[1][130]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][131]	= settr(374,2,136,104,104,"pHold[o] = (pHold[o]&~((1<<p)))", 1, 2, 0);
	trans[1][131]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][136] = settr(379,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(379,2,132,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(379,2,134,0,0,"IF", 1, 2, 0);
	trans[1][132]	= settr(375,2,133,105,0,"((joined[o]==(p+1)))", 1, 2, 0);
	trans[1][132]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][133]	= settr(376,2,142,106,106,"joined[o] = 0", 1, 2, 0);
	trans[1][133]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][137]	= settr(380,2,142,1,0,".(goto)", 1, 2, 0);
	trans[1][134]	= settr(377,2,135,2,0,"else", 1, 2, 0);
	trans[1][134]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][135]	= settr(378,2,142,1,0,"(1)", 1, 2, 0);
	trans[1][135]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	T = trans[1][142] = settr(385,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(385,2,138,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(385,2,140,0,0,"IF", 1, 2, 0);
	trans[1][138]	= settr(381,2,139,107,0,"((servedBy[o]==(p+1)))", 1, 2, 0);
	trans[1][138]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][139]	= settr(382,2,143,108,108,"servedBy[o] = 0", 1, 2, 0);
	trans[1][139]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][143]	= settr(386,0,149,1,0,".(goto)", 1, 2, 0);
	trans[1][140]	= settr(383,2,141,2,0,"else", 1, 2, 0);
	trans[1][140]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][141]	= settr(384,2,143,1,0,"(1)", 1, 2, 0);
	trans[1][141]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][148]	= settr(391,0,149,1,0,".(goto)", 0, 2, 0);
	trans[1][145]	= settr(388,0,146,2,0,"else", 0, 2, 0);
	trans[1][145]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][146]	= settr(389,0,149,1,0,"(1)", 0, 2, 0);
	trans[1][146]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][149]	= settr(392,0,153,1,0,"(1)", 0, 2, 0);
	trans[1][149]->escp[0] = 150;
	reached1[150] = 1;
	/* escape #0: 150 */
	/* end-escapes */
	trans[1][153]	= settr(396,0,154,109,109,"done[p] = 1", 1, 2, 0);
	trans[1][154]	= settr(397,0,0,110,110,"-end-", 0, 3500, 0);

	/* proctype 0: Server */

	trans[0] = (Trans **) emalloc(245*sizeof(Trans *));

	trans[0][238]	= settr(237,0,237,1,0,".(goto)", 0, 2, 0);
	T = trans[0][237] = settr(236,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(236,0,1,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(236,0,235,0,0,"DO", 0, 2, 0);
	trans[0][1]	= settr(0,0,2,111,0,"((times>0))", 0, 2, 0);
	trans[0][1]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	trans[0][240]	= settr(239,0,243,112,0,"(!(alive[p]))", 1, 2, 0);
	trans[0][242]	= settr(241,0,243,1,0,".(goto)", 0, 2, 0);
	/* end-escapes */
	trans[0][2]	= settr(1,0,9,113,113,"times = (times-1)", 0, 2, 0);
	trans[0][2]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][9] = settr(8,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(8,2,7,0,0,"ATOMIC", 1, 2, 0);
	T = trans[0][7] = settr(6,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(6,2,3,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(6,2,5,0,0,"IF", 1, 2, 0);
	trans[0][3]	= settr(2,2,4,114,0,"((mOwner==0))", 1, 2, 0);
	trans[0][3]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][4]	= settr(3,2,8,115,115,"mOwner = _pid", 1, 2, 0);
	trans[0][4]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][8]	= settr(7,0,10,1,0,".(goto)", 1, 2, 0);
	trans[0][5]	= settr(4,2,6,2,0,"else", 1, 2, 0);
	trans[0][5]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][6]	= settr(5,2,8,116,116,"mWait = (mWait|(1<<_pid))", 1, 2, 0);
	trans[0][6]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][10]	= settr(9,0,11,117,0,"((mOwner==_pid))", 1, 2, 0);
	trans[0][10]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][11]	= settr(10,0,70,118,118,"counted = 0", 0, 2, 0);
	trans[0][11]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][70] = settr(69,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(69,0,12,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(69,0,31,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(69,0,60,0,0,"IF", 0, 2, 0);
	trans[0][12]	= settr(11,0,29,119,0,"((inUse&&(slotName==n)))", 1, 2, 0);
	trans[0][12]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][29] = settr(28,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(28,0,13,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(28,0,15,0,0,"IF", 0, 2, 0);
	trans[0][13]	= settr(12,0,14,120,0,"((pending&&(qHold[( ((n==0)) ? (inst) : (3) )]!=0)))", 1, 2, 0);
	trans[0][13]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][14]	= settr(13,0,72,121,121,"res = 183", 0, 2, 0);
	trans[0][14]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][30]	= settr(29,0,72,1,0,".(goto)", 0, 2, 0);
	trans[0][15]	= settr(14,0,27,2,0,"else", 0, 2, 0);
	trans[0][15]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][27] = settr(26,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(26,0,16,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(26,0,18,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(26,0,20,0,0,"IF", 0, 2, 0);
	trans[0][16]	= settr(15,0,17,122,0,"(((n==0)&&((inst+1)>=3)))", 1, 2, 0);
	trans[0][16]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][17]	= settr(16,0,72,123,123,"res = 214", 0, 2, 0);
	trans[0][17]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][28]	= settr(27,0,72,1,0,".(goto)", 0, 2, 0);
	trans[0][18]	= settr(17,0,19,124,0,"(((n==1)&&((inst+1)>=1)))", 1, 2, 0);
	trans[0][18]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][19]	= settr(18,0,72,125,125,"res = 214", 0, 2, 0);
	trans[0][19]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][20]	= settr(19,0,21,2,0,"else", 0, 2, 0);
	trans[0][20]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][21]	= settr(20,0,22,126,126,"inst = (inst+1)", 1, 2, 0);
	trans[0][21]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][22]	= settr(21,0,23,127,127,"users = (users+1)", 1, 2, 0);
	trans[0][22]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][23]	= settr(22,0,24,128,128,"pending = 0", 1, 2, 0);
	trans[0][23]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][24]	= settr(23,0,25,129,129,"mine = inst", 1, 2, 0);
	trans[0][24]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][25]	= settr(24,0,26,130,130,"counted = 1", 0, 2, 0);
	trans[0][25]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][26]	= settr(25,0,72,131,131,"res = 0", 0, 2, 0);
	trans[0][26]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][71]	= settr(70,0,72,1,0,".(goto)", 0, 2, 0);
	trans[0][31]	= settr(30,0,32,132,0,"((inUse&&(slotName!=n)))", 1, 2, 0);
	trans[0][31]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][32]	= settr(31,0,33,133,133,"gone = 1", 0, 2, 0);
	trans[0][32]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][33]	= settr(32,0,44,134,134,"i = 0", 0, 2, 0);
	trans[0][33]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][45]	= settr(44,0,44,1,0,".(goto)", 0, 2, 0);
	T = trans[0][44] = settr(43,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(43,0,34,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(43,0,42,0,0,"DO", 0, 2, 0);
	trans[0][34]	= settr(33,0,39,135,0,"((i<=inst))", 1, 2, 0);
	trans[0][34]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][39] = settr(38,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(38,0,35,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(38,0,37,0,0,"IF", 0, 2, 0);
	trans[0][35]	= settr(34,0,36,136,0,"((qHold[( ((slotName==0)) ? (i) : (3) )]!=0))", 1, 2, 0);
	trans[0][35]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][36]	= settr(35,0,41,137,137,"gone = 0", 0, 2, 0);
	trans[0][36]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][40]	= settr(39,0,41,1,0,".(goto)", 0, 2, 0);
	trans[0][37]	= settr(36,0,38,2,0,"else", 0, 2, 0);
	trans[0][37]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][38]	= settr(37,0,41,1,0,"(1)", 0, 2, 0);
	trans[0][38]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][41]	= settr(40,0,44,138,138,"i = (i+1)", 0, 2, 0);
	trans[0][41]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][42]	= settr(41,0,58,2,0,"else", 0, 2, 0);
	trans[0][42]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][43]	= settr(42,0,58,1,0,"goto :b1", 0, 2, 0);
	trans[0][43]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][46]	= settr(45,0,58,1,0,"break", 0, 2, 0);
	trans[0][46]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][58] = settr(57,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(57,0,47,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(57,0,56,0,0,"IF", 0, 2, 0);
	trans[0][47]	= settr(46,0,55,139,139,"(gone)", 0, 2, 0);
	trans[0][47]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][55] = settr(54,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(54,2,48,0,0,"ATOMIC", 1, 2, 0);
	trans[0][48]	= settr(47,2,49,140,140,"slotName = n", 1, 2, 0);
	trans[0][48]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][49]	= settr(48,2,50,141,141,"inst = 0", 1, 2, 0);
	trans[0][49]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][50]	= settr(49,2,51,142,142,"users = 1", 1, 2, 0);
	trans[0][50]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][51]	= settr(50,2,52,143,143,"pending = 0", 1, 2, 0);
	trans[0][51]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][52]	= settr(51,2,53,144,144,"mine = 0", 1, 2, 0);
	trans[0][52]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][53]	= settr(52,2,54,145,145,"counted = 1", 1, 2, 0);
	trans[0][53]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][54]	= settr(53,0,72,146,146,"res = 0", 1, 2, 0);
	trans[0][54]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][59]	= settr(58,0,72,1,0,".(goto)", 0, 2, 0);
	trans[0][56]	= settr(55,0,57,2,0,"else", 0, 2, 0);
	trans[0][56]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][57]	= settr(56,0,72,147,147,"res = 8", 0, 2, 0);
	trans[0][57]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][60]	= settr(59,0,69,148,0,"(!(inUse))", 1, 2, 0);
	trans[0][60]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][69] = settr(68,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(68,2,61,0,0,"ATOMIC", 1, 2, 0);
	trans[0][61]	= settr(60,2,62,149,149,"inUse = 1", 1, 2, 0);
	trans[0][61]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][62]	= settr(61,2,63,150,150,"slotName = n", 1, 2, 0);
	trans[0][62]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][63]	= settr(62,2,64,151,151,"inst = 0", 1, 2, 0);
	trans[0][63]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][64]	= settr(63,2,65,152,152,"users = 1", 1, 2, 0);
	trans[0][64]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][65]	= settr(64,2,66,153,153,"pending = 0", 1, 2, 0);
	trans[0][65]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][66]	= settr(65,2,67,154,154,"mine = 0", 1, 2, 0);
	trans[0][66]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][67]	= settr(66,2,68,155,155,"counted = 1", 1, 2, 0);
	trans[0][67]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][68]	= settr(67,0,72,156,156,"res = 0", 1, 2, 0);
	trans[0][68]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][72]	= settr(71,0,93,157,157,"attempt = 0", 0, 2, 0);
	trans[0][72]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][94]	= settr(93,0,93,1,0,".(goto)", 0, 2, 0);
	T = trans[0][93] = settr(92,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(92,0,73,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(92,0,91,0,0,"DO", 0, 2, 0);
	trans[0][73]	= settr(72,0,74,158,0,"((res==0))", 0, 2, 0);
	trans[0][73]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][74]	= settr(73,0,75,159,159,"o = ( ((n==0)) -> (mine) : (3) )", 0, 2, 0);
	trans[0][74]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][75]	= settr(74,0,89,160,160,"qHold[o] = (qHold[o]|(1<<p))", 1, 2, 0);
	trans[0][75]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][89] = settr(88,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(88,0,76,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(88,0,86,0,0,"IF", 0, 2, 0);
	trans[0][76]	= settr(75,0,77,161,0,"((pHold[o]!=0))", 1, 2, 0);
	trans[0][76]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][77]	= settr(76,0,84,162,162,"qHold[o] = (qHold[o]&~((1<<p)))", 1, 2, 0);
	trans[0][77]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][84] = settr(83,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(83,0,78,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(83,0,82,0,0,"IF", 0, 2, 0);
	trans[0][78]	= settr(77,0,79,163,0,"((((n==0)&&((inst+1)<3))&&(attempt<3)))", 1, 2, 0);
	trans[0][78]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][79]	= settr(78,0,80,164,164,"attempt = (attempt+1)", 0, 2, 0);
	trans[0][79]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][80]	= settr(79,0,81,165,165,"inst = (inst+1)", 1, 2, 0);
	trans[0][80]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][81]	= settr(80,0,93,166,166,"mine = inst", 1, 2, 0);
	trans[0][81]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][85]	= settr(84,0,93,1,0,".(goto)", 0, 2, 0);
	trans[0][82]	= settr(81,0,83,2,0,"else", 0, 2, 0);
	trans[0][82]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][83]	= settr(82,0,93,167,167,"res = 214", 0, 2, 0);
	trans[0][83]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][90]	= settr(89,0,93,1,0,".(goto)", 0, 2, 0);
	trans[0][86]	= settr(85,0,87,2,0,"else", 0, 2, 0);
	trans[0][86]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][87]	= settr(86,0,120,168,168,"pHold[o] = (pHold[o]|(1<<p))", 1, 2, 0);
	trans[0][87]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][88]	= settr(87,0,120,1,0,"goto :b2", 0, 2, 0);
	trans[0][88]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][91]	= settr(90,0,120,2,0,"else", 0, 2, 0);
	trans[0][91]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][92]	= settr(91,0,120,1,0,"goto :b2", 0, 2, 0);
	trans[0][92]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][95]	= settr(94,0,120,1,0,"break", 0, 2, 0);
	trans[0][95]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][120] = settr(119,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(119,0,96,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(119,0,100,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(119,0,118,0,0,"IF", 0, 2, 0);
	trans[0][96]	= settr(95,0,97,169,0,"((res==0))", 0, 2, 0);
	trans[0][96]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][97]	= settr(96,0,98,170,0,"assert(((qHold[o]==(1<<p))&&(pHold[o]==(1<<p))))", 1, 2, 0);
	trans[0][97]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][98]	= settr(97,0,99,171,171,"servedBy[o] = (p+1)", 1, 2, 0);
	trans[0][98]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][99]	= settr(98,0,142,172,172,"pending = 1", 1, 2, 0);
	trans[0][99]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][121]	= settr(120,0,142,1,0,".(goto)", 0, 2, 0);
	trans[0][100]	= settr(99,0,117,173,173,"(((res!=0)&&counted))", 0, 2, 0);
	trans[0][100]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][117] = settr(116,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(116,2,105,0,0,"ATOMIC", 1, 2, 0);
	T = trans[0][105] = settr(104,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(104,2,101,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(104,2,103,0,0,"IF", 1, 2, 0);
	trans[0][101]	= settr(100,2,102,174,0,"((pending&&(inst==mine)))", 1, 2, 0);
	trans[0][101]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][102]	= settr(101,2,107,175,175,"pending = 0", 1, 2, 0);
	trans[0][102]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][106]	= settr(105,2,107,1,0,".(goto)", 1, 2, 0);
	trans[0][103]	= settr(102,2,104,2,0,"else", 1, 2, 0);
	trans[0][103]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][104]	= settr(103,2,107,1,0,"(1)", 1, 2, 0);
	trans[0][104]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][107]	= settr(106,2,115,176,176,"users = (users-1)", 1, 2, 0);
	trans[0][107]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][115] = settr(114,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(114,2,108,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(114,2,113,0,0,"IF", 1, 2, 0);
	trans[0][108]	= settr(107,2,109,177,0,"((users==0))", 1, 2, 0);
	trans[0][108]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][109]	= settr(108,2,110,178,178,"inUse = 0", 1, 2, 0);
	trans[0][109]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][110]	= settr(109,2,111,179,179,"slotName = 0", 1, 2, 0);
	trans[0][110]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][111]	= settr(110,2,112,180,180,"inst = 0", 1, 2, 0);
	trans[0][111]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][112]	= settr(111,2,116,181,181,"pending = 0", 1, 2, 0);
	trans[0][112]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][116]	= settr(115,0,142,1,0,".(goto)", 1, 2, 0);
	trans[0][113]	= settr(112,2,114,2,0,"else", 1, 2, 0);
	trans[0][113]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][114]	= settr(113,2,116,1,0,"(1)", 1, 2, 0);
	trans[0][114]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][118]	= settr(117,0,119,2,0,"else", 0, 2, 0);
	trans[0][118]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][119]	= settr(118,0,142,1,0,"(1)", 0, 2, 0);
	trans[0][119]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][142] = settr(141,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(141,2,141,0,0,"ATOMIC", 1, 2, 0);
	T = trans[ 0][141] = settr(140,0,0,0,0,"sub-sequence", 1, 2, 0);
	T->nxt	= settr(140,0,139,0,0,"sub-sequence", 1, 2, 0);
	T = trans[0][139] = settr(138,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(138,2,122,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(138,2,124,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(138,2,127,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(138,2,130,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(138,2,133,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(138,2,136,0,0,"IF", 1, 2, 0);
	trans[0][122]	= settr(121,2,123,182,0,"((mWait==0))", 1, 2, 0);
	trans[0][122]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][123]	= settr(122,2,140,183,183,"mOwner = 0", 1, 2, 0);
	trans[0][123]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][140]	= settr(139,0,161,1,0,".(goto)", 1, 2, 0);
	trans[0][124]	= settr(123,2,125,184,0,"((mWait&2))", 1, 2, 0);
	trans[0][124]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][125]	= settr(124,2,126,185,185,"mOwner = 1", 1, 2, 0);
	trans[0][125]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][126]	= settr(125,2,140,186,186,"mWait = (mWait&~(2))", 1, 2, 0);
	trans[0][126]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][127]	= settr(126,2,128,187,0,"((mWait&4))", 1, 2, 0);
	trans[0][127]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][128]	= settr(127,2,129,188,188,"mOwner = 2", 1, 2, 0);
	trans[0][128]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][129]	= settr(128,2,140,189,189,"mWait = (mWait&~(4))", 1, 2, 0);
	trans[0][129]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][130]	= settr(129,2,131,190,0,"((mWait&8))", 1, 2, 0);
	trans[0][130]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][131]	= settr(130,2,132,191,191,"mOwner = 3", 1, 2, 0);
	trans[0][131]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][132]	= settr(131,2,140,192,192,"mWait = (mWait&~(8))", 1, 2, 0);
	trans[0][132]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][133]	= settr(132,2,134,193,0,"((mWait&16))", 1, 2, 0);
	trans[0][133]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][134]	= settr(133,2,135,194,194,"mOwner = 4", 1, 2, 0);
	trans[0][134]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][135]	= settr(134,2,140,195,195,"mWait = (mWait&~(16))", 1, 2, 0);
	trans[0][135]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][136]	= settr(135,2,137,196,0,"((mWait&32))", 1, 2, 0);
	trans[0][136]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][137]	= settr(136,2,138,197,197,"mOwner = 5", 1, 2, 0);
	trans[0][137]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][138]	= settr(137,2,140,198,198,"mWait = (mWait&~(32))", 1, 2, 0);
	trans[0][138]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][161] = settr(160,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(160,0,143,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(160,0,159,0,0,"IF", 0, 2, 0);
	trans[0][143]	= settr(142,0,146,199,0,"(((res==0)&&(n==0)))", 0, 2, 0);
	trans[0][143]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][146] = settr(145,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(145,2,144,0,0,"ATOMIC", 1, 2, 0);
	trans[0][144]	= settr(143,2,145,200,200,"t = serving", 1, 2, 0);
	trans[0][144]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][145]	= settr(144,0,157,201,201,"nt = next", 1, 2, 0);
	trans[0][145]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][157] = settr(156,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(156,0,147,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(156,0,155,0,0,"IF", 0, 2, 0);
	trans[0][147]	= settr(146,0,154,202,202,"(((nt!=t)&&(t<2)))", 0, 2, 0);
	trans[0][147]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][154] = settr(153,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(153,2,152,0,0,"ATOMIC", 1, 2, 0);
	T = trans[0][152] = settr(151,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(151,2,148,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(151,2,150,0,0,"IF", 1, 2, 0);
	trans[0][148]	= settr(147,2,149,203,0,"(wakeOpen[t])", 1, 2, 0);
	trans[0][148]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][149]	= settr(148,2,153,204,204,"wakeCount[t] = 1", 1, 2, 0);
	trans[0][149]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][153]	= settr(152,0,167,1,0,".(goto)", 1, 2, 0);
	trans[0][150]	= settr(149,2,151,2,0,"else", 1, 2, 0);
	trans[0][150]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][151]	= settr(150,2,153,1,0,"(1)", 1, 2, 0);
	trans[0][151]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][158]	= settr(157,0,167,1,0,".(goto)", 0, 2, 0);
	trans[0][155]	= settr(154,0,156,2,0,"else", 0, 2, 0);
	trans[0][155]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][156]	= settr(155,0,167,1,0,"(1)", 0, 2, 0);
	trans[0][156]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][162]	= settr(161,0,167,1,0,".(goto)", 0, 2, 0);
	trans[0][159]	= settr(158,0,160,2,0,"else", 0, 2, 0);
	trans[0][159]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][160]	= settr(159,0,167,1,0,"(1)", 0, 2, 0);
	trans[0][160]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][167] = settr(166,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(166,0,163,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(166,0,165,0,0,"IF", 0, 2, 0);
	trans[0][163]	= settr(162,0,164,205,0,"((res==0))", 0, 2, 0);
	trans[0][163]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][164]	= settr(163,0,233,206,0,"((!(pending)||(inst!=mine)))", 1, 2, 0);
	trans[0][164]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][168]	= settr(167,0,233,1,0,".(goto)", 0, 2, 0);
	trans[0][165]	= settr(164,0,166,2,0,"else", 0, 2, 0);
	trans[0][165]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][166]	= settr(165,0,233,1,0,"(1)", 0, 2, 0);
	trans[0][166]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][233] = settr(232,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(232,0,169,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(232,0,231,0,0,"IF", 0, 2, 0);
	trans[0][169]	= settr(168,0,176,207,207,"((res==0))", 0, 2, 0);
	trans[0][169]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][176] = settr(175,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(175,2,174,0,0,"ATOMIC", 1, 2, 0);
	T = trans[0][174] = settr(173,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(173,2,170,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(173,2,172,0,0,"IF", 1, 2, 0);
	trans[0][170]	= settr(169,2,171,208,0,"((mOwner==0))", 1, 2, 0);
	trans[0][170]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][171]	= settr(170,2,175,209,209,"mOwner = _pid", 1, 2, 0);
	trans[0][171]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][175]	= settr(174,0,177,1,0,".(goto)", 1, 2, 0);
	trans[0][172]	= settr(171,2,173,2,0,"else", 1, 2, 0);
	trans[0][172]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][173]	= settr(172,2,175,210,210,"mWait = (mWait|(1<<_pid))", 1, 2, 0);
	trans[0][173]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][177]	= settr(176,0,194,211,0,"((mOwner==_pid))", 1, 2, 0);
	trans[0][177]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][194] = settr(193,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(193,2,182,0,0,"ATOMIC", 1, 2, 0);
	T = trans[0][182] = settr(181,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(181,2,178,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(181,2,180,0,0,"IF", 1, 2, 0);
	trans[0][178]	= settr(177,2,179,212,0,"((((pending&&(inst==mine))&&(slotName==n))&&inUse))", 1, 2, 0);
	trans[0][178]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][179]	= settr(178,2,184,213,213,"pending = 0", 1, 2, 0);
	trans[0][179]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][183]	= settr(182,2,184,1,0,".(goto)", 1, 2, 0);
	trans[0][180]	= settr(179,2,181,2,0,"else", 1, 2, 0);
	trans[0][180]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][181]	= settr(180,2,184,1,0,"(1)", 1, 2, 0);
	trans[0][181]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][184]	= settr(183,2,192,214,214,"users = (users-1)", 1, 2, 0);
	trans[0][184]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][192] = settr(191,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(191,2,185,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(191,2,190,0,0,"IF", 1, 2, 0);
	trans[0][185]	= settr(184,2,186,215,0,"((users==0))", 1, 2, 0);
	trans[0][185]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][186]	= settr(185,2,187,216,216,"inUse = 0", 1, 2, 0);
	trans[0][186]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][187]	= settr(186,2,188,217,217,"slotName = 0", 1, 2, 0);
	trans[0][187]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][188]	= settr(187,2,189,218,218,"inst = 0", 1, 2, 0);
	trans[0][188]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][189]	= settr(188,2,193,219,219,"pending = 0", 1, 2, 0);
	trans[0][189]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][193]	= settr(192,0,215,1,0,".(goto)", 1, 2, 0);
	trans[0][190]	= settr(189,2,191,2,0,"else", 1, 2, 0);
	trans[0][190]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][191]	= settr(190,2,193,1,0,"(1)", 1, 2, 0);
	trans[0][191]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][215] = settr(214,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(214,2,214,0,0,"ATOMIC", 1, 2, 0);
	T = trans[ 0][214] = settr(213,0,0,0,0,"sub-sequence", 1, 2, 0);
	T->nxt	= settr(213,0,212,0,0,"sub-sequence", 1, 2, 0);
	T = trans[0][212] = settr(211,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(211,2,195,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(211,2,197,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(211,2,200,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(211,2,203,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(211,2,206,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(211,2,209,0,0,"IF", 1, 2, 0);
	trans[0][195]	= settr(194,2,196,220,0,"((mWait==0))", 1, 2, 0);
	trans[0][195]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][196]	= settr(195,2,213,221,221,"mOwner = 0", 1, 2, 0);
	trans[0][196]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][213]	= settr(212,0,230,1,0,".(goto)", 1, 2, 0);
	trans[0][197]	= settr(196,2,198,222,0,"((mWait&2))", 1, 2, 0);
	trans[0][197]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][198]	= settr(197,2,199,223,223,"mOwner = 1", 1, 2, 0);
	trans[0][198]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][199]	= settr(198,2,213,224,224,"mWait = (mWait&~(2))", 1, 2, 0);
	trans[0][199]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][200]	= settr(199,2,201,225,0,"((mWait&4))", 1, 2, 0);
	trans[0][200]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][201]	= settr(200,2,202,226,226,"mOwner = 2", 1, 2, 0);
	trans[0][201]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][202]	= settr(201,2,213,227,227,"mWait = (mWait&~(4))", 1, 2, 0);
	trans[0][202]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][203]	= settr(202,2,204,228,0,"((mWait&8))", 1, 2, 0);
	trans[0][203]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][204]	= settr(203,2,205,229,229,"mOwner = 3", 1, 2, 0);
	trans[0][204]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][205]	= settr(204,2,213,230,230,"mWait = (mWait&~(8))", 1, 2, 0);
	trans[0][205]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][206]	= settr(205,2,207,231,0,"((mWait&16))", 1, 2, 0);
	trans[0][206]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][207]	= settr(206,2,208,232,232,"mOwner = 4", 1, 2, 0);
	trans[0][207]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][208]	= settr(207,2,213,233,233,"mWait = (mWait&~(16))", 1, 2, 0);
	trans[0][208]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][209]	= settr(208,2,210,234,0,"((mWait&32))", 1, 2, 0);
	trans[0][209]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][210]	= settr(209,2,211,235,235,"mOwner = 5", 1, 2, 0);
	trans[0][210]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][211]	= settr(210,2,213,236,236,"mWait = (mWait&~(32))", 1, 2, 0);
	trans[0][211]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[ 0][230] = settr(229,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(229,2,216,0,0,"ATOMIC", 1, 2, 0);
	trans[0][216]	= settr(215,2,217,237,237,"qHold[o] = (qHold[o]&~((1<<p)))", 1, 2, 0);
	trans[0][216]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][217]	= settr(216,2,222,238,238,"pHold[o] = (pHold[o]&~((1<<p)))", 1, 2, 0);
	trans[0][217]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][222] = settr(221,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(221,2,218,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(221,2,220,0,0,"IF", 1, 2, 0);
	trans[0][218]	= settr(217,2,219,239,0,"((joined[o]==(p+1)))", 1, 2, 0);
	trans[0][218]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][219]	= settr(218,2,228,240,240,"joined[o] = 0", 1, 2, 0);
	trans[0][219]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][223]	= settr(222,2,228,1,0,".(goto)", 1, 2, 0);
	trans[0][220]	= settr(219,2,221,2,0,"else", 1, 2, 0);
	trans[0][220]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][221]	= settr(220,2,228,1,0,"(1)", 1, 2, 0);
	trans[0][221]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	T = trans[0][228] = settr(227,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(227,2,224,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(227,2,226,0,0,"IF", 1, 2, 0);
	trans[0][224]	= settr(223,2,225,241,0,"((servedBy[o]==(p+1)))", 1, 2, 0);
	trans[0][224]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][225]	= settr(224,2,229,242,242,"servedBy[o] = 0", 1, 2, 0);
	trans[0][225]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][229]	= settr(228,0,237,1,0,".(goto)", 1, 2, 0);
	trans[0][226]	= settr(225,2,227,2,0,"else", 1, 2, 0);
	trans[0][226]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][227]	= settr(226,2,229,1,0,"(1)", 1, 2, 0);
	trans[0][227]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][234]	= settr(233,0,237,1,0,".(goto)", 0, 2, 0);
	trans[0][231]	= settr(230,0,232,2,0,"else", 0, 2, 0);
	trans[0][231]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][232]	= settr(231,0,237,1,0,"(1)", 0, 2, 0);
	trans[0][232]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][235]	= settr(234,0,243,2,0,"else", 0, 2, 0);
	trans[0][235]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][236]	= settr(235,0,243,1,0,"goto :b0", 0, 2, 0);
	trans[0][236]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][239]	= settr(238,0,243,1,0,"break", 0, 2, 0);
	trans[0][239]->escp[0] = 240;
	reached0[240] = 1;
	/* escape #0: 240 */
	/* end-escapes */
	trans[0][243]	= settr(242,0,244,243,243,"done[p] = 1", 1, 2, 0);
	trans[0][244]	= settr(243,0,0,244,244,"-end-", 0, 3500, 0);
	/* np_ demon: */
	trans[_NP_] = (Trans **) emalloc(3*sizeof(Trans *));
	T = trans[_NP_][0] = settr(9997,0,1,_T5,0,"(np_)", 1,2,0);
	    T->nxt	  = settr(9998,0,0,_T2,0,"(1)",   0,2,0);
	T = trans[_NP_][1] = settr(9999,0,1,_T5,0,"(np_)", 1,2,0);
}

Trans *
settr(	int t_id, int a, int b, int c, int d,
	char *t, int g, int tpe0, int tpe1)
{	Trans *tmp = (Trans *) emalloc(sizeof(Trans));

	tmp->atom  = a&(6|32);	/* only (2|8|32) have meaning */
	if (!g) tmp->atom |= 8;	/* no global references */
	tmp->st    = b;
	tmp->tpe[0] = tpe0;
	tmp->tpe[1] = tpe1;
	tmp->tp    = t;
	tmp->t_id  = t_id;
	tmp->forw  = c;
	tmp->back  = d;
	return tmp;
}

Trans *
cpytr(Trans *a)
{	Trans *tmp = (Trans *) emalloc(sizeof(Trans));

	int i;
	tmp->atom  = a->atom;
	tmp->st    = a->st;
#ifdef HAS_UNLESS
	tmp->e_trans = a->e_trans;
	for (i = 0; i < HAS_UNLESS; i++)
		tmp->escp[i] = a->escp[i];
#endif
	tmp->tpe[0] = a->tpe[0];
	tmp->tpe[1] = a->tpe[1];
	for (i = 0; i < 6; i++)
	{	tmp->qu[i] = a->qu[i];
		tmp->ty[i] = a->ty[i];
	}
	tmp->tp    = (char *) emalloc(strlen(a->tp)+1);
	strcpy(tmp->tp, a->tp);
	tmp->t_id  = a->t_id;
	tmp->forw  = a->forw;
	tmp->back  = a->back;
	return tmp;
}

#ifndef NOREDUCE
int
srinc_set(int n)
{	if (n <= 2) return LOCAL;
	if (n <= 2+  DELTA) return Q_FULL_F; /* 's' or nfull  */
	if (n <= 2+2*DELTA) return Q_EMPT_F; /* 'r' or nempty */
	if (n <= 2+3*DELTA) return Q_EMPT_T; /* empty */
	if (n <= 2+4*DELTA) return Q_FULL_T; /* full  */
	if (n ==   5*DELTA) return GLOBAL;
	if (n ==   6*DELTA) return TIMEOUT_F;
	if (n ==   7*DELTA) return ALPHA_F;
	Uerror("cannot happen srinc_class");
	return BAD;
}
int
srunc(int n, int m)
{	switch(m) {
	case Q_FULL_F: return n-2;
	case Q_EMPT_F: return n-2-DELTA;
	case Q_EMPT_T: return n-2-2*DELTA;
	case Q_FULL_T: return n-2-3*DELTA;
	case ALPHA_F:
	case TIMEOUT_F: return 257; /* non-zero, and > MAXQ */
	}
	Uerror("cannot happen srunc");
	return 0;
}
#endif
int cnt;
#ifdef HAS_UNLESS
int
isthere(Trans *a, int b)
{	Trans *t;
	for (t = a; t; t = t->nxt)
		if (t->t_id == b)
			return 1;
	return 0;
}
#endif
#ifndef NOREDUCE
int
mark_safety(Trans *t) /* for conditional safety */
{	int g = 0, i, j, k;

	if (!t) return 0;
	if (t->qu[0])
		return (t->qu[1])?2:1;	/* marked */

	for (i = 0; i < 2; i++)
	{	j = srinc_set(t->tpe[i]);
		if (j >= GLOBAL && j != ALPHA_F)
			return -1;
		if (j != LOCAL)
		{	k = srunc(t->tpe[i], j);
			if (g == 0
			||  t->qu[0] != k
			||  t->ty[0] != j)
			{	t->qu[g] = k;
				t->ty[g] = j;
				g++;
	}	}	}
	return g;
}
#endif
void
retrans(int n, int m, int is, short srcln[], uchar reach[], uchar lpstate[])
	/* process n, with m states, is=initial state */
{	Trans *T0, *T1, *T2, *T3;
	Trans *T4, *T5; /* t_reverse or has_unless */
	int i;
#if defined(HAS_UNLESS) || !defined(NOREDUCE)
	int k;
#endif
#ifndef NOREDUCE
	int g, h, j, aa;
#endif
#ifdef HAS_UNLESS
	int p;
#endif
	if (state_tables >= 4)
	{	printf("STEP 1 %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
		return;
	}
	do {
		for (i = 1, cnt = 0; i < m; i++)
		{	T2 = trans[n][i];
			T1 = T2?T2->nxt:(Trans *)0;
/* prescan: */		for (T0 = T1; T0; T0 = T0->nxt)
/* choice in choice */	{	if (T0->st && trans[n][T0->st]
				&&  trans[n][T0->st]->nxt)
					break;
			}
#if 0
		if (T0)
		printf("\tstate %d / %d: choice in choice\n",
		i, T0->st);
#endif
			if (T0)
			for (T0 = T1; T0; T0 = T0->nxt)
			{	T3 = trans[n][T0->st];
				if (!T3->nxt)
				{	T2->nxt = cpytr(T0);
					T2 = T2->nxt;
					imed(T2, T0->st, n, i);
					continue;
				}
				do {	T3 = T3->nxt;
					T2->nxt = cpytr(T3);
					T2 = T2->nxt;
					imed(T2, T0->st, n, i);
				} while (T3->nxt);
				cnt++;
			}
		}
	} while (cnt);
	if (state_tables >= 3)
	{	printf("STEP 2 %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
		return;
	}
	for (i = 1; i < m; i++)
	{	if (trans[n][i] && trans[n][i]->nxt) /* optimize */
		{	T1 = trans[n][i]->nxt;
#if 0
			printf("\t\tpull %d (%d) to %d\n",
			T1->st, T1->forw, i);
#endif
			srcln[i] = srcln[T1->st];	/* Oyvind Teig, 5.2.0 */

			if (!trans[n][T1->st]) continue;
			T0 = cpytr(trans[n][T1->st]);
			trans[n][i] = T0;
			reach[T1->st] = 1;
			imed(T0, T1->st, n, i);
			for (T1 = T1->nxt; T1; T1 = T1->nxt)
			{
#if 0
			printf("\t\tpull %d (%d) to %d\n",
				T1->st, T1->forw, i);
#endif
		/*		srcln[i] = srcln[T1->st];  gh: not useful */
				if (!trans[n][T1->st]) continue;
				T0->nxt = cpytr(trans[n][T1->st]);
				T0 = T0->nxt;
				reach[T1->st] = 1;
				imed(T0, T1->st, n, i);
	}	}	}
	if (state_tables >= 2)
	{	printf("STEP 3 %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
		return;
	}
#ifdef HAS_UNLESS
	for (i = 1; i < m; i++)
	{	if (!trans[n][i]) continue;
		/* check for each state i if an
		 * escape to some state p is defined
		 * if so, copy and mark p's transitions
		 * and prepend them to the transition-
		 * list of state i
		 */
	 if (!like_java) /* the default */
	 {	for (T0 = trans[n][i]; T0; T0 = T0->nxt)
		for (k = HAS_UNLESS-1; k >= 0; k--)
		{	if (p = T0->escp[k])
			for (T1 = trans[n][p]; T1; T1 = T1->nxt)
			{	if (isthere(trans[n][i], T1->t_id))
					continue;
				T2 = cpytr(T1);
				T2->e_trans = p;
				T2->nxt = trans[n][i];
				trans[n][i] = T2;
		}	}
	 } else /* outermost unless checked first */
	 {	T4 = T3 = (Trans *) 0;
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
		for (k = HAS_UNLESS-1; k >= 0; k--)
		{	if (p = T0->escp[k])
			for (T1 = trans[n][p]; T1; T1 = T1->nxt)
			{	if (isthere(trans[n][i], T1->t_id))
					continue;
				T2 = cpytr(T1);
				T2->nxt = (Trans *) 0;
				T2->e_trans = p;
				if (T3)	T3->nxt = T2;
				else	T4 = T2;
				T3 = T2;
		}	}
		if (T4)
		{	T3->nxt = trans[n][i];
			trans[n][i] = T4;
		}
	 }
	}
#endif
#ifndef NOREDUCE
	for (i = 1; i < m; i++)
	{	if (a_cycles)
		{ /* moves through these states are visible */
	#if PROG_LAB>0 && defined(HAS_NP)
			if (progstate[n][i])
				goto degrade;
			for (T1 = trans[n][i]; T1; T1 = T1->nxt)
				if (progstate[n][T1->st])
					goto degrade;
	#endif
			if (accpstate[n][i] || visstate[n][i])
				goto degrade;
			for (T1 = trans[n][i]; T1; T1 = T1->nxt)
				if (accpstate[n][T1->st])
					goto degrade;
		}
		T1 = trans[n][i];
		if (!T1) continue;
		g = mark_safety(T1);	/* V3.3.1 */
		if (g < 0) goto degrade; /* global */
		/* check if mixing of guards preserves reduction */
		if (T1->nxt)
		{	k = 0;
			for (T0 = T1; T0; T0 = T0->nxt)
			{	if (!(T0->atom&8))
					goto degrade;
				for (aa = 0; aa < 2; aa++)
				{	j = srinc_set(T0->tpe[aa]);
					if (j >= GLOBAL && j != ALPHA_F)
						goto degrade;
					if (T0->tpe[aa]
					&&  T0->tpe[aa]
					!=  T1->tpe[0])
						k = 1;
			}	}
			/* g = 0;	V3.3.1 */
			if (k)	/* non-uniform selection */
			for (T0 = T1; T0; T0 = T0->nxt)
			for (aa = 0; aa < 2; aa++)
			{	j = srinc_set(T0->tpe[aa]);
				if (j != LOCAL)
				{	k = srunc(T0->tpe[aa], j);
					for (h = 0; h < 6; h++)
						if (T1->qu[h] == k
						&&  T1->ty[h] == j)
							break;
					if (h >= 6)
					{	T1->qu[g%6] = k;
						T1->ty[g%6] = j;
						g++;
			}	}	}
			if (g > 6)
			{	T1->qu[0] = 0;	/* turn it off */
				printf("pan: warning, line %d, ",
					srcln[i]);
			 	printf("too many stmnt types (%d)",
					g);
			  	printf(" in selection\n");
			  goto degrade;
			}
		}
		/* mark all options global if >=1 is global */
		for (T1 = trans[n][i]; T1; T1 = T1->nxt)
			if (!(T1->atom&8)) break;
		if (T1)
degrade:	for (T1 = trans[n][i]; T1; T1 = T1->nxt)
			T1->atom &= ~8;	/* mark as unsafe */
		/* can only mix 'r's or 's's if on same chan */
		/* and not mixed with other local operations */
		T1 = trans[n][i];
		if (!T1 || T1->qu[0]) continue;
		j = T1->tpe[0];
		if (T1->nxt && T1->atom&8)
		{ if (j == 5*DELTA)
		  {	printf("warning: line %d ", srcln[i]);
			printf("mixed condition ");
			printf("(defeats reduction)\n");
			goto degrade;
		  }
		  for (T0 = T1; T0; T0 = T0->nxt)
		  for (aa = 0; aa < 2; aa++)
		  if  (T0->tpe[aa] && T0->tpe[aa] != j)
		  {	printf("warning: line %d ", srcln[i]);
			printf("[%d-%d] mixed %stion ",
				T0->tpe[aa], j, 
				(j==5*DELTA)?"condi":"selec");
			printf("(defeats reduction)\n");
			printf("	'%s' <-> '%s'\n",
				T1->tp, T0->tp);
			goto degrade;
		} }
	}
#endif
	for (i = 1; i < m; i++)
	{	T2 = trans[n][i];
		if (!T2
		||  T2->nxt
		||  strncmp(T2->tp, ".(goto)", 7)
		||  !stopstate[n][i])
			continue;
		stopstate[n][T2->st] = 1;
	}
	if (state_tables && !verbose)
	{	if (dodot)
		{	char buf[256], *q = buf, *p = procname[n];
			while (*p != '\0')
			{	if (*p != ':')
				{	*q++ = *p;
				}
				p++;
			}
			*q = '\0';
			printf("digraph ");
			switch (Btypes[n]) {
			case I_PROC:  printf("init {\n"); break;
			case N_CLAIM: printf("claim_%s {\n", buf); break;
			case E_TRACE: printf("notrace {\n"); break;
			case N_TRACE: printf("trace {\n"); break;
			default:      printf("p_%s {\n", buf); break;
			}
			printf("size=\"8,10\";\n");
			printf("  GT [shape=box,style=dotted,label=\"%s\"];\n", buf);
			printf("  GT -> S%d;\n", is);
		} else
		{	switch (Btypes[n]) {
			case I_PROC:  printf("init\n"); break;
			case N_CLAIM: printf("claim %s\n", procname[n]); break;
			case E_TRACE: printf("notrace assertion\n"); break;
			case N_TRACE: printf("trace assertion\n"); break;
			default:      printf("proctype %s\n", procname[n]); break;
		}	}
		for (i = 1; i < m; i++)
		{	reach[i] = 1;
		}
		tagtable(n, m, is, srcln, reach);
		if (dodot) printf("}\n");
	} else
	for (i = 1; i < m; i++)
	{	int nrelse;
		if (Btypes[n] != N_CLAIM)
		{	for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			{	if (T0->st == i
				&& strcmp(T0->tp, "(1)") == 0)
				{	printf("error: proctype '%s' ",
						procname[n]);
		  			printf("line %d, state %d: has un",
						srcln[i], i);
					printf("conditional self-loop\n");
					pan_exit(1);
		}	}	}
		nrelse = 0;
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
		{	if (strcmp(T0->tp, "else") == 0)
				nrelse++;
		}
		if (nrelse > 1)
		{	printf("error: proctype '%s' state",
				procname[n]);
		  	printf(" %d, inherits %d", i, nrelse);
		  	printf(" 'else' stmnts\n");
			pan_exit(1);
	}	}
#if !defined(LOOPSTATE) && !defined(BFS_PAR)
	if (state_tables)
#endif
	do_dfs(n, m, is, srcln, reach, lpstate);

	if (!t_reverse)
	{	return;
	}
	/* process n, with m states, is=initial state -- reverse list */
	if (!state_tables && Btypes[n] != N_CLAIM)
	{	for (i = 1; i < m; i++)
		{	Trans *Tx = (Trans *) 0; /* list of escapes */
			Trans *Ty = (Trans *) 0; /* its tail element */
			T1 = (Trans *) 0; /* reversed list */
			T2 = (Trans *) 0; /* its tail */
			T3 = (Trans *) 0; /* remembers possible 'else' */

			/* find unless-escapes, they should go first */
			T4 = T5 = T0 = trans[n][i];
	#ifdef HAS_UNLESS
			while (T4 && T4->e_trans) /* escapes are first in orig list */
			{	T5 = T4;	  /* remember predecessor */
				T4 = T4->nxt;
			}
	#endif
			/* T4 points to first non-escape, T5 to its parent, T0 to original list */
			if (T4 != T0)		 /* there was at least one escape */
			{	T3 = T5->nxt;		 /* start of non-escapes */
				T5->nxt = (Trans *) 0;	 /* separate */
				Tx = T0;		 /* start of the escapes */
				Ty = T5;		 /* its tail */
				T0 = T3;		 /* the rest, to be reversed */
			}
			/* T0 points to first non-escape, Tx to the list of escapes, Ty to its tail */

			/* first tail-add non-escape transitions, reversed */
			T3 = (Trans *) 0;
			for (T5 = T0; T5; T5 = T4)
			{	T4 = T5->nxt;
	#ifdef HAS_UNLESS
				if (T5->e_trans)
				{	printf("error: cannot happen!\n");
					continue;
				}
	#endif
				if (strcmp(T5->tp, "else") == 0)
				{	T3 = T5;
					T5->nxt = (Trans *) 0;
				} else
				{	T5->nxt = T1;
					if (!T1) { T2 = T5; }
					T1 = T5;
			}	}
			/* T3 points to a possible else, which is removed from the list */
			/* T1 points to the reversed list so far (without escapes) */
			/* T2 points to the tail element -- where the else should go */
			if (T2 && T3)
			{	T2->nxt = T3;	/* add else */
			} else
			{	if (T3) /* there was an else, but there's no tail */
				{	if (!T1)	/* and no reversed list */
					{	T1 = T3; /* odd, but possible */
					} else		/* even stranger */
					{	T1->nxt = T3;
			}	}	}

			/* add in the escapes, to that they appear at the front */
			if (Tx && Ty) { Ty->nxt = T1; T1 = Tx; }

			trans[n][i] = T1;
			/* reversed, with escapes first and else last */
	}	}
	if (state_tables && verbose)
	{	printf("FINAL proctype %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
	}
}
void
imed(Trans *T, int v, int n, int j)	/* set intermediate state */
{	progstate[n][T->st] |= progstate[n][v];
	accpstate[n][T->st] |= accpstate[n][v];
	stopstate[n][T->st] |= stopstate[n][v];
	mapstate[n][j] = T->st;
}
void
tagtable(int n, int m, int is, short srcln[], uchar reach[])
{	Trans *z;

	if (is >= m || !trans[n][is]
	||  is <= 0 || reach[is] == 0)
		return;
	reach[is] = 0;
	if (state_tables)
	for (z = trans[n][is]; z; z = z->nxt)
	{	if (dodot)
			dot_crack(n, is, z);
		else
			crack(n, is, z, srcln);
	}

	for (z = trans[n][is]; z; z = z->nxt)
	{
#ifdef HAS_UNLESS
		int i, j;
#endif
		tagtable(n, m, z->st, srcln, reach);
#ifdef HAS_UNLESS
		for (i = 0; i < HAS_UNLESS; i++)
		{	j = trans[n][is]->escp[i];
			if (!j) break;
			tagtable(n, m, j, srcln, reach);
		}
#endif
	}
}

extern Trans *t_id_lkup[];

void
dfs_table(int n, int m, int is, short srcln[], uchar reach[], uchar lpstate[])
{	Trans *z;

	if (is >= m || is <= 0 || !trans[n][is])
		return;
	if ((reach[is] & (4|8|16)) != 0)
	{	if ((reach[is] & (8|16)) == 16)	/* on stack, not yet recorded */
		{	lpstate[is] = 1;
			reach[is] |= 8; /* recorded */
			if (state_tables && verbose)
			{	printf("state %d line %d is a loopstate\n", is, srcln[is]);
		}	}
		return;
	}
	reach[is] |= (4|16);	/* visited | onstack */
	for (z = trans[n][is]; z; z = z->nxt)
	{	t_id_lkup[z->t_id] = z;
#ifdef HAS_UNLESS
		int i, j;
#endif
		dfs_table(n, m, z->st, srcln, reach, lpstate);
#ifdef HAS_UNLESS
		for (i = 0; i < HAS_UNLESS; i++)
		{	j = trans[n][is]->escp[i];
			if (!j) break;
			dfs_table(n, m, j, srcln, reach, lpstate);
		}
#endif
	}
	reach[is] &= ~16; /* no longer on stack */
}
void
do_dfs(int n, int m, int is, short srcln[], uchar reach[], uchar lpstate[])
{	int i;
	dfs_table(n, m, is, srcln, reach, lpstate);
	for (i = 0; i < m; i++)
		reach[i] &= ~(4|8|16);
}
void
crack(int n, int j, Trans *z, short srcln[])
{	int i;

	if (!z) return;
	printf("	state %3d -(tr %3d)-> state %3d  ",
		j, z->forw, z->st);
	printf("[id %3d tp %3d", z->t_id, z->tpe[0]);
	if (z->tpe[1]) printf(",%d", z->tpe[1]);
#ifdef HAS_UNLESS
	if (z->e_trans)
		printf(" org %3d", z->e_trans);
	else if (state_tables >= 2)
	for (i = 0; i < HAS_UNLESS; i++)
	{	if (!z->escp[i]) break;
		printf(" esc %d", z->escp[i]);
	}
#endif
	printf("]");
	printf(" [%s%s%s%s%s] %s:%d => ",
		z->atom&6?"A":z->atom&32?"D":"-",
		accpstate[n][j]?"a" :"-",
		stopstate[n][j]?"e" : "-",
		progstate[n][j]?"p" : "-",
		z->atom & 8 ?"L":"G",
		PanSource, srcln[j]);
	for (i = 0; z->tp[i]; i++)
		if (z->tp[i] == '\n')
			printf("\\n");
		else
			putchar(z->tp[i]);
	if (verbose && z->qu[0])
	{	printf("\t[");
		for (i = 0; i < 6; i++)
			if (z->qu[i])
				printf("(%d,%d)",
				z->qu[i], z->ty[i]);
		printf("]");
	}
	printf("\n");
	fflush(stdout);
}
/* spin -a m.pml; cc -o pan pan.c; ./pan -D | dot -Tps > foo.ps; ps2pdf foo.ps */
void
dot_crack(int n, int j, Trans *z)
{	int i;

	if (!z) return;
	printf("	S%d -> S%d  [color=black", j, z->st);

	if (z->atom&6) printf(",style=dashed");
	else if (z->atom&32) printf(",style=dotted");
	else if (z->atom&8) printf(",style=solid");
	else printf(",style=bold");

	printf(",label=\"");
	for (i = 0; z->tp[i]; i++)
	{	if (z->tp[i] == '\\'
		&&  z->tp[i+1] == 'n')
		{	i++; printf(" ");
		} else
		{	putchar(z->tp[i]);
	}	}
	printf("\"];\n");
	if (accpstate[n][j]) printf("  S%d [color=red,style=bold];\n", j);
	else if (progstate[n][j]) printf("  S%d [color=green,style=bold];\n", j);
	if (stopstate[n][j]) printf("  S%d [color=blue,style=bold,shape=box];\n", j);
}

#ifdef VAR_RANGES
#define BYTESIZE	32	/* 2^8 : 2^3 = 256:8 = 32 */

typedef struct Vr_Ptr {
	char	*nm;
	uchar	vals[BYTESIZE];
	struct Vr_Ptr *nxt;
} Vr_Ptr;
Vr_Ptr *ranges = (Vr_Ptr *) 0;

void
logval(char *s, int v)
{	Vr_Ptr *tmp;

	if (v<0 || v > 255) return;
	for (tmp = ranges; tmp; tmp = tmp->nxt)
		if (!strcmp(tmp->nm, s))
			goto found;
	tmp = (Vr_Ptr *) emalloc(sizeof(Vr_Ptr));
	tmp->nxt = ranges;
	ranges = tmp;
	tmp->nm = s;
found:
	tmp->vals[(v)/8] |= 1<<((v)%8);
}

void
dumpval(uchar X[], int range)
{	int w, x, i, j = -1;

	for (w = i = 0; w < range; w++)
	for (x = 0; x < 8; x++, i++)
	{
from:		if ((X[w] & (1<<x)))
		{	printf("%d", i);
			j = i;
			goto upto;
	}	}
	return;
	for (w = 0; w < range; w++)
	for (x = 0; x < 8; x++, i++)
	{
upto:		if (!(X[w] & (1<<x)))
		{	if (i-1 == j)
				printf(", ");
			else
				printf("-%d, ", i-1);
			goto from;
	}	}
	if (j >= 0 && j != 255)
		printf("-255");
}

void
dumpranges(void)
{	Vr_Ptr *tmp;
	printf("\nValues assigned within ");
	printf("interval [0..255]:\n");
	for (tmp = ranges; tmp; tmp = tmp->nxt)
	{	printf("\t%s\t: ", tmp->nm);
		dumpval(tmp->vals, BYTESIZE);
		printf("\n");
	}
}
#endif
