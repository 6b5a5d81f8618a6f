package com.qyr.daplin.corvane.dataproc.test;

import com.qyr.daplin.corvane.dataproc.CcodeDataProc;
import com.qyr.daplin.corvane.dataproc.jni.CcodeRet;
import com.qyr.daplin.corvane.dataproc.jni.TAddr;
import com.qyr.daplin.corvane.dataproc.jni.TAddrCollection;
import com.qyr.daplin.corvane.dataproc.jni.TProgress;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeMap;
import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.xpath.XPath;
import javax.xml.xpath.XPathConstants;
import javax.xml.xpath.XPathExpressionException;
import javax.xml.xpath.XPathFactory;
import org.w3c.dom.Document;

/**
 * One management session from Java on the test library's simulated host (libquenvex_e2e.so),
 * through the natives the management application calls. It runs the steps of the C session
 * (tests/e2e/session.c) on the same host with the same held clock, and a drive identified, so the
 * first and the last configuration documents are the C session's golden files and every other
 * document and event log is checked by XPath with the JDK's parser, as the C session checks its
 * own with libxml2.
 * Each step also checks the requests the host received during it. After destructDLL nothing of
 * the library is left: no connection, thread or descriptor more than before it began.
 *
 * <p>Usage: Session GOLDEN_DIRECTORY
 */
public final class Session {
    private static final String SCENARIO = "session";
    private static final int CONTROLLERS = 2;
    // The wall clock of the session, held still: 2026-01-01 00:00:00 UTC.
    private static final long SESSION_TIME = 1767225600L;
    // The controller's flash images: a small main image keeps the flash requests few.
    private static final long FLASH_MAIN = 65536;
    // The name of the threads the launcher starts, which the library's threads inherit.
    private static final String LAUNCHER_THREAD_NAME = "java";

    // An id the address leaves unset, so that it names the node above.
    private static final int UNSET = 0x7FFFFFFF;
    private static final int NO_LIBRARY = -11;
    private static final int NO_NODE = -12;
    private static final int CONTROLLER_FAILED = -5;

    private static int passed;
    private static int failed;
    private static String step = "";
    private static Path golden;
    private static CcodeDataProc proc;

    private Session() {}

    private static void check(boolean ok, String detail) {
        if (ok) {
            passed++;
            return;
        }
        failed++;
        System.out.println("FAILED [" + step + "] " + detail);
    }

    private static void code(String what, int expected, CcodeRet r) {
        check(r != null && r.iReturnCode == expected, what + " answers " + r + ", expected " + expected);
    }

    private static TAddr adapter(int n) {
        return new TAddr(n, UNSET, UNSET, UNSET, UNSET);
    }

    private static TAddr disk(int n, int channel, int device) {
        return new TAddr(n, UNSET, UNSET, channel, device);
    }

    private static TAddr logicalDrive(int n, int drive) {
        return new TAddr(n, UNSET, drive, UNSET, UNSET);
    }

    // ---- Documents -----------------------------------------------------------------------

    private static final DocumentBuilder BUILDER = newBuilder();
    private static final XPath XPATH = XPathFactory.newInstance().newXPath();

    private static DocumentBuilder newBuilder() {
        try {
            DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
            // The library's documents have no DOCTYPE; one would be a fault, never fetched.
            factory.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
            factory.setExpandEntityReferences(false);
            return factory.newDocumentBuilder();
        } catch (javax.xml.parsers.ParserConfigurationException e) {
            throw new IllegalStateException(e);
        }
    }

    private static Document parse(String text) {
        if (text == null) {
            check(false, "no document");
            return null;
        }
        try {
            return BUILDER.parse(new ByteArrayInputStream(text.getBytes(StandardCharsets.UTF_8)));
        } catch (org.xml.sax.SAXException | IOException e) {
            check(false, "the JDK's parser rejects the document (" + e.getMessage() + "): " + cut(text));
            return null;
        }
    }

    private static double number(Document doc, String expression) {
        if (doc == null) {
            return -1;
        }
        try {
            return (Double) XPATH.evaluate(expression, doc, XPathConstants.NUMBER);
        } catch (XPathExpressionException e) {
            throw new IllegalArgumentException("bad XPath expression: " + expression, e);
        }
    }

    private static String text(Document doc, String expression) {
        if (doc == null) {
            return "";
        }
        try {
            return XPATH.evaluate(expression, doc);
        } catch (XPathExpressionException e) {
            throw new IllegalArgumentException("bad XPath expression: " + expression, e);
        }
    }

    private static String cut(String text) {
        return text.length() > 300 ? text.substring(0, 300) + "..." : text;
    }

    // Whether the document is the golden file byte for byte (the documents are 7-bit).
    private static void matchesGolden(String document, String name) throws IOException {
        Path path = golden.resolve(name);
        if (!Files.isRegularFile(path)) {
            check(false, "no golden file " + path);
            return;
        }
        String expected = new String(Files.readAllBytes(path), StandardCharsets.UTF_8);
        int at = 0;
        while (at < expected.length() && at < document.length() && expected.charAt(at) == document.charAt(at)) {
            at++;
        }
        boolean same = at == expected.length() && at == document.length();
        check(same, "the document differs from " + path + " at byte " + at + ": ..."
                + document.substring(Math.max(0, at - 60), Math.min(document.length(), at + 100)));
    }

    // The configuration as getSystemConfig builds and writes it (equal to the golden file when
    // one is named).
    private static Document configuration(String goldenName) throws IOException {
        proc.xmlConfigBuffer = "stale";
        CcodeRet r = proc.getSystemConfig();
        code("getSystemConfig", 0, r);
        check(r != null && r.iAPIReturnCode == 0, "getSystemConfig reports a controller API status: " + r);
        if (goldenName != null) {
            matchesGolden(proc.xmlConfigBuffer, goldenName);
        }
        return parse(proc.xmlConfigBuffer);
    }

    // The configuration at the end of a step, written to the directory
    // QUENVEX_SESSION_TRANSCRIPT names (when set) as java-<name>.xml: the C session writes its
    // own at the same steps, and the two must be the same byte for byte. The build's requests
    // are no step's.
    private static void checkpoint(String name) throws IOException {
        configuration(null);
        String directory = System.getenv("QUENVEX_SESSION_TRANSCRIPT");
        if (directory != null) {
            Files.write(Paths.get(directory, "java-" + name + ".xml"), proc.xmlConfigBuffer.getBytes(StandardCharsets.UTF_8));
        }
        stepRequests();
    }

    // "getEvents" on a controller: the event log (null when the native failed).
    private static Document events(int n, int expected) {
        proc.eventsBuffer = "stale";
        CcodeRet r = proc.getEvents(adapter(n));
        code("getEvents on " + n, expected, r);
        return r != null && r.iReturnCode == 0 ? parse(proc.eventsBuffer) : null;
    }

    // getProgress on an address: the progress it set (null when the native failed).
    private static TProgress progress(TAddr at, int expected, CcodeRet[] answer) {
        TProgress p = new TProgress();
        p.fill(-1);
        CcodeRet r = proc.getProgress(at, p);
        code("getProgress on " + at.adapter + "." + at.logicalDrive, expected, r);
        if (answer != null) {
            answer[0] = r;
        }
        return r != null && r.iReturnCode == 0 ? p : null;
    }

    // ---- The host ------------------------------------------------------------------------

    // The requests a step sent, without what the library's own threads ask meanwhile: the event
    // threads' polls and the container ids they turn into unique ids for the events they take.
    private static List<String> stepRequests() {
        String asked = SimulatedHost.requests();
        check(asked != null, "the host's requests cannot be read");
        SimulatedHost.resetRequests();
        List<String> kept = new ArrayList<>();
        if (asked == null) {
            return kept;
        }
        for (String line : asked.split("\n")) {
            if (!line.isEmpty() && !line.contains(" GetNextAdapterFib") && !line.contains(" SendFib 500 class=2 sub=165")) {
                kept.add(line);
            }
        }
        return kept;
    }

    private static int lines(List<String> asked, String line) {
        int count = 0;
        for (String l : asked) {
            if (l.equals(line)) {
                count++;
            }
        }
        return count;
    }

    // Lines whose adapter is n and whose request is `request` (with or without fields).
    private static int linesOf(List<String> asked, int n, String request) {
        String prefix = n + " " + request;
        int count = 0;
        for (String l : asked) {
            if (l.equals(prefix) || l.startsWith(prefix + " ")) {
                count++;
            }
        }
        return count;
    }

    private static void exactly(List<String> asked, List<String> expected, String what) {
        check(asked.equals(expected), what + ": the host was asked " + asked + " instead of " + expected);
    }

    // Connections of controllers 0 and 1 opened and closed in all, "opened/closed" each.
    private static void connections(String expected) {
        String counts = SimulatedHost.connections(CONTROLLERS);
        check(expected.equals(counts), "connections opened/closed " + counts + ", expected " + expected);
    }

    // ---- The process ---------------------------------------------------------------------

    // The threads of the process by name (/proc/self/task/N/comm): the virtual machine starts
    // and ends compiler and collector threads of its own at will, so the count compared is of
    // the threads that carry the launcher's name, as every thread the library starts does.
    private static TreeMap<String, Integer> threads() throws IOException {
        TreeMap<String, Integer> names = new TreeMap<>();
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Paths.get("/proc/self/task"))) {
            for (Path task : tasks) {
                try {
                    String name = new String(Files.readAllBytes(task.resolve("comm")), StandardCharsets.UTF_8).trim();
                    names.merge(name, 1, Integer::sum);
                } catch (IOException gone) {
                    // The thread ended while the list was read.
                }
            }
        }
        return names;
    }

    private static int libraryThreads() throws IOException {
        return threads().getOrDefault(LAUNCHER_THREAD_NAME, 0);
    }

    // The descriptors of the process and what each is open on.
    private static TreeMap<String, String> descriptors() throws IOException {
        TreeMap<String, String> open = new TreeMap<>();
        Path fds = Paths.get("/proc/self/fd");
        try (DirectoryStream<Path> list = Files.newDirectoryStream(fds)) {
            for (Path fd : list) {
                try {
                    open.put(fd.getFileName().toString(), Files.readSymbolicLink(fd).toString());
                } catch (IOException gone) {
                    // The descriptor of the listing itself, closed by now.
                }
            }
        }
        return open;
    }

    // ---- The steps -----------------------------------------------------------------------

    private static void stepConfiguration() throws IOException {
        step = "configuration";
        code("constructDLL", 0, proc.constructDLL());
        Document doc = configuration("session_first.xml");
        check("Quenvex".equals(text(doc, "name(/*)")), "the root is " + text(doc, "name(/*)"));
        check(number(doc, "count(//Controller)") == CONTROLLERS, number(doc, "count(//Controller)") + " controllers");
        for (int n = 0; n < CONTROLLERS; ++n) {
            check(number(doc, "count(//Controller[@controllerID='" + n + "'][@controllerStatus='0'])") == 1,
                    "controller " + n + " is not there, reachable, once");
        }
        // The scenario's disks, and controller 0's logical drive on the first two of them.
        double disks0 = number(doc, "count(//Controller[@controllerID='0']//HardDrive)");
        double disks1 = number(doc, "count(//Controller[@controllerID='1']//HardDrive)");
        check(disks0 == 11 && disks1 == 5, disks0 + " and " + disks1 + " hard drives");
        check(number(doc, "count(//LogicalDrive)") == 1
                && number(doc, "count(//Controller[@controllerID='0']//LogicalDrive[@logicalDriveID='0']/Chunk)") == 2,
                "not logical drive 0 of two chunks on controller 0 alone");

        // Every node is looked at; each controller gets one connection of its own, which asks
        // once whether the controller is paused.
        List<String> asked = stepRequests();
        for (int n = 0; n < 16; ++n) {
            check(linesOf(asked, n, "Open") >= 1, "node " + n + " was not looked at");
        }
        for (int n = 0; n < CONTROLLERS; ++n) {
            check(lines(asked, n + " SendFib 704") == 1, "controller " + n + ": " + lines(asked, n + " SendFib 704")
                    + " pause questions");
        }
        for (int n = CONTROLLERS; n < 16; ++n) {
            check(linesOf(asked, n, "SendFib") == 0, "node " + n + " without a controller was sent FIBs");
        }
        connections("1/0 1/0");
    }

    // ---- Logical drives --------------------------------------------------------------------

    // The extents a session asks for: 64 KiB aligned, as the controller takes them.
    private static final int ALIGN_BLOCKS = 128;
    private static final int EXTENT_BLOCKS = 10240;

    // Where the free space of controller 0's disk begins in the document: past the reserved
    // start and every chunk within the usable blocks, aligned.
    private static long freeStart(Document doc, int device) {
        String drive = "//Controller[@controllerID='0']//HardDrive[@channelID='0'][@deviceID='" + device + "']";
        double usableEnd = number(doc, "number(" + drive + "/@korNumUsableBlocks)") + ALIGN_BLOCKS;
        int chunks = (int) number(doc, "count(" + drive + "/Chunk)");
        double end = 0;
        for (int i = 1; i <= chunks; ++i) {
            double start = number(doc, "number(" + drive + "/Chunk[" + i + "]/@startBlock)");
            double length = number(doc, "number(" + drive + "/Chunk[" + i + "]/@numBlocks)");
            if (start < usableEnd && start + length > end) {
                end = start + length;
            }
        }
        long aligned = ((long) end + ALIGN_BLOCKS - 1) / ALIGN_BLOCKS * ALIGN_BLOCKS;
        check(aligned + EXTENT_BLOCKS <= usableEnd, "disk " + device + " has no room left (free from " + aligned + ")");
        return aligned;
    }

    // Waits (at most 5 s) until controller 0's event log shows the container's addition and, when
    // `delayed`, the change of its task priority that the library itself announces last: the
    // controller's notices of the creation are all in by then. A zeroing the creation starts
    // shows as a change of the drive's file system.
    private static void awaitAddition(int container, boolean delayed) throws InterruptedException {
        String added = "count(/eventlog/event[@eventType='KOR_EM_CONTAINER_CHANGE'][@adapterID='0'][@logicalDriveID='"
                + container + "'])";
        String priority = "count(/eventlog/event[@eventType='KOR_EM_PRIORITY_CHANGE'][@adapterID='0'][@logicalDriveID='"
                + container + "'])";
        double seenAdded = 0;
        double seenPriority = delayed ? 0 : 1;
        for (int wait = 0; wait < 500 && (seenAdded == 0 || seenPriority == 0); ++wait) {
            Document doc = events(0, 0);
            seenAdded += number(doc, added);
            if (delayed) {
                seenPriority += number(doc, priority);
            }
            check(number(doc, "count(/eventlog/event[@eventType!='KOR_EM_CONTAINER_CHANGE'][@eventType!='KOR_EM_PRIORITY_CHANGE']"
                    + "[@eventType!='KOR_EM_FILE_SYSTEM_CHANGE'])") == 0, "another event: " + proc.eventsBuffer);
            if (seenAdded == 0 || seenPriority == 0) {
                Thread.sleep(10);
            }
        }
        check(seenAdded == 1 && seenPriority == 1, "the addition of container " + container + " is not in the event log once");
    }

    // The next document once the library has let go of what it kept of the old layout (its event
    // thread takes the controller's notice on its own): logical drive `id` shows with `chunks`
    // chunks of the controller's, none failed (at most 5 s).
    private static Document documentShowing(int id, int chunks) throws IOException, InterruptedException {
        String expression = "count(//Controller[@controllerID='0']/LogicalDrive[@logicalDriveID='" + id
                + "'][@state!='1']/Chunk[@attachmentType='KorChunkAttach'])";
        Document doc = configuration(null);
        for (int wait = 0; wait < 500 && number(doc, expression) != chunks; ++wait) {
            Thread.sleep(10);
            doc = configuration(null);
        }
        stepRequests();
        return doc;
    }

    // Asks for the drive with `xml`; its number, checked against `expected`. The step's
    // requests: one write connection of its own with one creation (`creation`) and, unless
    // `noDelay`, the task delay; nothing of controller 1.
    private static int createDrive(String xml, int expected, String creation, boolean noDelay)
            throws InterruptedException {
        CcodeRet r = proc.createLogicalDrive(adapter(0), xml);
        int made = expected;
        if (noDelay) {
            code("createLogicalDrive", 0, r);
        } else {
            check(r != null && r.iReturnCode == 0 && r.iunSignedReturnValue == expected,
                    "createLogicalDrive answers " + r + " (container " + expected + " expected)");
            made = r != null ? r.iunSignedReturnValue : expected;
        }
        List<String> asked = stepRequests();
        check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "not one connection of its own");
        check(lines(asked, creation) == 1, lines(asked, creation) + " creations");
        check(lines(asked, "0 SendFib 500 class=2 sub=179") + lines(asked, "0 SendFib 500 class=2 sub=171") == 1,
                "another creation");
        check(lines(asked, "0 SendFib 500 class=2 sub=25") == (noDelay ? 0 : 1),
                lines(asked, "0 SendFib 500 class=2 sub=25") + " delays set");
        check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, "controller 1 was asked: " + asked);
        // The controller announces the new container on its event channels.
        check(SimulatedHost.raiseNotify(0, 4, new int[] {made}) == SimulatedHost.OK, "no event raised on controller 0");
        awaitAddition(made, !noDelay);
        stepRequests();
        return made;
    }

    // The drive in the document: of its level and name, optimal, and of `chunks` chunks.
    private static void shownDrive(Document doc, int id, int level, String name, int chunks) {
        String drive = "//Controller[@controllerID='0']/LogicalDrive[@logicalDriveID='" + id + "']";
        check(number(doc, "count(" + drive + "[@raidLevel='" + level + "'][@logicalName='" + name + "'][@state='2'])") == 1,
                "logical drive " + id + " is not an optimal " + name + " of level " + level);
        double shown = number(doc, "count(" + drive + "/Chunk)");
        check(shown == chunks, "logical drive " + id + " has " + shown + " chunks, not " + chunks);
    }

    private static void stepCreateLogicalDrives() throws IOException, InterruptedException {
        step = "logical drives";
        // The first look opens controller 0's event channel: nothing was queued before it. The
        // additions of the drives made here show in it.
        Document doc = events(0, 0);
        check(number(doc, "count(/eventlog)") == 1 && number(doc, "count(/eventlog/*)") == 0,
                "not an empty event log before the channel was open: " + proc.eventsBuffer);
        exactly(stepRequests(), List.of("0 OpenAdapterFib"), "the first look");

        // Every level of disk extents {level, shown level, first disk of a second group, disks};
        // a multi-member volume shows as level 13 whichever of the volume levels made it.
        int[][] drives = {
            {0, 0, 0, 2, 3},
            {1, 1, 0, 4, 5},
            {5, 5, 0, 0, 1, 2},
            {9, 9, 0, 2, 3, 4, 5},
            {11, 11, 3, 0, 1, 2, 3, 4, 5},
            {13, 13, 0, 0, 1},
            {15, 13, 0, 3, 4},
        };
        doc = configuration(null);
        stepRequests();
        int expected = 1;
        for (int[] drive : drives) {
            String name = "Level" + drive[0];
            StringBuilder xml = new StringBuilder("<param raidLevel=\"" + drive[0]
                    + "\" stripeSize=\"256\" initMethod=\"1\" taskPriority=\"1\" logicalName=\"" + name + "\"/>");
            int members = drive.length - 3;
            long[] starts = new long[members];
            for (int m = 0; m < members; ++m) {
                starts[m] = freeStart(doc, drive[3 + m]);
                xml.append("<ChunkSpec channelID=\"0\" deviceID=\"").append(drive[3 + m]).append("\" startBlock=\"")
                        .append(starts[m]).append("\" numBlocks=\"").append(EXTENT_BLOCKS).append("\" groupNum=\"")
                        .append(drive[2] != 0 && m >= drive[2] ? 1 : 0).append("\" chunkType=\"0\"/>");
            }
            int made = createDrive(xml.toString(), expected, "0 SendFib 500 class=2 sub=179", false);
            // The next document shows it, on the extents asked for.
            doc = documentShowing(made, members);
            shownDrive(doc, made, drive[1], name, members);
            for (int m = 0; m < members; ++m) {
                check(number(doc, "count(//Controller[@controllerID='0']/LogicalDrive[@logicalDriveID='" + made
                        + "']/Chunk[@channelID='0'][@deviceID='" + drive[3 + m] + "'][@startBlock='" + starts[m]
                        + "'][@numBlocks='" + EXTENT_BLOCKS + "'])") == 1,
                        "logical drive " + made + " has no chunk at " + starts[m] + " of disk " + drive[3 + m]);
            }
            ++expected;
        }
        // A RAID volume over the two volumes: the controller moves them out of the host's sight
        // and makes the volume under the first one's number; it shows as one drive on both
        // members' chunks, named as asked (the controller reports a volume of containers, read
        // as level 13).
        int volume = createDrive("<param raidLevel=\"14\" stripeSize=\"256\" logicalName=\"Level14\"/>"
                + "<ChunkSpec logicalDriveID=\"6\" chunkType=\"0\"/><ChunkSpec logicalDriveID=\"7\" chunkType=\"0\"/>",
                6, "0 SendFib 500 class=2 sub=171", true);
        doc = documentShowing(volume, 4);
        shownDrive(doc, volume, 13, "Level14", 4);
        check(number(doc, "count(//Controller[@controllerID='0']/LogicalDrive)") == 7
                && number(doc, "count(//LogicalDrive[@logicalDriveID='7'])") == 0,
                number(doc, "count(//Controller[@controllerID='0']/LogicalDrive)") + " logical drives of controller 0's own");
        connections("9/8 1/0");
    }

    private static void stepEvents() {
        step = "events";
        // A container of controller 0 changes: its log holds the event once, controller 1's none.
        check(SimulatedHost.raiseNotify(0, 4, new int[] {0}) == SimulatedHost.OK, "no event raised on controller 0");
        Document doc = events(0, 0);
        check(number(doc, "count(/eventlog/event)") == 1, number(doc, "count(/eventlog/event)") + " events on controller 0");
        check(number(doc, "count(/eventlog/event[@Date='" + SESSION_TIME + "'])") == 1, "the event's date is not the host's");
        check(number(doc, "count(/eventlog/event[@eventType='KOR_EM_CONTAINER_CHANGE'][@adapterID='0']"
                + "[@logicalDriveID='0'])") == 1, "no change of logical drive 0 in the log: " + proc.eventsBuffer);
        doc = events(0, 0);
        check(number(doc, "count(/eventlog/event)") == 0, "an event taken twice");
        doc = events(1, 0);
        check(number(doc, "count(/eventlog/event)") == 0, "controller 1 has an event of controller 0");
        exactly(stepRequests(), List.of("1 OpenAdapterFib"), "the looks after the event");
    }

    // What getProgress on logical drive 0 asks: the container's task list (room for one) and
    // the details of the task it holds.
    private static final List<String> PROGRESS_OF_DRIVE = List.of("0 SendFib 700 class=0 sub=101",
            "0 SendFib 700 class=0 sub=103");

    // The fields of task 7 of logical drive 0 as getProgress sets them, but the percentage,
    // state and priority, which change: {type, adapter, logicalDrive, channel, device, taskID}.
    private static int[] identity(TProgress p) {
        return new int[] {p.type, p.adapter, p.logicalDrive, p.channel, p.device, p.taskID};
    }

    private static void stepTasks() throws IOException {
        step = "tasks";
        TAddr drive = logicalDrive(0, 0);
        // A zero of logical drive 0, just started.
        check(SimulatedHost.addJob(0, 7, 101, 0, 1000) == SimulatedHost.OK, "the job cannot be added");
        TProgress p = progress(drive, 0, null);
        final int[] zeroOfDrive0 = {1, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 7};
        check(p != null && Arrays.equals(identity(p), zeroOfDrive0),
                "not task 7, the zero of logical drive 0: " + (p == null ? null : Arrays.toString(p.fields())));
        check(p != null && p.status == 2 && p.percent == 0 && p.taskPriority == 2,
                "task 7 is not running at 0 % with the high priority: " + (p == null ? null : Arrays.toString(p.fields())));
        // The container's task list and the task's details, on the connection the build opened.
        exactly(stepRequests(), PROGRESS_OF_DRIVE, "getProgress");

        // It runs, 10 % a second on the host's clock (which also runs with real time).
        check(SimulatedHost.runJob(0, 7, 100, 1000) == SimulatedHost.OK, "the job cannot run");
        check(SimulatedHost.advance(4000) == SimulatedHost.OK, "the clock stands");
        p = progress(drive, 0, null);
        check(p != null && p.percent >= 40 && p.percent < 100 && p.status == 2,
                "task 7 after 4 s: " + (p == null ? null : Arrays.toString(p.fields())));
        int percent = p != null ? p.percent : 0;
        exactly(stepRequests(), PROGRESS_OF_DRIVE, "getProgress while it runs");

        // The lowest priority: one write connection of its own sets the drive's delay.
        code("setTaskPriority", 0, proc.setTaskPriority(adapter(0), 7, 0));
        List<String> asked = stepRequests();
        check(lines(asked, "0 SendFib 500 class=2 sub=25") == 1, "the delay was set "
                + lines(asked, "0 SendFib 500 class=2 sub=25") + " times");
        check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "not one connection of its own: " + asked);
        check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, "controller 1 was asked: " + asked);
        connections("10/9 1/0");
        // The next configuration reads the drive's delay back: the drive and its task show the
        // priority.
        Document doc = configuration(null);
        check(number(doc, "number(//LogicalDrive[@logicalDriveID='0']/@taskPriority)") == 0,
                "logical drive 0 at priority " + number(doc, "number(//LogicalDrive[@logicalDriveID='0']/@taskPriority)"));
        stepRequests();
        p = progress(drive, 0, null);
        check(p != null && p.taskPriority == 0, "task 7 after the next configuration: "
                + (p == null ? null : Arrays.toString(p.fields())));
        exactly(stepRequests(), PROGRESS_OF_DRIVE, "getProgress after the next configuration");

        // To completion, a second at a time: each look shows as much done as before or more, and
        // the last one all of it, done.
        int looks = 0;
        while (p != null && p.status == 2 && looks < 20) {
            check(SimulatedHost.advance(1000) == SimulatedHost.OK, "the clock stands");
            p = progress(drive, 0, null);
            exactly(stepRequests(), PROGRESS_OF_DRIVE, "getProgress at " + percent + " %");
            ++looks;
            if (p != null) {
                check(p.percent >= percent && p.percent <= 100, "task 7 went from " + percent + " % to " + p.percent + " %");
                check(Arrays.equals(identity(p), zeroOfDrive0), "another task: " + Arrays.toString(p.fields()));
                percent = p.percent;
            }
        }
        check(p != null && p.status == 1 && p.percent == 100 && p.taskPriority == 0,
                "task 7 after " + looks + " s more: " + (p == null ? null : Arrays.toString(p.fields())));
        // At 10 % a second from 40 % or more it is done within six seconds of the host's clock
        // (real time only brings the end nearer).
        check(looks >= 1 && looks <= 7, "task 7 took " + looks + " s more from at least 40 %");
        check(Arrays.equals(new int[] {1000, 1}, SimulatedHost.job(0, 7)), "the job is not done");

        // Another one stopped: one write connection, the task's details and the abort.
        check(SimulatedHost.addJob(0, 8, 101, 0, 1000) == SimulatedHost.OK, "the job cannot be added");
        code("abortTask", 0, proc.abortTask(adapter(0), 8));
        int[] job = SimulatedHost.job(0, 8);
        check(job != null && job[1] == 4, "job 8: " + Arrays.toString(job));
        asked = stepRequests();
        check(lines(asked, "0 SendFib 700 class=0 sub=104") == 1, lines(asked, "0 SendFib 700 class=0 sub=104") + " aborts");
        check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "not one connection of its own: " + asked);
        check(lines(asked, "0 SendFib 500 class=2 sub=25") == 0, "a delay set");
        connections("11/10 1/0");

        // The session's job progress in the event log: the reports while it ran, the priority
        // change, and its end.
        doc = events(0, 0);
        double reports = number(doc, "count(/eventlog/event[@eventType='KOR_EM_JOB_PROGRESS'][@taskID='7'])");
        check(reports >= 2, reports + " progress reports of task 7");
        check(number(doc, "count(/eventlog/event[@eventType='KOR_EM_JOB_PROGRESS'][@taskID='7']"
                + "[@tenthsOfAPercent='1000'])") == 1, "no report of task 7's end");
        check(number(doc, "count(/eventlog/event[@eventType='KOR_EM_PRIORITY_CHANGE'][@adapterID='0']"
                + "[@logicalDriveID='0'])") == 1, "no priority change of logical drive 0");
        check(number(doc, "count(/eventlog/event[@adapterID!='0'])") == 0, "events of another controller");
        check(number(doc, "count(/eventlog/event[@Date!='" + SESSION_TIME + "'])") == 0, "an event not of the host's date");
        // The channel is open: the events are taken without asking the controller.
        exactly(stepRequests(), List.of(), "getEvents");
    }

    // ---- Spares ----------------------------------------------------------------------------

    // A native on controller 0's disk that must succeed on a write connection of its own,
    // sending `assigned` assignments (41) and `cleared` clearings (42) of failover space and
    // nothing to controller 1.
    private static void spareRequests(String what, int assigned, int cleared) {
        List<String> asked = stepRequests();
        check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, what + ": not one connection of its own");
        check(lines(asked, "0 SendFib 500 class=2 sub=41") == assigned && lines(asked, "0 SendFib 500 class=2 sub=42") == cleared,
                what + ": " + lines(asked, "0 SendFib 500 class=2 sub=41") + " assignments and "
                + lines(asked, "0 SendFib 500 class=2 sub=42") + " clearings of failover space");
        check(lines(asked, "0 SendFib 500 class=2 sub=179") == 0 && lines(asked, "0 SendFib 500 class=2 sub=6") == 0,
                what + ": a container made or a disk prepared");
        check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, what + ": controller 1 was asked");
    }

    // The spare role of controller 0's disk in the document (0 none, 1 global, 2 dedicated).
    private static double spareType(Document doc, int device) {
        return number(doc, "number(//Controller[@controllerID='0']//HardDrive[@channelID='0'][@deviceID='" + device
                + "']/@spareType)");
    }

    // The logical drives of controller 0 with a chunk of the disk.
    private static double drivesServed(Document doc, int device) {
        return number(doc, "count(//Controller[@controllerID='0']/LogicalDrive[Chunk[@channelID='0'][@deviceID='" + device
                + "']])");
    }

    private static void stepSpares() throws IOException {
        step = "spares";
        // Disk 6 joins the global spares.
        code("setGlobalHotSpare", 0, proc.setGlobalHotSpare(disk(0, 0, 6)));
        spareRequests("setGlobalHotSpare", 1, 0);
        Document doc = configuration(null);
        stepRequests();
        check(spareType(doc, 6) == 1 && number(doc, "count(//HardDrive[@spareType!='0'])") == 1,
                "disk 6 is not the one spare, a global one (" + spareType(doc, 6) + ")");
        check(drivesServed(doc, 6) == 0, "the global spare is a logical drive's chunk");

        // Disk 7 serves logical drives 2 (a mirror) and 3 (a RAID 5), one assignment each; each
        // drive shows it among its chunks.
        code("createAssignedHotSpare for 2", 0, proc.createAssignedHotSpare(disk(0, 0, 7), logicalDrive(0, 2)));
        spareRequests("createAssignedHotSpare for 2", 1, 0);
        code("createAssignedHotSpare for 3", 0, proc.createAssignedHotSpare(disk(0, 0, 7), logicalDrive(0, 3)));
        spareRequests("createAssignedHotSpare for 3", 1, 0);
        doc = configuration(null);
        stepRequests();
        check(spareType(doc, 7) == 2 && spareType(doc, 6) == 1, "disk 7 is not a dedicated spare (" + spareType(doc, 7) + ")");
        check(drivesServed(doc, 7) == 2 && number(doc, "count(//Controller[@controllerID='0']/LogicalDrive"
                + "[@logicalDriveID='2' or @logicalDriveID='3']/Chunk[@deviceID='7'])") == 2,
                "disk 7 does not serve logical drives 2 and 3 alone");

        // Both leave their roles: the global list and each drive's list are cleared of them.
        code("deleteSpare of 6", 0, proc.deleteSpare(disk(0, 0, 6)));
        spareRequests("deleteSpare of 6", 0, 1);
        code("deleteSpare of 7", 0, proc.deleteSpare(disk(0, 0, 7)));
        spareRequests("deleteSpare of 7", 0, 2);
        doc = configuration(null);
        stepRequests();
        check(number(doc, "count(//HardDrive[@spareType!='0'])") == 0,
                number(doc, "count(//HardDrive[@spareType!='0'])") + " spares left");
        check(drivesServed(doc, 6) == 0 && drivesServed(doc, 7) == 0, "a logical drive still names a spare");
        connections("16/15 1/0");
    }

    // ---- Disk sets -------------------------------------------------------------------------

    private static final TAddr ARRAY = new TAddr(0, 0, UNSET, UNSET, UNSET);

    private static TAddrCollection sharedDisks(int... devices) {
        TAddrCollection drives = new TAddrCollection();
        for (int device : devices) {
            drives.add(disk(0, 1, device));
        }
        return drives;
    }

    // A disk-set native on controller 0 that must succeed on a write connection of its own,
    // sending `count` cluster requests of `sub` and nothing to controller 1.
    private static void diskSetNative(String what, CcodeRet r, int sub, int count) {
        code(what, 0, r);
        List<String> asked = stepRequests();
        check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, what + ": not one connection of its own");
        int sent = lines(asked, "0 SendFib 550 class=0 sub=" + sub);
        check(sent == count, what + ": " + sent + " requests " + sub + ", expected " + count);
        check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, what + ": controller 1 was asked");
    }

    // The set's label as controller 0 shows it ("" when there is none).
    private static String label(Document doc) {
        return text(doc, "string(//Controller[@controllerID='0']/Array[@arrayID='0']/@korDiskSetLabel)");
    }

    // The set's member count as controller 0 shows it (0 when there is no set).
    private static double members(Document doc) {
        return number(doc, "count(//Controller[@controllerID='0']/Array[@arrayID='0'])") == 1
                ? number(doc, "number(//Controller[@controllerID='0']/Array[@arrayID='0']/@korDiskSetMemberCount)")
                : 0;
    }

    // Whether the shared disk (channel 1) is in array 0 of both controllers.
    private static boolean inSet(Document doc, int device) {
        return number(doc, "count(//HardDrive[@channelID='1'][@deviceID='" + device + "'][@arrayID='0'])") == 2;
    }

    private static Document diskSetDocument() throws IOException {
        Document doc = configuration(null);
        stepRequests();
        return doc;
    }

    private static void stepDiskSets() throws IOException {
        step = "disk sets";
        // Shared disks 0 and 1 of channel 1 make set "Shelf", owned by controller 0 and seen by
        // its partner: made with the first drive, the second added.
        diskSetNative("createDiskSet", proc.createDiskSet(adapter(0), sharedDisks(0, 1), "Shelf"), 3, 1);
        Document doc = diskSetDocument();
        check("Shelf".equals(label(doc)) && members(doc) == 2, "not set Shelf of two drives: " + label(doc) + " of "
                + members(doc));
        check(number(doc, "count(//Controller[@controllerID='0']/Array[@arrayID='0'][@clusterState='1'])") == 1
                && number(doc, "count(//Controller[@controllerID='1']/Array[@arrayID='0'][@clusterState='0'])") == 1,
                "the set is not controller 0's, seen by controller 1");
        check(inSet(doc, 0) && inSet(doc, 1) && !inSet(doc, 2), "the set's drives are not disks 0 and 1");

        // Extended by disk 2.
        diskSetNative("addDrivesToDiskSet", proc.addDrivesToDiskSet(ARRAY, sharedDisks(2)), 5, 1);
        doc = diskSetDocument();
        check(members(doc) == 3 && inSet(doc, 2), "disk 2 did not join the set: " + members(doc) + " members");

        // Renamed, on both controllers' views.
        diskSetNative("setDiskSetName", proc.setDiskSetName(ARRAY, "Rack"), 16, 1);
        doc = diskSetDocument();
        check("Rack".equals(label(doc)) && number(doc, "count(//Array[@korDiskSetLabel='Rack'])") == 2,
                "the set is named " + label(doc));

        // Reduced by disk 0.
        diskSetNative("removeDrivesFromDiskSet", proc.removeDrivesFromDiskSet(ARRAY, sharedDisks(0)), 6, 1);
        doc = diskSetDocument();
        check(members(doc) == 2 && !inSet(doc, 0) && inSet(doc, 1) && inSet(doc, 2),
                "disk 0 did not leave the set: " + members(doc) + " members");

        // Deleted: no controller shows it, its drives are in no set.
        diskSetNative("deleteDiskSet", proc.deleteDiskSet(ARRAY), 4, 1);
        doc = diskSetDocument();
        check(number(doc, "count(//Array)") == 0 && number(doc, "count(//HardDrive[@arrayID!='2147483647'])") == 0,
                "the set is still shown");
        connections("21/20 1/0");
    }

    // The requests until the host has heard nothing for a second (at most ten): what the blink
    // manager's cycles still send after a stop.
    private static List<String> requestsUntilQuiet() throws InterruptedException {
        List<String> asked = new ArrayList<>();
        int quiet = 0;
        for (int tick = 0; tick < 100 && quiet < 10; ++tick) {
            Thread.sleep(100);
            List<String> more = stepRequests();
            quiet = more.isEmpty() ? quiet + 1 : 0;
            asked.addAll(more);
        }
        check(quiet >= 10, "the host is still asked ten seconds on: " + asked.subList(Math.max(0, asked.size() - 8), asked.size()));
        return asked;
    }

    private static String blinking(Document doc) {
        return text(doc, "string(//HardDrive[@channelID='0'][@deviceID='2']/@korIsBlinking)");
    }

    private static void stepIdentify() throws IOException, InterruptedException {
        step = "identify";
        TAddr drive = disk(0, 0, 2);
        configuration(null);
        String before = proc.xmlConfigBuffer;
        stepRequests();

        // Disk 2 of controller 0 blinks by the controller's own blinking, on the connection the
        // build opened: the disk is asked for, and no other connection or controller.
        code("identifyPhysicalDrive start", 0, proc.identifyPhysicalDrive(drive, (short) 0));
        List<String> asked = stepRequests();
        check(lines(asked, "0 SendFib 500 class=3 sub=11 device=0x2") >= 1, "disk 2 was not asked for: " + asked);
        check(linesOf(asked, 0, "Open") == 0 && linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0,
                "another connection or controller: " + asked);
        Document doc = configuration(null);
        check("true".equals(blinking(doc)) && number(doc, "count(//HardDrive[@korIsBlinking='true'])") == 1,
                "not disk 2 alone blinking: " + blinking(doc));
        stepRequests();

        // And ends: the blinking stops, and the tree is as it was before.
        code("identifyPhysicalDrive end", 0, proc.identifyPhysicalDrive(drive, (short) 1));
        asked = requestsUntilQuiet();
        check(linesOf(asked, 0, "Open") == 0 && linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0,
                "another connection or controller: " + asked);
        doc = configuration(null);
        check("false".equals(blinking(doc)), "disk 2 still blinking: " + blinking(doc));
        check(before.equals(proc.xmlConfigBuffer), "the tree differs from the one before the blinking: "
                + cut(proc.xmlConfigBuffer));
        // Nothing runs on: a second on, the host has been asked nothing more.
        stepRequests();
        Thread.sleep(1000);
        check(stepRequests().isEmpty(), "the blinking goes on after its end");
        connections("21/20 1/0");
    }

    // {answer, transfers completed} of the flash against the images of seed.
    private static long[] flash(int seed) {
        long[] holds = SimulatedHost.flashHolds(0, seed, FLASH_MAIN);
        check(holds != null && holds.length == 2, "the flash cannot be read");
        return holds != null && holds.length == 2 ? holds : new long[] {-1, -1};
    }

    private static void stepFirmwareUpdate() {
        step = "firmware update";
        check(SimulatedHost.fillFlash(0, 1, FLASH_MAIN) == SimulatedHost.OK, "the flash cannot be filled");
        check(SimulatedHost.writeFirmwareFiles(0, "fw", 2, FLASH_MAIN) == SimulatedHost.OK, "no part files");
        long[] before = flash(2);
        check(before[0] == 0, "the flash holds the new images already");
        stepRequests();

        // From the part files into the flash, on a write connection of its own; no native
        // carries the update, the string command of the same library object does.
        String[] r = SimulatedHost.execute("<exec method=\"upgradeControllerFirmware\" adapterID=\"0\"/>",
                "<param baseFilename=\"fw\"/>");
        check(r != null && "0".equals(r[0]) && r[2].isEmpty(), "upgradeControllerFirmware answers " + Arrays.toString(r));
        long[] after = flash(2);
        check(after[0] == 1, "the flash does not hold the files' images");
        check(after[1] == before[1] + 2, (after[1] - before[1]) + " flash transfers completed, expected both images");
        List<String> asked = stepRequests();
        check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "not one connection of its own: " + asked);
        check(lines(asked, "0 SendFib 500 class=3 sub=82 device=0x10610299") > 0, "no flash request");
        check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, "controller 1 was asked: " + asked);
        connections("22/21 1/0");

        // Part files that are not there: refused before the flash is touched.
        r = SimulatedHost.execute("<exec method=\"upgradeControllerFirmware\" adapterID=\"0\"/>",
                "<param baseFilename=\"none\"/>");
        check(r != null && "-5".equals(r[0]) && r[2].contains("returnCode=\"592\""), "without files: " + Arrays.toString(r));
        check(lines(stepRequests(), "0 SendFib 500 class=3 sub=82 device=0x10610299") == 0, "the flash was asked");
        long[] again = flash(2);
        check(again[0] == 1 && again[1] == after[1], "the flash changed");
        connections("23/22 1/0");
    }

    private static void stepVanishingController() throws IOException {
        step = "a controller vanishes";
        check(SimulatedHost.removeController(1) == SimulatedHost.OK, "controller 1 cannot be removed");
        // Its node is still in the tree: the native fails at the controller, whose failed
        // request the answer names.
        CcodeRet[] answer = new CcodeRet[1];
        progress(adapter(1), CONTROLLER_FAILED, answer);
        check(answer[0] != null && answer[0].iAPIReturnCode == 479, "the failed request is not named: " + answer[0]);
        exactly(stepRequests(), List.of("1 SendFib 700 class=0 sub=100"), "a command to the vanished controller");

        // The next configuration, the session's last, shows one controller fewer and lets go of
        // its connection.
        Document doc = configuration("session_last.xml");
        check(number(doc, "count(//Controller)") == 1 && number(doc, "count(//Controller[@controllerID='0'])") == 1,
                "not controller 0 alone");
        List<String> asked = stepRequests();
        check(linesOf(asked, 1, "Close") == 1 && linesOf(asked, 1, "SendFib") == 0,
                "controller 1's connection is not closed: " + asked);
        connections("23/22 1/1");
        // Its old address names no node now.
        progress(adapter(1), NO_NODE, null);
        events(1, NO_NODE);
        stepRequests();

        // The session goes on with controller 0. Its container now lists both tasks, the one
        // done and the one stopped, and a drive's progress has room for one: the answer says
        // so, with the count.
        progress(logicalDrive(0, 0), CONTROLLER_FAILED, answer);
        check(answer[0] != null && answer[0].iAPIReturnCode == 5 && answer[0].iunSignedReturnValue == 2,
                "not both tasks of logical drive 0: " + answer[0]);
        exactly(stepRequests(), List.of("0 SendFib 700 class=0 sub=101"), "the progress of logical drive 0");
        check(SimulatedHost.raiseNotify(0, 4, new int[] {0}) == SimulatedHost.OK, "no event raised on controller 0");
        doc = events(0, 0);
        check(number(doc, "count(/eventlog/event[@eventType='KOR_EM_CONTAINER_CHANGE'])") == 1,
                "controller 0's event is lost: " + proc.eventsBuffer);
        stepRequests();
    }

    private static void stepFinish(int threadsBefore, TreeMap<String, String> descriptorsBefore)
            throws IOException, InterruptedException {
        step = "finish";
        check(proc.destructDLL() == 0, "destructDLL failed");
        check(SimulatedHost.openDescriptors() == 0, SimulatedHost.openDescriptors() + " of the host's descriptors still open");
        connections("23/23 1/1");
        // Closing is all the end asks of the controller left: its two event channels and its
        // connection.
        List<String> asked = stepRequests();
        check(linesOf(asked, 0, "CloseAdapterFib") == 2 && linesOf(asked, 0, "Close") == 1,
                "controller 0 is not closed: " + asked);
        check(linesOf(asked, 0, "SendFib") == 0 && linesOf(asked, 0, "Open") == 0, "controller 0 was asked more: " + asked);
        check(linesOf(asked, 1, "Close") == 0, "the vanished controller was closed twice");
        code("a native after destructDLL", NO_LIBRARY, proc.getSystemConfig());
        check(stepRequests().isEmpty(), "a native after destructDLL reached the host");
        // A joined thread may take a moment to leave the process's list: a thread left behind is
        // there still after two seconds.
        int threadsAfter = libraryThreads();
        for (int wait = 0; wait < 200 && threadsAfter > threadsBefore; ++wait) {
            Thread.sleep(10);
            threadsAfter = libraryThreads();
        }
        check(threadsAfter == threadsBefore, threadsBefore + " threads named " + LAUNCHER_THREAD_NAME
                + " before the session, " + threadsAfter + " after: " + threads());
        TreeMap<String, String> descriptorsAfter = descriptors();
        check(descriptorsAfter.equals(descriptorsBefore), "descriptors before the session " + descriptorsBefore
                + ", after " + descriptorsAfter);
        check(SimulatedHost.scenario("empty") == SimulatedHost.OK, "the host cannot be taken away");
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.out.println("usage: Session GOLDEN_DIRECTORY");
            System.exit(2);
        }
        golden = Paths.get(args[0]);
        // Loads the test library; the simulator's natives are in it.
        proc = new CcodeDataProc();
        // The parser and XPath are loaded before the counts, as is what the checks use.
        number(parse("<a/>"), "count(/a)");
        threads();
        descriptors();
        Thread.sleep(200);
        int threadsBefore = libraryThreads();
        TreeMap<String, String> descriptorsBefore = descriptors();
        if (SimulatedHost.scenario(SCENARIO) != SimulatedHost.OK) {
            System.out.println("no scenario " + SCENARIO);
            System.exit(2);
        }
        if (SimulatedHost.holdWallClock(SESSION_TIME) != SimulatedHost.OK) {
            System.exit(2);
        }
        stepConfiguration();
        checkpoint("1-configuration");
        stepCreateLogicalDrives();
        checkpoint("2-logical-drives");
        stepEvents();
        checkpoint("4-events");
        stepTasks();
        checkpoint("3-tasks");
        stepSpares();
        checkpoint("5-spares");
        stepDiskSets();
        checkpoint("6-disk-sets");
        stepIdentify();
        stepFirmwareUpdate();
        checkpoint("8-firmware-update");
        stepVanishingController();
        checkpoint("9-controller-vanished");
        stepFinish(threadsBefore, descriptorsBefore);
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
