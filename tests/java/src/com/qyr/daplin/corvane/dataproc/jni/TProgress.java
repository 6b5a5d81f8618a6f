package com.qyr.daplin.corvane.dataproc.jni;

/** The progress of one task. */
public class TProgress {
    public int type;
    public int status;
    public int adapter;
    public int logicalDrive;
    public int channel;
    public int device;
    public int percent;
    public int taskID;
    public int taskPriority;

    public int[] fields() {
        return new int[] {type, status, adapter, logicalDrive, channel, device, percent, taskID, taskPriority};
    }

    public void fill(int value) {
        type = status = adapter = logicalDrive = channel = device = percent = taskID = taskPriority = value;
    }
}
