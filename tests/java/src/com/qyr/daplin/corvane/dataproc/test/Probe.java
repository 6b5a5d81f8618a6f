package com.qyr.daplin.corvane.dataproc.test;

import com.qyr.daplin.corvane.dataproc.jni.CcodeRet;

/** Natives of the test library (libquenvex_jnitest.so), which the recorder run loads. */
final class Probe {
    private Probe() {}

    // The library object behind the CcodeDataProc natives.
    static native void installRecorder();
    static native void installTree(int adapters);
    static native void setTreeAdapters(int adapters);
    static native String takeTreeCall();
    static native void removeLibrary();
    static native boolean hasLibrary();
    static native String takeCall();
    static native void answerNext(int[] words);
    static native void setTasks(int[] flatTasks);
    static native void setEvents(String text);
    static native void setLog(byte[] piece, int repeat, boolean terminated);
    static native String errorText();

    // The converters, given any object.
    static native int[] readAddr(Object address);
    static native int[] readCollection(Object collection);
    static native String readChunks(Object[] chunks, int adapter);
    static native String copyString(String text, int length);
    static native boolean writeAddr(int[] ids, Object target);
    static native boolean fillProgress(int[] address, int[] flatTasks, Object progress);
    static native CcodeRet makeRet(int[] words);
    static native boolean fillRet(int code, Object target);
    static native boolean setString(Object target, String field, String value);
    static native boolean setInteger(Object target, int value);
}
