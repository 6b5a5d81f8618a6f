package com.qyr.daplin.corvane.dataproc.util;

/** The ids of one disk. */
public class DeviceID {
    public int adapterID;
    public int channelID;
    public int deviceID;

    public DeviceID(int adapterID, int channelID, int deviceID) {
        this.adapterID = adapterID;
        this.channelID = channelID;
        this.deviceID = deviceID;
    }
}
