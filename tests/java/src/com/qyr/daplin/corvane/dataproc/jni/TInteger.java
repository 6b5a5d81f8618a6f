package com.qyr.daplin.corvane.dataproc.jni;

/** An integer result set by a native. */
public class TInteger {
    public int value;

    public TInteger(int value) {
        this.value = value;
    }
}
