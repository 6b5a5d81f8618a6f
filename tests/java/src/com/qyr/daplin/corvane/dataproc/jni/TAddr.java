package com.qyr.daplin.corvane.dataproc.jni;

/** The address of a node; 255 in a field means no id. */
public class TAddr {
    public static final int NONE = 255;

    public int adapter = NONE;
    public int array = NONE;
    public int logicalDrive = NONE;
    public int channel = NONE;
    public int device = NONE;

    public TAddr() {}

    public TAddr(int adapter, int array, int logicalDrive, int channel, int device) {
        this.adapter = adapter;
        this.array = array;
        this.logicalDrive = logicalDrive;
        this.channel = channel;
        this.device = device;
    }
}
