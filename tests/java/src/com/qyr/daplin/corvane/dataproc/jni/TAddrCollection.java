package com.qyr.daplin.corvane.dataproc.jni;

import java.util.ArrayList;
import java.util.List;

/** A list of addresses, such as the members of a disk set. */
public class TAddrCollection {
    protected final List<TAddr> addrs = new ArrayList<>();

    public TAddrCollection add(TAddr addr) {
        addrs.add(addr);
        return this;
    }

    public long getAddrCount() {
        return addrs.size();
    }

    public TAddr getAddr(int index) {
        return addrs.get(index);
    }
}
