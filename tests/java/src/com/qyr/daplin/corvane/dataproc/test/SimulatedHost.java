package com.qyr.daplin.corvane.dataproc.test;

/** Natives of the test library with the simulated controller (libquenvex_jnisim.so). */
final class SimulatedHost {
    private SimulatedHost() {}

    // Controllers 0 to count-1 behind the driver seam; false when none could be installed.
    static native boolean install(int count);
    static native void uninstall();
    // Connections opened and closed per adapter, "opened/closed" each, separated by blanks.
    static native String connections(int count);
}
