// Trace log (stubs until the trace log lands).
#include "IPCInternal.h"

volatile int32_t ipcTraceLevel;

int IPCOpenEventLog(const char *, const char *) { return 0; }
int IPCReportEvent(int, const char *) { return 0; }
int IPCReportEventEx(int, const char *, const void *, unsigned int) { return 0; }
int IPCCloseEventLog(void) { return 0; }
int IPCTracing(const char *, const char *, int, const char *, ...) { return 0; }
int IPCTracingEx(const char *, const char *, int, const void *, short, const char *, ...) { return 0; }
void IPCEventLogTracing(int level) { ipcTraceLevel = level; }
