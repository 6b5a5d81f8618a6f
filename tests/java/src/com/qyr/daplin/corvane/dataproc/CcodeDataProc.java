package com.qyr.daplin.corvane.dataproc;

import com.qyr.daplin.corvane.dataproc.jni.CcodeRet;
import com.qyr.daplin.corvane.dataproc.jni.TAddr;
import com.qyr.daplin.corvane.dataproc.jni.TAddrCollection;
import com.qyr.daplin.corvane.dataproc.jni.TChunkSpec;
import com.qyr.daplin.corvane.dataproc.jni.TInteger;
import com.qyr.daplin.corvane.dataproc.jni.TProgress;

/**
 * The management application's door to the storage library. The natives live in libquenvex.so;
 * the property quenvex.library names another library to load them from.
 */
public class CcodeDataProc {
    static {
        System.loadLibrary(System.getProperty("quenvex.library", "quenvex"));
    }

    public String xmlConfigBuffer;
    public String eventsBuffer;
    public String xmlLogBuffer;

    public native CcodeRet constructDLL();
    public native int destructDLL();
    public native int checkVersions();
    public native int getDeviceDriverVersion();
    public native int resetAdapterRaidConfig();
    public native CcodeRet setAttendanceMode(TAddr addr);

    public native CcodeRet getSystemConfig();
    public native CcodeRet getEvents(TAddr addr);
    public native CcodeRet getControllerLog(TAddr addr, int type);
    public native CcodeRet getControllerCount(TInteger count);
    public native CcodeRet getProgress(TAddr addr, TProgress progress);

    public native CcodeRet createLogicalDrive(TAddr addr, String xml);
    public native CcodeRet modifyLogicalDrive(TAddr addr, int raidLevel, int stripeSize, String name,
            TChunkSpec[] chunks, int readCache, int writeCache, int initMethod, int taskPriority);
    public native CcodeRet deleteLogicalDrive(TAddr addr);
    public native CcodeRet changeLogicalDriveName(TAddr addr, String name);
    public native CcodeRet setStripeSize(TAddr addr, int size);
    public native CcodeRet setLogicalDriveCache(TAddr addr, int read, int write);
    public native CcodeRet setHardDriveWriteCacheEnable(TAddr addr, boolean enable);
    public native CcodeRet verify(TAddr addr, int fix);
    public native CcodeRet initializeLogicalDrive(TAddr addr);

    public native CcodeRet initializeHardDrive(TAddr addr);
    public native CcodeRet scanForDrives(TAddr addr, boolean async);
    public native CcodeRet setDataScrubbing(TAddr addr, boolean enable);
    public native CcodeRet setPhysicalDeviceState(TAddr addr, int state);
    public native CcodeRet identifyPhysicalDrive(TAddr addr, short option);
    public native CcodeRet recalibrateBattery(TAddr addr);
    public native CcodeRet setAlarmState(TAddr addr, int state);
    public native CcodeRet startHardDriveTask(TAddr addr, int task);
    public native CcodeRet abortTask(TAddr addr, int taskID);
    public native CcodeRet setTaskPriority(TAddr addr, int taskID, int priority);

    public native CcodeRet setGlobalHotSpare(TAddr addr);
    public native CcodeRet createAssignedHotSpare(TAddr first, TAddr second);
    public native CcodeRet deleteSpare(TAddr addr);

    public native CcodeRet createDiskSet(TAddr addr, TAddrCollection members, String label);
    public native CcodeRet addDrivesToDiskSet(TAddr addr, TAddrCollection drives);
    public native CcodeRet removeDrivesFromDiskSet(TAddr addr, TAddrCollection drives);
    public native CcodeRet deleteDiskSet(TAddr addr);
    public native CcodeRet setDiskSetName(TAddr addr, String name);
    public native CcodeRet setDiskSetSpareEnabled(TAddr addr, boolean enable);
    public native CcodeRet setDiskSetOwnership(TAddr addr, int state);
}
