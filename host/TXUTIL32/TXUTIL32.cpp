// Host utility library (stubs until the stand-in lands).
#include "TXUTIL32.h"

extern "C" {
unsigned int HandleCreate(unsigned int, int, int) { return 0; }
void *HandlePin(unsigned int) { return 0; }
int HandleUnpin(unsigned int) { return 0; }
unsigned int MutexAcquire(void *) { return 50; }
int BoundedCopy(void *, const void *, unsigned int, unsigned int) { return 0; }
int BoundedStringCopy(char *d, const char *, unsigned int) { if (d) *d = 0; return 0; }
}
