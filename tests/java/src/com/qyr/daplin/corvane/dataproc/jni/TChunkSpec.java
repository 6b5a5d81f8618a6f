package com.qyr.daplin.corvane.dataproc.jni;

import com.qyr.daplin.corvane.dataproc.util.DeviceID;

/** A range of sectors on one disk, given to a logical drive. */
public class TChunkSpec {
    public long startSector;
    public long numSector;
    public int type;
    public int group;
    protected DeviceID deviceID;

    public TChunkSpec(DeviceID deviceID, long startSector, long numSector, int type, int group) {
        this.deviceID = deviceID;
        this.startSector = startSector;
        this.numSector = numSector;
        this.type = type;
        this.group = group;
    }

    public DeviceID getDeviceID() {
        return deviceID;
    }
}
