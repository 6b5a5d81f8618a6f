package com.qyr.daplin.corvane.dataproc.test;

/**
 * Test natives of the test library (libquenvex_e2e.so): the simulator's side of a session.
 * Codes as in tests/e2e/quenvex_e2e.h: 0 done, -1 no such scenario, controller or job, -2 the
 * library still holds connections, -3 refused.
 */
final class SimulatedHost {
    private SimulatedHost() {}

    static final int OK = 0;
    static final int UNKNOWN = -1;
    static final int BUSY = -2;
    static final int FAILED = -3;

    // Builds the named scenario (tests/e2e/scenarios.cpp) behind the driver seam.
    static native int scenario(String name);
    // The scratch directory that stands for "/".
    static native String root();

    static native int raiseNotify(int adapter, int kind, int[] words);
    static native int removeController(int adapter);

    static native int addJob(int adapter, int id, int code, int object, int total);
    static native int runJob(int adapter, int id, int perSecond, int reportEveryMs);
    // {done, status} of the job, or null.
    static native int[] job(int adapter, int id);
    static native int advance(long milliseconds);
    // The library's wall clock shows these seconds since 1970 from now on, and stands there.
    static native int holdWallClock(long seconds);

    // UFI part files <root>/<base>01.ufi ... for the controller, their images filled from seed.
    static native int writeFirmwareFiles(int adapter, String base, int seed, long mainSize);
    // The controller's flash holds the images of seed.
    static native int fillFlash(int adapter, int seed, long mainSize);
    // {1 when the flash holds the images of seed, 0 when not (or a code), flash transfers
    // completed}.
    static native long[] flashHolds(int adapter, int seed, long mainSize);

    // The driver requests received, one a line ("0 SendFib 704").
    static native String requests();
    static native void resetRequests();
    // Connections opened and closed per adapter since the scenario came, "opened/closed" each,
    // separated by blanks.
    static native String connections(int count);
    static native int openDescriptors();

    // The library's string-command entry: {code, result text, error text}.
    static native String[] execute(String command, String params);
}
