/*
 * A test of the front end that reads the trace file: the trace state is the
 * process's, so every test starts and ends with no open file, and has its
 * own settings file and log folder.
 */
#ifndef LOG_FIXTURE_H
#define LOG_FIXTURE_H

#include "TX_IPC.h"
#include "txtest.h"

#include <string>

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        IPCCloseEventLog();
    }
    void TearDown() override
    {
        IPCCloseEventLog();
    }
    /* The file's bytes once the stream is closed and so written out. */
    std::string closed_log()
    {
        IPCCloseEventLog();
        return settings.log_contents();
    }
    txtest::Settings settings;
};

#endif /* LOG_FIXTURE_H */
