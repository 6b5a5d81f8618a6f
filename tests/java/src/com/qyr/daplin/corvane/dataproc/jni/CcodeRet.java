package com.qyr.daplin.corvane.dataproc.jni;

/** The result of every native: the library's return code and the controller's details. */
public class CcodeRet {
    public int iReturnCode;
    public int iAPIReturnCode;
    public int iIOCTLReturnCode;
    public int iRetryNumber;
    public int iunSignedReturnValue;
    public int iSignedReturnValue;

    public CcodeRet() {}

    @Override
    public String toString() {
        return "CcodeRet(" + iReturnCode + ", " + iAPIReturnCode + ", " + iIOCTLReturnCode + ", " + iRetryNumber
                + ", " + iunSignedReturnValue + ", " + iSignedReturnValue + ")";
    }
}
