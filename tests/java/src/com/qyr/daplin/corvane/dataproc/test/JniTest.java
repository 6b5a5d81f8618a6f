package com.qyr.daplin.corvane.dataproc.test;

import com.qyr.daplin.corvane.dataproc.CcodeDataProc;
import com.qyr.daplin.corvane.dataproc.jni.CcodeRet;
import com.qyr.daplin.corvane.dataproc.jni.TAddr;
import com.qyr.daplin.corvane.dataproc.jni.TAddrCollection;
import com.qyr.daplin.corvane.dataproc.jni.TChunkSpec;
import com.qyr.daplin.corvane.dataproc.jni.TInteger;
import com.qyr.daplin.corvane.dataproc.jni.TProgress;
import com.qyr.daplin.corvane.dataproc.util.DeviceID;
import java.io.StringReader;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.function.Supplier;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.xpath.XPath;
import javax.xml.xpath.XPathFactory;
import org.w3c.dom.Document;
import org.xml.sax.InputSource;

/**
 * The natives as the management application calls them.
 *
 * <p>"library": against libquenvex.so itself, whose library object has no configuration yet.
 * "recorder": against the test library, whose library object records the typed operation each
 * native calls; there the converters are also driven directly with unusual objects.
 * "simulated": against the test library with the simulated controller: a configuration request
 * answered by two simulated controllers, and one by the sixteen of the largest host.
 *
 * <p>A Java exception left pending by a native is thrown on its return and fails the case.
 */
public final class JniTest {
    private static int passed;
    private static int failed;

    private static final int NONE = TAddr.NONE;
    private static final int UNSET = 0x7FFFFFFF;
    private static final int BAD_PARAM = -2;
    private static final int NO_LIBRARY = -11;
    private static final int NO_NODE = -12;
    private static final int LOG_SIZE = 0x200200;

    private static final CcodeDataProc proc = new CcodeDataProc();

    private JniTest() {}

    interface Case {
        void run() throws Exception;
    }

    private static void test(String name, Case body) {
        try {
            body.run();
        } catch (Throwable t) {
            fail(name, "threw " + t);
        }
    }

    private static void fail(String name, String detail) {
        failed++;
        System.out.println("FAIL " + name + ": " + detail);
    }

    private static void check(String name, boolean ok, String detail) {
        if (ok) {
            passed++;
        } else {
            fail(name, detail);
        }
    }

    private static void eq(String name, Object expected, Object actual) {
        boolean ok = expected == null ? actual == null
                : expected instanceof int[] && actual instanceof int[] ? Arrays.equals((int[]) expected, (int[]) actual)
                : expected.equals(actual);
        check(name, ok, "expected <" + show(expected) + "> got <" + show(actual) + ">");
    }

    private static String show(Object value) {
        if (value instanceof int[]) {
            return Arrays.toString((int[]) value);
        }
        String text = String.valueOf(value);
        return text.length() > 300 ? text.substring(0, 300) + "... (" + text.length() + " chars)" : text;
    }

    private static void code(String name, int expected, CcodeRet result) {
        eq(name, expected, result == null ? null : result.iReturnCode);
    }

    private static TAddr addr(int adapter, int array, int logicalDrive, int channel, int device) {
        return new TAddr(adapter, array, logicalDrive, channel, device);
    }

    private static String repeat(char c, int count) {
        char[] chars = new char[count];
        Arrays.fill(chars, c);
        return new String(chars);
    }

    private static TChunkSpec chunk(int adapter, int channel, int device, long start, long count) {
        return new TChunkSpec(new DeviceID(adapter, channel, device), start, count, 1, 0);
    }

    private static CcodeRet modify(TAddr address, String name, TChunkSpec[] chunks) {
        return proc.modifyLogicalDrive(address, 5, 3, name, chunks, 1, 2, 0, 3);
    }

    /** A collection whose getAddr fails the way a buggy one would. */
    static final class ThrowingCollection extends TAddrCollection {
        @Override
        public TAddr getAddr(int index) {
            throw new IllegalStateException("no address " + index);
        }
    }

    /** A collection that claims more addresses than it has. */
    static final class CountingCollection extends TAddrCollection {
        private final long count;

        CountingCollection(long count) {
            this.count = count;
        }

        @Override
        public long getAddrCount() {
            return count;
        }
    }

    /** A DeviceID that is not there. */
    static final class DetachedChunk extends TChunkSpec {
        DetachedChunk() {
            super(null, 0, 100, 1, 0);
        }
    }

    // Objects of the wrong shape for the converters.
    static final class LongAddr {
        public long adapter;
        public int array;
        public int logicalDrive;
        public int channel;
        public int device;
    }

    static final class IntCountCollection {
        public int getAddrCount() {
            return 0;
        }
    }

    static final class HalfProgress {
        public int type;
        public int status;
    }

    static final class OutAddr {
        public int ulAdapter;
        public int ulArray;
        public int ulLogicalDrive;
        public int ulPhysChan;
        public int ulPhysId;
    }

    static final class Text {
        public String text;
        public int number;
    }

    // Every native of the common frame, with arguments that would not convert: before
    // constructDLL they must answer -11 without looking at them.
    private static final String[] CHECKED_NAMES = {
        "setAttendanceMode", "getSystemConfig", "getEvents", "getControllerLog", "getControllerCount",
        "getProgress", "createLogicalDrive", "modifyLogicalDrive", "deleteLogicalDrive", "changeLogicalDriveName",
        "setStripeSize", "setLogicalDriveCache", "setHardDriveWriteCacheEnable", "verify", "initializeLogicalDrive",
        "initializeHardDrive", "scanForDrives", "setDataScrubbing", "setPhysicalDeviceState",
        "identifyPhysicalDrive", "recalibrateBattery", "setAlarmState", "startHardDriveTask", "abortTask",
        "setTaskPriority", "setGlobalHotSpare", "createAssignedHotSpare", "deleteSpare", "createDiskSet",
        "addDrivesToDiskSet", "removeDrivesFromDiskSet", "deleteDiskSet", "setDiskSetName",
        "setDiskSetSpareEnabled", "setDiskSetOwnership",
    };

    private static final List<Supplier<CcodeRet>> CHECKED = List.<Supplier<CcodeRet>>of(
        () -> proc.setAttendanceMode(null),
        () -> proc.getSystemConfig(),
        () -> proc.getEvents(null),
        () -> proc.getControllerLog(null, 7),
        () -> proc.getControllerCount(null),
        () -> proc.getProgress(null, null),
        () -> proc.createLogicalDrive(null, null),
        () -> proc.modifyLogicalDrive(null, 0, 0, null, null, 0, 0, 0, 0),
        () -> proc.deleteLogicalDrive(null),
        () -> proc.changeLogicalDriveName(null, null),
        () -> proc.setStripeSize(null, 0),
        () -> proc.setLogicalDriveCache(null, 0, 0),
        () -> proc.setHardDriveWriteCacheEnable(null, true),
        () -> proc.verify(null, 1),
        () -> proc.initializeLogicalDrive(null),
        () -> proc.initializeHardDrive(null),
        () -> proc.scanForDrives(null, true),
        () -> proc.setDataScrubbing(null, true),
        () -> proc.setPhysicalDeviceState(null, 1),
        () -> proc.identifyPhysicalDrive(null, (short) 1),
        () -> proc.recalibrateBattery(null),
        () -> proc.setAlarmState(null, 1),
        () -> proc.startHardDriveTask(null, 1),
        () -> proc.abortTask(null, 1),
        () -> proc.setTaskPriority(null, 1, 1),
        () -> proc.setGlobalHotSpare(null),
        () -> proc.createAssignedHotSpare(null, null),
        () -> proc.deleteSpare(null),
        () -> proc.createDiskSet(null, null, null),
        () -> proc.addDrivesToDiskSet(null, null),
        () -> proc.removeDrivesFromDiskSet(null, null),
        () -> proc.deleteDiskSet(null),
        () -> proc.setDiskSetName(null, null),
        () -> proc.setDiskSetSpareEnabled(null, true),
        () -> proc.setDiskSetOwnership(null, 1));

    private static void noLibraryYet() {
        check("every checked native is listed", CHECKED.size() == 35 && CHECKED_NAMES.length == 35,
                CHECKED.size() + " natives");
        for (int i = 0; i < CHECKED.size(); i++) {
            final Supplier<CcodeRet> call = CHECKED.get(i);
            final String name = "no library: " + CHECKED_NAMES[i];
            test(name, () -> code(name, NO_LIBRARY, call.get()));
        }
        test("unchecked natives", () -> {
            eq("checkVersions", 404, proc.checkVersions());
            eq("getDeviceDriverVersion", -1, proc.getDeviceDriverVersion());
            eq("resetAdapterRaidConfig", -1, proc.resetAdapterRaidConfig());
            eq("destructDLL without a library object", 0, proc.destructDLL());
        });
    }

    // Java arguments that must be refused with -2 (and no exception), whatever the library
    // object would have answered.
    private static void refusedArguments(TAddr at) {
        TChunkSpec good = chunk(at.adapter, 1, 2, 5, 100);
        Object[][] cases = {
            {"null address", proc.deleteLogicalDrive(null)},
            {"null first address", proc.createAssignedHotSpare(null, at)},
            {"null second address", proc.createAssignedHotSpare(at, null)},
            {"null collection", proc.createDiskSet(at, null, "set")},
            {"null address in a collection", proc.addDrivesToDiskSet(at, new TAddrCollection().add(at).add(null))},
            {"collection whose getAddr throws", proc.removeDrivesFromDiskSet(at, new ThrowingCollection().add(at))},
            {"collection counting past its end", proc.createDiskSet(at, new CountingCollection(2).add(at), "set")},
            {"null chunk array", modify(at, "Data", null)},
            {"null chunk", modify(at, "Data", new TChunkSpec[] {good, null})},
            {"chunk without a DeviceID", modify(at, "Data", new TChunkSpec[] {new DetachedChunk()})},
            {"chunk start beyond 32 bits", modify(at, "Data", new TChunkSpec[] {chunk(at.adapter, 1, 2, 0x100000005L, 100)})},
            {"chunk length beyond 32 bits", modify(at, "Data", new TChunkSpec[] {chunk(at.adapter, 1, 2, 0, 0x100000000L)})},
            {"negative chunk start", modify(at, "Data", new TChunkSpec[] {chunk(at.adapter, 1, 2, -1, 100)})},
            {"chunk on another adapter", modify(at, "Data", new TChunkSpec[] {good, chunk(at.adapter + 1, 1, 2, 0, 10)})},
            {"XML text of 4096 bytes", proc.createLogicalDrive(at, repeat('x', 4096))},
            {"XML text of 10000 bytes", proc.createLogicalDrive(at, "<param name=\"x\"/>" + repeat(' ', 10000))},
            {"null progress", proc.getProgress(at, null)},
            {"null integer holder", proc.getControllerCount(null)},
        };
        for (Object[] c : cases) {
            code("refused: " + c[0], BAD_PARAM, (CcodeRet) c[1]);
        }
    }

    // ---- against libquenvex.so ----

    private static void library() {
        noLibraryYet();

        test("constructDLL", () -> {
            code("first constructDLL", 0, proc.constructDLL());
            code("second constructDLL", 0, proc.constructDLL());
        });

        test("configuration request", () -> {
            proc.xmlConfigBuffer = "stale";
            CcodeRet r = proc.getSystemConfig();
            System.out.println("getSystemConfig answered " + r);
            if (r.iReturnCode == 0) {
                check("configuration document", proc.xmlConfigBuffer.startsWith("<Quenvex"), proc.xmlConfigBuffer);
            } else {
                eq("failed configuration request leaves an empty text", "", proc.xmlConfigBuffer);
            }
            TInteger count = new TInteger(77);
            r = proc.getControllerCount(count);
            check("controller count set", count.value != 77 && (r.iReturnCode == 0 || count.value == 0),
                    r + " count " + count.value);
        });

        // No adapter 99 exists, with or without a configuration.
        final TAddr absent = addr(99, NONE, 1, NONE, NONE);
        final TAddr absentDrive = addr(99, NONE, NONE, 1, 2);
        test("typed operation without a node", () -> {
            CcodeRet r = proc.deleteLogicalDrive(absent);
            code("deleteLogicalDrive", NO_NODE, r);
            eq("other words", "0 0 0 0 0", r.iAPIReturnCode + " " + r.iIOCTLReturnCode + " " + r.iRetryNumber + " "
                    + r.iunSignedReturnValue + " " + r.iSignedReturnValue);
            code("setAttendanceMode answers -1", -1, proc.setAttendanceMode(absent));
        });

        test("collections and chunks read", () -> {
            TAddrCollection members = new TAddrCollection().add(absentDrive).add(addr(99, NONE, NONE, 1, 3));
            code("createDiskSet", NO_NODE, proc.createDiskSet(absent, members, "set"));
            code("empty collection", NO_NODE, proc.addDrivesToDiskSet(absent, new TAddrCollection()));
            code("negative count", NO_NODE, proc.addDrivesToDiskSet(absent, new CountingCollection(-3)));
            TChunkSpec[] chunks = {chunk(99, 1, 2, 0, 1000), chunk(99, 1, 3, 0xFFFFFFFFL, 0xFFFFFFFFL)};
            code("modifyLogicalDrive", NO_NODE, modify(absent, "Data", chunks));
            code("modifyLogicalDrive without a name", NO_NODE, modify(absent, null, new TChunkSpec[0]));
            code("XML text of 4095 bytes", NO_NODE, proc.createLogicalDrive(absent, repeat(' ', 4095)));
            code("null XML text", NO_NODE, proc.createLogicalDrive(absent, null));
        });

        test("text results", () -> {
            proc.eventsBuffer = "stale";
            code("getEvents", NO_NODE, proc.getEvents(absent));
            eq("eventsBuffer", "", proc.eventsBuffer);
            proc.xmlLogBuffer = "stale";
            code("getControllerLog", NO_NODE, proc.getControllerLog(absent, 7));
            eq("xmlLogBuffer", "", proc.xmlLogBuffer);
            TProgress progress = new TProgress();
            progress.fill(42);
            code("getProgress", NO_NODE, proc.getProgress(absentDrive, progress));
            eq("progress untouched", new int[] {42, 42, 42, 42, 42, 42, 42, 42, 42}, progress.fields());
        });

        test("refused arguments", () -> refusedArguments(absent));

        test("destructDLL", () -> {
            eq("destructDLL", 0, proc.destructDLL());
            code("after destructDLL", NO_LIBRARY, proc.deleteLogicalDrive(absent));
            code("constructDLL again", 0, proc.constructDLL());
            code("the new object answers", NO_NODE, proc.deleteLogicalDrive(absent));
            eq("destructDLL again", 0, proc.destructDLL());
        });
    }

    // ---- against the test library's recording library object ----

    private static final TAddr DRIVE = addr(0, NONE, 3, NONE, NONE);
    private static final String DRIVE_TEXT = "0.n.3.n.n.u";
    private static final TAddr DISK = addr(0, UNSET, UNSET, 1, 3);
    private static final String DISK_TEXT = "0.u.u.1.3.u";
    private static final TAddr ADAPTER = addr(0, UNSET, UNSET, UNSET, UNSET);
    private static final String ADAPTER_TEXT = "0.u.u.u.u.u";

    private static void calls(String name, CcodeRet result, String expectedCall) {
        code(name + " result", 0, result);
        eq(name, expectedCall, Probe.takeCall());
    }

    private static void recorder() {
        noLibraryYet();
        check("no library object", !Probe.hasLibrary(), "a library object exists");
        Probe.installRecorder();

        test("arguments reach the library object", () -> {
            String name150 = repeat('n', 150);
            calls("address ids", proc.deleteLogicalDrive(DRIVE), "deleteLogicalDrive " + DRIVE_TEXT);
            calls("write cache on", proc.setHardDriveWriteCacheEnable(DRIVE, true), "setLogicalDriveCache " + DRIVE_TEXT + " 4 3");
            calls("write cache off", proc.setHardDriveWriteCacheEnable(DRIVE, false), "setLogicalDriveCache " + DRIVE_TEXT + " 4 1");
            calls("cache", proc.setLogicalDriveCache(DRIVE, 2, 1), "setLogicalDriveCache " + DRIVE_TEXT + " 2 1");
            calls("verify fixing", proc.verify(DRIVE, 5), "synchronizeLogicalDrive " + DRIVE_TEXT + " 1");
            calls("verify only", proc.verify(DRIVE, 0), "synchronizeLogicalDrive " + DRIVE_TEXT + " 0");
            calls("initialize", proc.initializeLogicalDrive(DRIVE), "initializeLogicalDrive " + DRIVE_TEXT + " 0 0 0 0 0");
            calls("stripe size", proc.setStripeSize(DRIVE, 5), "setStripeSize " + DRIVE_TEXT + " 5");
            calls("drive name cut to 99 bytes", proc.changeLogicalDriveName(DRIVE, name150), "setLogicalDriveName " + DRIVE_TEXT + " " + repeat('n', 99));
            calls("null drive name", proc.changeLogicalDriveName(DRIVE, null), "setLogicalDriveName " + DRIVE_TEXT + " ");
            calls("asynchronous scan", proc.scanForDrives(ADAPTER, true), "asyncRescan " + ADAPTER_TEXT);
            calls("synchronous scan", proc.scanForDrives(ADAPTER, false), "syncRescan " + ADAPTER_TEXT);
            calls("scrubbing", proc.setDataScrubbing(ADAPTER, true), "setControllerDataScrubbing " + ADAPTER_TEXT + " 1");
            calls("alarm", proc.setAlarmState(ADAPTER, 2), "setAlarmState " + ADAPTER_TEXT + " 2");
            calls("battery", proc.recalibrateBattery(ADAPTER), "startBatteryCalibration " + ADAPTER_TEXT);
            calls("abort task id unsigned", proc.abortTask(ADAPTER, -1), "abortTask " + ADAPTER_TEXT + " 4294967295");
            calls("task priority", proc.setTaskPriority(ADAPTER, 7, 1), "setTaskPriority " + ADAPTER_TEXT + " 7 1");
            calls("device state 0", proc.setPhysicalDeviceState(DISK, 0), "downHardDrive " + DISK_TEXT + " 0");
            calls("device state 2", proc.setPhysicalDeviceState(DISK, 2), "downHardDrive " + DISK_TEXT + " 1");
            calls("device state -1", proc.setPhysicalDeviceState(DISK, -1), "downHardDrive " + DISK_TEXT + " 1");
            calls("identify sign-extended", proc.identifyPhysicalDrive(DISK, (short) -2), "identifyDevice " + DISK_TEXT + " -2");
            calls("hard drive task", proc.startHardDriveTask(DISK, 3), "startHardDriveTask " + DISK_TEXT + " 3");
            calls("initialize hard drive", proc.initializeHardDrive(DISK), "initializeHardDrive " + DISK_TEXT);
            calls("global spare", proc.setGlobalHotSpare(DISK), "createGlobalSpare " + DISK_TEXT);
            calls("assigned spare", proc.createAssignedHotSpare(DISK, DRIVE), "createDedicatedSpare " + DISK_TEXT + " [" + DRIVE_TEXT + "]");
            calls("delete spare", proc.deleteSpare(DISK), "deleteSpare " + DISK_TEXT);
            calls("disk set", proc.createDiskSet(ADAPTER, new TAddrCollection().add(DISK).add(addr(0, UNSET, UNSET, 1, 4)), "set1"), "createDiskSet " + ADAPTER_TEXT + " [" + DISK_TEXT + " 0.u.u.1.4.u] set1");
            calls("disk set label cut", proc.createDiskSet(ADAPTER, new TAddrCollection(), name150), "createDiskSet " + ADAPTER_TEXT + " [] " + repeat('n', 99));
            calls("add drives", proc.addDrivesToDiskSet(ADAPTER, new TAddrCollection().add(DISK)), "addDrivesToDiskSet " + ADAPTER_TEXT + " [" + DISK_TEXT + "]");
            calls("remove drives", proc.removeDrivesFromDiskSet(ADAPTER, new CountingCollection(0).add(DISK)), "removeDrivesFromDiskSet " + ADAPTER_TEXT + " []");
            calls("delete disk set", proc.deleteDiskSet(DRIVE), "deleteDiskSet " + DRIVE_TEXT);
            calls("disk set name", proc.setDiskSetName(DRIVE, "Set \u00e9"), "setDiskSetName " + DRIVE_TEXT + " Set \u00e9");
            calls("disk set spare", proc.setDiskSetSpareEnabled(DRIVE, false), "setDiskSetSpareEnabled " + DRIVE_TEXT + " 0");
            calls("disk set ownership", proc.setDiskSetOwnership(DRIVE, 1), "setDiskSetOwnership " + DRIVE_TEXT + " 1");
            calls("modify", modify(DRIVE, "Data", new TChunkSpec[] {chunk(0, 1, 2, 5, 100), chunk(0, 1, 3, 0xFFFFFFFFL, 0xFFFFFFFFL)}), "modifyLogicalDrive " + DRIVE_TEXT + " level=5 stripe=3 name=Data read=1 write=2 init=0 priority=3" + " chunks=[u:1.2@5+100/g0/t1 u:1.3@4294967295+4294967295/g0/t1]");
            calls("modify without a name", modify(DRIVE, null, new TChunkSpec[0]), "modifyLogicalDrive " + DRIVE_TEXT + " level=5 stripe=3 name=Device read=1 write=2 init=0 priority=3 chunks=[]");
            calls("modify with an empty name", modify(DRIVE, "", new TChunkSpec[0]), "modifyLogicalDrive " + DRIVE_TEXT + " level=5 stripe=3 name= read=1 write=2 init=0 priority=3 chunks=[]");
        });

        recorderMore();
    }

    private static void recorderMore() {
        test("result words", () -> {
            Probe.answerNext(new int[] {-5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
            CcodeRet r = proc.deleteSpare(DISK);
            eq("words 0 to 5 reach Java", "CcodeRet(-5, 7, 8, 9, 10, 11)", r.toString());
            Probe.answerNext(new int[] {0});
            Probe.takeCall();
            code("setAttendanceMode calls nothing", -1, proc.setAttendanceMode(DISK));
            eq("no call", "", Probe.takeCall());
        });

        test("refused arguments reach nothing", () -> {
            refusedArguments(DRIVE);
            eq("no operation called", "", Probe.takeCall());
            code("chunk beyond 32 bits", BAD_PARAM, modify(DRIVE, "Data", new TChunkSpec[] {chunk(0, 1, 2, 0x100000005L, 100)}));
            check("badParam written", Probe.errorText().contains("<badParam"), Probe.errorText());
            code("chunk on another adapter", BAD_PARAM, modify(DRIVE, "Data", new TChunkSpec[] {chunk(1, 1, 2, 0, 100)}));
            check("badParam written", Probe.errorText().contains("<badParam"), Probe.errorText());
            eq("still no operation called", "", Probe.takeCall());
            // The XML form is no typed operation: it takes the library object's own road,
            // which finds no configuration here.
            code("XML text of 4095 bytes reaches the library", NO_NODE, proc.createLogicalDrive(DRIVE, repeat(' ', 4095)));
        });

        test("progress", () -> {
            // Tasks: six ids, type, state, taskID, percent (taskPriority is 3).
            Probe.setTasks(new int[] {
                0, UNSET, UNSET, 1, 2, UNSET, 20, 1, 10, 50,
                0, UNSET, UNSET, 1, 3, UNSET, 21, 2, 11, 60,
                0, -1, 3, -1, -1, UNSET, 30, 3, 12, 70,
                0, -1, 3, -1, -1, UNSET, 31, 4, 13, 80,
            });
            TProgress progress = new TProgress();
            code("getProgress of a drive", 0, proc.getProgress(DISK, progress));
            eq("the drive's own task", new int[] {21, 2, 0, UNSET, 1, 3, 60, 11, 3}, progress.fields());
            eq("getTasks called", "getTasks " + DISK_TEXT, Probe.takeCall());
            progress = new TProgress();
            code("getProgress of a logical drive", 0, proc.getProgress(DRIVE, progress));
            eq("the first task of the logical drive", new int[] {30, 3, 0, 3, -1, -1, 70, 12, 3}, progress.fields());
            progress.fill(42);
            Probe.answerNext(new int[] {-3});
            code("no task: the getTasks result", -3, proc.getProgress(addr(0, UNSET, UNSET, 1, 4), progress));
            eq("progress untouched", new int[] {42, 42, 42, 42, 42, 42, 42, 42, 42}, progress.fields());
            Probe.setTasks(new int[0]);
            Probe.answerNext(new int[] {0});
            code("empty task list", 0, proc.getProgress(DRIVE, progress));
            eq("progress untouched", new int[] {42, 42, 42, 42, 42, 42, 42, 42, 42}, progress.fields());
        });

        test("text results", () -> {
            Probe.setEvents("<events count=\"1\"/>");
            code("getEvents", 0, proc.getEvents(ADAPTER));
            eq("eventsBuffer", "<events count=\"1\"/>", proc.eventsBuffer);
            eq("getEvents call", "getEvents " + ADAPTER_TEXT + " 0", Probe.takeCall());
            proc.xmlConfigBuffer = "stale";
            CcodeRet r = proc.getSystemConfig();
            check("no configuration command", r.iReturnCode != 0, r.toString());
            eq("no text of an earlier request", "", proc.xmlConfigBuffer);
            TInteger count = new TInteger(77);
            proc.getControllerCount(count);
            eq("controller count", 0, count.value);

            Probe.setLog("log <line>\n".getBytes(StandardCharsets.US_ASCII), 2, true);
            code("getControllerLog", 0, proc.getControllerLog(ADAPTER, 7));
            eq("xmlLogBuffer", "log <line>\nlog <line>\n", proc.xmlLogBuffer);
            eq("log buffer", "getControllerLog " + ADAPTER_TEXT + " 7 " + LOG_SIZE + " first=0", Probe.takeCall());
            Probe.setLog(new byte[] {'a', (byte) 0xE9, 'b', (byte) 0x80, (byte) 0xFF}, 1, true);
            proc.getControllerLog(ADAPTER, 7);
            eq("bytes beyond 7 bits replaced", "a b  ", proc.xmlLogBuffer);
            Probe.setLog(new byte[0], 0, false);
            proc.xmlLogBuffer = "stale";
            proc.getControllerLog(ADAPTER, 7);
            eq("nothing written", "", proc.xmlLogBuffer);
            Probe.setLog(new byte[] {'x', 'y', (byte) 0xC3}, LOG_SIZE / 3 + 1, false);
            proc.getControllerLog(ADAPTER, 7);
            check("a full unterminated buffer stays inside it",
                    proc.xmlLogBuffer.length() == LOG_SIZE && proc.xmlLogBuffer.startsWith("xy xy ")
                            && proc.xmlLogBuffer.chars().allMatch(c -> c < 0x80),
                    "length " + proc.xmlLogBuffer.length());
        });

        test("destructDLL ends the library object", () -> {
            eq("destructDLL", 0, proc.destructDLL());
            check("no library object", !Probe.hasLibrary(), "still there");
            code("after destructDLL", NO_LIBRARY, proc.deleteSpare(DISK));
        });

        tree();
        converters();
    }

    // The library object's own road, over a configuration its "buildConfig" makes.
    private static void tree() {
        Probe.installTree(2);
        final TAddr first = ADAPTER;
        final TAddr second = addr(1, UNSET, UNSET, UNSET, UNSET);
        test("typed operations before the first configuration", () -> {
            code("no configuration yet", NO_NODE, proc.setAlarmState(first, 2));
            eq("no command called", "", Probe.takeTreeCall());
        });
        test("configuration request", () -> {
            code("getSystemConfig", 0, proc.getSystemConfig());
            check("document", proc.xmlConfigBuffer.startsWith("<Quenvex") && proc.xmlConfigBuffer.contains("version=\"1.95-2\""),
                    proc.xmlConfigBuffer);
            eq("two controllers", 2, proc.xmlConfigBuffer.split("<Controller ", -1).length - 1);
            Probe.setTreeAdapters(3);
            code("getSystemConfig again", 0, proc.getSystemConfig());
            eq("the controllers as they are now", 3, proc.xmlConfigBuffer.split("<Controller ", -1).length - 1);
            TInteger count = new TInteger(0);
            code("getControllerCount", 0, proc.getControllerCount(count));
            eq("controller count", 3, count.value);
        });
        test("typed operations on the configuration", () -> {
            code("a node with the command", 0, proc.setAlarmState(second, 2));
            eq("the command of that node", "setAlarmState 1.u.u.u.u.u 2", Probe.takeTreeCall());
            code("255 is no unset id", NO_NODE, proc.setAlarmState(addr(1, NONE, NONE, NONE, NONE), 2));
            code("no such node", NO_NODE, proc.setAlarmState(addr(3, UNSET, UNSET, UNSET, UNSET), 2));
            code("a node without the command", -1, proc.setDiskSetName(first, "name"));
            eq("controller details", "CcodeRet(-5, 7, 0, 0, 8, -9)", proc.deleteLogicalDrive(second).toString());
            TProgress progress = new TProgress();
            code("getProgress", 0, proc.getProgress(first, progress));
            eq("the node's task", new int[] {4, 1, 0, UNSET, UNSET, UNSET, 33, 9, 2}, progress.fields());
        });
        test("destructDLL ends the configuration", () -> {
            eq("destructDLL", 0, proc.destructDLL());
            code("after destructDLL", NO_LIBRARY, proc.setAlarmState(first, 2));
        });
    }

    // The converters driven directly, with objects no typed native parameter would take.
    private static void converters() {
        test("addresses", () -> {
            eq("255 means no id", new int[] {0, -1, 3, -1, -1, UNSET}, Probe.readAddr(addr(0, 255, 3, 255, 255)));
            eq("other values unchanged", new int[] {UNSET, 254, 256, -1, 0, UNSET},
                    Probe.readAddr(addr(UNSET, 254, 256, -1, 0)));
            eq("null address", null, Probe.readAddr(null));
            eq("no address fields", null, Probe.readAddr(new Object()));
            eq("adapter of another type", null, Probe.readAddr(new LongAddr()));
            OutAddr out = new OutAddr();
            check("address written", Probe.writeAddr(new int[] {1, 2, 3, 4, 5, 6}, out), "refused");
            eq("address fields", new int[] {1, 2, 3, 4, 5},
                    new int[] {out.ulAdapter, out.ulArray, out.ulLogicalDrive, out.ulPhysChan, out.ulPhysId});
            check("no such fields", !Probe.writeAddr(new int[] {1, 2, 3, 4, 5, 6}, new TAddr()), "accepted");
        });

        test("address collections", () -> {
            TAddrCollection three = new TAddrCollection().add(addr(0, 255, 1, 255, 255)).add(addr(0, UNSET, UNSET, 1, 2))
                    .add(addr(1, 2, 3, 4, 5));
            eq("in order", new int[] {0, -1, 1, -1, -1, UNSET, 0, UNSET, UNSET, 1, 2, UNSET, 1, 2, 3, 4, 5, UNSET},
                    Probe.readCollection(three));
            eq("empty", new int[0], Probe.readCollection(new TAddrCollection()));
            eq("negative count", new int[0], Probe.readCollection(new CountingCollection(-1).add(addr(0, 0, 0, 0, 0))));
            eq("null collection", null, Probe.readCollection(null));
            eq("null element", null, Probe.readCollection(new TAddrCollection().add(null)));
            eq("getAddr throws", null, Probe.readCollection(new ThrowingCollection().add(addr(0, 0, 0, 0, 0))));
            eq("count beyond the addresses", null, Probe.readCollection(new CountingCollection(5)));
            eq("count beyond a Java int", null, Probe.readCollection(new CountingCollection(1L << 32)));
            eq("no getAddrCount", null, Probe.readCollection(new Object()));
            eq("getAddrCount of another type", null, Probe.readCollection(new IntCountCollection()));
        });

        test("chunk arrays", () -> {
            Object[] two = {chunk(0, 1, 2, 5, 100), new TChunkSpec(new DeviceID(0, 3, 4), 0xFFFFFFFFL, 1, 2, 7)};
            eq("chunks", "2 level=2147483647 stripe=1 name= read=2 write=2 init=0 priority=2"
                    + " chunks=[u:1.2@5+100/g0/t1 u:3.4@4294967295+1/g7/t2]", Probe.readChunks(two, 0));
            check("empty array", Probe.readChunks(new Object[0], 0).startsWith("0 "), Probe.readChunks(new Object[0], 0));
            eq("no-id adapters agree", 1, Integer.parseInt(
                    Probe.readChunks(new Object[] {chunk(255, 1, 2, 0, 1)}, -1).split(" ")[0]));
            String[][] refused = {
                {"start beyond 32 bits", Probe.readChunks(new Object[] {chunk(0, 1, 2, 0x100000005L, 1)}, 0), "<badParam"},
                {"length beyond 32 bits", Probe.readChunks(new Object[] {chunk(0, 1, 2, 0, 0x100000000L)}, 0), "<badParam"},
                {"negative length", Probe.readChunks(new Object[] {chunk(0, 1, 2, 0, -5)}, 0), "<badParam"},
                {"another adapter", Probe.readChunks(new Object[] {chunk(0, 1, 2, 0, 1), chunk(2, 1, 2, 0, 1)}, 0), "<badParam"},
                {"null array", Probe.readChunks(null, 0), ""},
                {"null element", Probe.readChunks(new Object[] {null}, 0), ""},
                {"no DeviceID", Probe.readChunks(new Object[] {new DetachedChunk()}, 0), ""},
                {"not a chunk", Probe.readChunks(new Object[] {"chunk"}, 0), ""},
                {"a DeviceID without its fields", Probe.readChunks(new Object[] {new TChunkSpec(null, 0, 1, 1, 0) {
                    @Override
                    public DeviceID getDeviceID() {
                        throw new UnsupportedOperationException();
                    }
                }}, 0), ""},
            };
            for (String[] c : refused) {
                check("refused: " + c[0], c[1].startsWith("refused -2") && c[1].contains(c[2]), c[1]);
            }
        });

        test("strings", () -> {
            eq("short", "3|abc|guard", Probe.copyString("abc", 100));
            eq("150 characters into 100 bytes", "150|" + repeat('n', 99) + "|guard", Probe.copyString(repeat('n', 150), 100));
            eq("exactly full", "99|" + repeat('n', 99) + "|guard", Probe.copyString(repeat('n', 99), 100));
            eq("null string", "0||guard", Probe.copyString(null, 100));
            eq("one byte", "3||guard", Probe.copyString("abc", 1));
            eq("modified UTF-8", "2|\u00e9|guard", Probe.copyString("\u00e9", 100));
        });

        test("progress objects", () -> {
            int[] tasks = {0, UNSET, 3, UNSET, UNSET, UNSET, 1, 2, 3, 4, 0, UNSET, 3, UNSET, UNSET, UNSET, 5, 6, 7, 8};
            TProgress p = new TProgress();
            check("filled", Probe.fillProgress(new int[] {0, UNSET, 3, UNSET, UNSET, UNSET}, tasks, p), "refused");
            eq("first match wins", new int[] {1, 2, 0, 3, UNSET, UNSET, 4, 3, 3}, p.fields());
            p.fill(9);
            check("another logical drive", Probe.fillProgress(new int[] {0, UNSET, 4, UNSET, UNSET, UNSET}, tasks, p), "refused");
            eq("untouched", new int[] {9, 9, 9, 9, 9, 9, 9, 9, 9}, p.fields());
            check("another adapter", Probe.fillProgress(new int[] {1, UNSET, 3, UNSET, UNSET, UNSET}, tasks, p), "refused");
            eq("untouched", new int[] {9, 9, 9, 9, 9, 9, 9, 9, 9}, p.fields());
            check("null progress", !Probe.fillProgress(new int[6], new int[0], null), "accepted");
            check("progress without its fields", !Probe.fillProgress(new int[] {0, UNSET, 3, UNSET, UNSET, UNSET}, tasks,
                    new HalfProgress()), "accepted");
        });

        test("results and fields", () -> {
            CcodeRet r = Probe.makeRet(new int[] {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113});
            eq("words 0 to 5 only", "CcodeRet(100, 101, 102, 103, 104, 105)", r.toString());
            check("result into an object without its fields", !Probe.fillRet(1, new Text()), "accepted");
            Text t = new Text();
            check("string field", Probe.setString(t, "text", "value"), "refused");
            eq("string set", "value", t.text);
            check("missing string field", !Probe.setString(t, "missing", "value"), "accepted");
            check("string into an int field", !Probe.setString(t, "number", "value"), "accepted");
            check("string into null", !Probe.setString(null, "text", "value"), "accepted");
            TInteger holder = new TInteger(0);
            check("integer", Probe.setInteger(holder, -7), "refused");
            eq("integer set", -7, holder.value);
            check("integer into an object without value", !Probe.setInteger(t, 1), "accepted");
        });
    }

    // ---- against simulated controllers (libquenvex_e2e.so) ----

    private static int occurrences(String text, String part) {
        return text.split(java.util.regex.Pattern.quote(part), -1).length - 1;
    }

    private static void simulated() {
        eq("two simulated controllers", SimulatedHost.OK, SimulatedHost.scenario("two-controllers"));
        test("constructDLL", () -> code("constructDLL", 0, proc.constructDLL()));
        test("configuration request", () -> {
            proc.xmlConfigBuffer = "stale";
            CcodeRet r = proc.getSystemConfig();
            code("getSystemConfig", 0, r);
            eq("no controller API status", 0, r.iAPIReturnCode);
            String xml = proc.xmlConfigBuffer;
            check("the document", xml.startsWith("<Quenvex typeName=\"KorQuenvex\"") && xml.endsWith("</Quenvex>\n"),
                    show(xml));
            eq("two controllers", 2, occurrences(xml, "<Controller typeName=\"KorController\""));
            eq("both reachable", 2, occurrences(xml, "controllerStatus=\"0\""));
            check("their ids and serial numbers", xml.contains("controllerID=\"0\"") && xml.contains("controllerID=\"1\"")
                    && xml.contains("serialNum=\"" + 0x5E7100 + "\"") && xml.contains("serialNum=\"" + 0x5E7101 + "\""),
                    show(xml));
            eq("one read-only open each", "1/0 1/0", SimulatedHost.connections(2));
            TInteger count = new TInteger(0);
            code("getControllerCount", 0, proc.getControllerCount(count));
            eq("controller count", 2, count.value);
            code("getSystemConfig again", 0, proc.getSystemConfig());
            eq("the same document", xml, proc.xmlConfigBuffer);
            eq("nothing opened again", "1/0 1/0", SimulatedHost.connections(2));
        });
        test("the simulator's side while the library holds connections", () -> {
            eq("no other host while connections are open", SimulatedHost.BUSY, SimulatedHost.scenario("empty"));
            eq("no such scenario", SimulatedHost.UNKNOWN, SimulatedHost.scenario("no-such-scenario"));
            eq("no such controller", SimulatedHost.UNKNOWN, SimulatedHost.raiseNotify(5, 3, new int[] {1}));
            eq("an event on controller 1", SimulatedHost.OK, SimulatedHost.raiseNotify(1, 3, new int[] {7, 8}));
            eq("a job on controller 0", SimulatedHost.OK, SimulatedHost.addJob(0, 9, 101, 0, 1000));
            eq("it runs", SimulatedHost.OK, SimulatedHost.runJob(0, 9, 100, 1000));
            eq("no such job", SimulatedHost.UNKNOWN, SimulatedHost.runJob(0, 10, 100, 1000));
            eq("the clock moves", SimulatedHost.OK, SimulatedHost.advance(4000));
            int[] job = SimulatedHost.job(0, 9);
            check("the job moved with it", job != null && job[0] >= 400 && job[0] < 1000 && job[1] == 102,
                    show(job));
            SimulatedHost.advance(10000);
            eq("and ends done", new int[] {1000, 1}, SimulatedHost.job(0, 9));
            check("the scratch root", new java.io.File(SimulatedHost.root(), "dev").isDirectory(), SimulatedHost.root());
        });
        test("the string-command entry of the same library object", () -> {
            SimulatedHost.resetRequests();
            String[] r = SimulatedHost.execute("<exec method=\"getControllerCount\"/>", null);
            eq("getControllerCount answers", "0", r[0]);
            check("with the count of the tree the natives built", r[1].contains("2"), show(r[1]));
            eq("no error text", "", r[2]);
            r = SimulatedHost.execute("<exec method=\"buildConfig\"/>", null);
            eq("buildConfig answers", "0", r[0]);
            String requests = SimulatedHost.requests();
            check("the rebuild asked both controllers", requests.contains("0 SendFib 703") && requests.contains("1 SendFib 703"),
                    show(requests));
            check("over the connections it had", !requests.contains("SendFib 704"), show(requests));
            eq("nothing opened again", "1/0 1/0", SimulatedHost.connections(2));
        });
        test("destructDLL", () -> {
            eq("destructDLL", 0, proc.destructDLL());
            eq("both closed", "1/1 1/1", SimulatedHost.connections(2));
            eq("no descriptor left", 0, SimulatedHost.openDescriptors());
            code("after destructDLL", NO_LIBRARY, proc.setAlarmState(ADAPTER, 2));
            eq("another host now", SimulatedHost.OK, SimulatedHost.scenario("empty"));
        });
        test("the largest host", () -> {
            eq("sixteen controllers with all their records carry", SimulatedHost.OK, SimulatedHost.scenario("scale"));
            code("constructDLL", 0, proc.constructDLL());
            code("getSystemConfig", 0, proc.getSystemConfig());
            // Read by the JDK's own parser: the whole document came through the native's string.
            Document doc = DocumentBuilderFactory.newInstance().newDocumentBuilder()
                    .parse(new InputSource(new StringReader(proc.xmlConfigBuffer)));
            XPath xpath = XPathFactory.newInstance().newXPath();
            String[][] counts = {
                {"count(/Quenvex//Controller[@controllerStatus='0'])", "16"},
                {"count(//Controller/Channel/HardDrive)", "1024"},
                {"count(//Controller/Channel/*[@typeName='SafteEnclosure' or @typeName='Enclosure'])", "64"},
                {"count(//Controller/LogicalDrive)", "384"},
                {"count(//Controller/Array)", "64"},
            };
            for (String[] c : counts) {
                eq(c[0], c[1], xpath.evaluate(c[0], doc));
            }
            eq("each opened once", String.join(" ", Collections.nCopies(16, "1/0")), SimulatedHost.connections(16));
            eq("destructDLL", 0, proc.destructDLL());
            eq("all closed", String.join(" ", Collections.nCopies(16, "1/1")), SimulatedHost.connections(16));
            eq("no descriptor left", 0, SimulatedHost.openDescriptors());
            eq("another host now", SimulatedHost.OK, SimulatedHost.scenario("empty"));
        });
    }

    public static void main(String[] args) {
        String mode = args.length > 0 ? args[0] : "library";
        if (mode.equals("library")) {
            library();
        } else if (mode.equals("simulated")) {
            simulated();
        } else {
            recorder();
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
