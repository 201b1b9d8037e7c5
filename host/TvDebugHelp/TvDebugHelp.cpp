// Host diagnostics library (stubs until the stand-in lands).
#include "TvDebugHelp.h"

extern "C" {
int TorvexIniReadValueAsInt(const char *, const char *, int d) { return d; }
int GetTorvexLogFolder(char *, int) { return 0; }
int GetDateTimeString(char *b, int) { if (b) *b = 0; return 0; }
int call_test(int (*t)(void), const char *) { return t ? t() : 0; }
}
