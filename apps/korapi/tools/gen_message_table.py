#!/usr/bin/env python3
"""Writes fa_message_table.cpp, the compiled-in texts of the controller API's message table.

The texts are data kept here; the output is one array of {id, length, text} records in
ascending id order. Run it from anywhere after changing a text:

    python3 apps/korapi/tools/gen_message_table.py

It checks what the library and its clients rely on (ids, ranges, lengths, endings, the
detail slots' filler rule, the status map's targets) and refuses to write a table that
breaks any of it.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "..", "fa_message_table.cpp")

# --------------------------------------------------------------------------------------
# Status map: status -> message id. Same rows as ErrorTextMap in fa_error_text.cpp; here
# only to place each status text at the message its status reads.
STATUS_MAP_TEXT = """
1-3>1-3; 4>5; 5>10; 6-9>6-9; 10-27>11-28; 28-31>30-33; 32-51>36-55; 54-65>56-67; 66-67>72-73;
68-69>75-76; 70-194>79-203; 195-198>210-213; 199-204>204-209; 205-214>214-223; 215>226;
216-217>224-225; 218-257>227-266; 258-282>268-292; 284-296>293-305; 298-304>306-312; 305>442;
306>1036; 307>313; 308-310>315-317; 312-315>318-321; 316-323>326-333; 324-327>335-338; 328>568;
329-336>339-346; 337-338>350-351; 339-341>347-349; 342-344>352-354; 345>356; 346>358; 347>361;
348>363; 349>362; 350-352>364-366; 353>569; 354>314; 355>367; 356>375; 357-363>368-374;
364-368>376-380; 369>267; 370>334; 371-375>381-385; 376-384>388-396; 385>570; 386-393>397-404;
394-395>407-408; 396>412; 397-399>443-445; 400-402>68-70; 403-405>409-411; 406>71; 407>387;
408>386; 409>446; 410>448; 411>572; 412>571; 413>447; 414-416>1108-1110; 417-418>1119-1120;
419-420>449-450; 421>452; 422>1118; 423-427>1121-1125; 428-434>1137-1143; 435>1162;
436-438>453-455; 439>1149; 440>456; 441>480; 442-443>457-458; 444-445>460-461; 446-448>413-415;
449-451>1150-1152; 452-455>472-475; 456>459; 457-459>476-478; 461-465>462-466; 466>468; 467>467;
468>469; 469>417; 470>416; 471>1181; 472>470; 473>4; 474>471; 475>1185; 476>1189; 477>1191;
478>1193; 479-480>1195-1196; 481-482>1198-1199; 483-494>1201-1212; 495>481; 496-497>34-35;
498>482; 499>355; 502>1187; 503>486; 504-506>483-485; 507>74; 508>487; 509>418; 510>489;
511-512>1253-1254; 513-514>359-360; 515>479; 516-517>405-406; 518>490; 519>8001; 520>419;
522>493; 523-524>491-492; 525>494; 526-528>508-510; 529-530>323-324; 531>322; 532>325; 533>578;
534>8003; 535>511; 540>512; 542>8007; 543>579; 545>8008; 546>77; 547>451; 548>78; 549>8009;
551-552>514-515; 553>8010; 554-574>420-440; 575>8012; 576>516; 577>8011; 578>29; 579>441;
581>513; 583-584>8013-8014; 585-596>495-506; 597>8015; 598-602>517-521; 603>507; 604-605>522-523;
606>357; 607>8019
"""


def parse_status_map():
    rows = []
    for part in STATUS_MAP_TEXT.replace("\n", " ").split(";"):
        part = part.strip()
        if not part:
            continue
        left, right = part.split(">")
        s = [int(x) for x in left.split("-")]
        m = [int(x) for x in right.split("-")]
        s_lo, s_hi = s[0], s[-1]
        m_lo, m_hi = m[0], m[-1]
        assert s_hi - s_lo == m_hi - m_lo, part
        for k in range(s_hi - s_lo + 1):
            rows.append((s_lo + k, m_lo + k))
    return rows


# --------------------------------------------------------------------------------------
# Status texts, by STATUS number (each lands at the message its status maps to).
STATUS_TEXTS = {
    1: "OK: The operation was successful.",
    3: "The requested controller does not exist.",
    4: "All controllers on the system have been iterated.",
    5: "Buffer allocated to return data is too small.",
    6: "General failure: The requested function failed.",
    7: "A required argument is missing or null.",
    8: "The adapter name does not contain an adapter part.",
    9: "The handle used in the call is not valid for this process.",
    10: "There are no more devices in the search list.",
    11: "The specified container does not exist.",
    12: "The specified device was not found.",
    17: "There is no free container number left on the controller.",
    20: "The specified disk is already initialized for container usage, and no override was requested.",
    22: "The requested container type cannot be created or morphed by this call.",
    23: "The target of the move is already in use.",
    24: "Too many members were specified for the container.",
    25: "Sizes of primary containers are different",
    26: "The specified stripe size is not supported.",
    27: "The sizes of the specified containers do not match.",
    28: "The channel is not in a mode that allows this operation.",
    29: "The specified option for the failover routine is invalid.",
    30: "The specified mirror function is unknown.",
    31: "The function specified is not supported for this controller.",
    36: "The specified bus number is out of range for this controller.",
    37: "The controller's reply to the container command is not valid.",
    38: "The controller's reply to the container command has an unexpected type.",
    41: "The specified container number is out of range.",
    42: "The specified container is locked.",
    59: "The connection kind is not valid for this operation.",
    66: "The routine called with the specified parameters is not implemented yet.",
    71: "The data given for the command is larger than the controller accepts.",
    72: "The controller refused the command.",
    73: "No handle is available for another connection.",
    82: "The requested API revision is too old for this library.",
    84: "The controller driver is too old for this library.",
    85: "The controller firmware is too old for this library.",
    87: "The controller driver is newer than this library accepts.",
    88: "The controller firmware refused the API revision exchange.",
    89: "There is no room left in the partition table.",
    91: "Out of memory: the library could not allocate the memory it needs.",
    92: "The specified operation was not valid for this function.",
    93: "The container holds a file system.",
    95: "There is no mirror to undo on the specified container.",
    113: "The task for the requested operation is already running.",
    122: "The controller was not opened for read-write access.",
    123: "The access mode of the connection does not allow reading.",
    124: "The access mode of the connection does not allow raw commands.",
    129: "The controller is paused; resume it before making this call.",
    134: "The controller is locked by another process.",
    137: "The requested operation could not be done because there are active containers currently using that disk.",
    145: "The operation cannot be done while a task is running on the specified container or storage device.",
    146: "The total size of the specified spaces is too small.",
    147: "The specified space is not aligned as the controller requires.",
    148: "The specified space is not free space.",
    149: "No free space large enough was found.",
    150: "The specified extents overlap.",
    154: "The free space is smaller than the size the container needs.",
    166: "The call to the controller for NVRAM operations failed.",
    167: "The controller cannot start a recondition operation right now; please try again later.",
    205: "A job is running on the container; the operation cannot be done now.",
    209: "The requested operation cannot be done while the controller is in maintenance mode.",
    211: "A RAID 5 container needs at least three spaces.",
    213: "The host operating system is not supported by this library.",
    226: "The task delay must not be above 100.",
    234: "A server name was given twice.",
    262: "The enclosure sub-command is not valid, or the enclosure was not found.",
    264: "The enclosure management command is not valid.",
    270: "The attempted operation failed because a task is already running on the specified SCSI device.",
    299: "The controller is not paused.",
    301: "The controller is paused; it cannot be opened now.",
    310: "The space is too small to grow the volume.",
    315: "The operating system is using the container.",
    323: "Devices must be given to add members to the container.",
    336: "There are no more events in the queue.",
    337: "The specified Method of Reporting Informational Exceptions (MRIE) field is invalid.",
    368: "The adapter is local; the request is handled on this host.",
    383: "The specified device does not support SMART error detection.",
    384: "The specified device failed to set one or more SMART error detection values.",
    388: "There is no free container number above the host-visible range.",
    402: "The morph partner does not match the container.",
    404: "The controller refused to restore the container.",
    405: "The container cannot be restored in its current state.",
    417: "The cluster partner refused the open.",
    418: "The cluster partner adapter is not found.",
    421: "The source container is no longer usable.",
    423: "Communication to adapter failed.",
    424: "Have no more disk sets.",
    425: "Have no disk sets.",
    426: "The node does not own the disk.",
    428: "The disk is already in a disk set.",
    429: "The disks are on shared channel and non-shared channel.",
    430: "Creating a disk set failed.",
    431: "Adding disks to a disk set failed.",
    433: "The disk is not on the shared channel.",
    434: "Not owner of the disk set.",
    435: "The disk set is owned by someone.",
    439: "A disk set cannot lose all of its drives.",
    449: "Disk set is managed by the host (wolfpack).",
    450: "Can't attach the disk set.",
    461: "The specified devices span either multiple disksets or a diskset and a private channel.",
    466: "The operation to update the error count of the specified S.M.A.R.T. device failed.",
    467: "The operation to clear the error count of the specified S.M.A.R.T. device failed.",
    473: "The adapter name does not match the prefix of this vendor.",
    480: "The container is open on the host.",
    482: "Failed to prepare the container for delete.",
    484: "no rights to open the controller device",
    485: "failed to create mutex",
    486: "failed to get mutex within 120 seconds",
    487: "failed to release mutex",
    488: "failed to destroy mutex",
    489: "failed to create semaphore",
    490: "failed to get semaphore in time",
    491: "failed to post semaphore",
    492: "failed to destroy semaphore",
    493: "failed to create thread",
    494: "failed to signal the adapter event channel",
    495: "The source container is in a state that does not allow the operation.",
    504: "The verify task could not be started or stopped.",
    505: "A verify task is already running on the container.",
    506: "There is no verify task to stop.",
    511: "A diskset with the specified label already exists. Please try the operation again and this time use a unique label.",
    512: "The controller is busy with a host-based rebuild; try again later.",
    514: "The function is not supported on this operating system.",
    518: "The verify operation was not started; too many tasks may be running on the controller.",
    519: "The creation of more than 32 disksets is not supported.",
    520: "The task priority could not be read.",
    526: "The container cannot be scrubbed in its current state.",
    528: "The partition table of the container is full.",
    535: "The operation to update the battery parameters failed.",
    545: "The disk set is found on more than one adapters.",
    547: "The source container is open by the host.",
    553: "At least one of devices you specified is not a failover disk.",
    575: "The clustered controller refused the open.",
    577: "A stripe size cannot be given for a mirror or a volume.",
    581: "There are too many partitions on one device.",
    601: "The currently opened controller does not support battery replacement functions.",
    602: "The currently opened controller does not support software initiated battery reconditioning operations.",
    604: "The controller has no alarm.",
    607: "The spare is too small to protect the container.",
}

# Statuses named only by their group in the callers: distinct texts of that group.
CONTAINER_STATE_STATUSES = [103, 107, 141, 142, 143, 144, 151, 153, 172, 173, 175, 180, 185,
                            186, 212, 223, 356, 406, 508, 128]
OS_USE_STATUSES = [386, 529, 530, 531, 532]
USAGE_STATUSES = [420]


def generic_status_text(status):
    if status in CONTAINER_STATE_STATUSES:
        return "ERROR: The container is in a state that does not allow this operation (state check %d)." % status
    if status in OS_USE_STATUSES:
        return "ERROR: The operating system is using the container or its disk (use check %d)." % status
    if status in USAGE_STATUSES:
        return "ERROR: The container is in use and cannot be changed now (usage check %d)." % status
    return "ERROR: The controller API could not complete the request (status %d)." % status


# The one message in the status range that no status reads.
UNMAPPED_STATUS_MESSAGE = {488: "ERROR: An internal error occurred that has no description of its own."}

FALLBACK_ID = 312
FALLBACK_TEXT = "ERROR TEXT: Could not translate message to its text description. "

# --------------------------------------------------------------------------------------
# Event-notification texts. The ending says where and when; the viewer fills the names.
END_COMPUTER = "%%nl%%Computer : %%host%%%%nl%%TIME : %%time%%%%nl%%DATE : %%date%%%%nl%%%%nl%%"
END_HOST = "%%nl%%Host %%host%%%%nl%%Time %%time%%%%nl%%Date %%date%%%%nl%%%%nl%%"

EVENT_BODIES = {
    524: "The battery on controller %%adapter%% is good.",
    525: "The battery on controller %%adapter%% is low.",
    526: "The battery on controller %%adapter%% failed.",
    527: "The battery on controller %%adapter%% needs reconditioning.",
    528: "Battery reconditioning started on controller %%adapter%%.",
    529: "Battery reconditioning finished on controller %%adapter%%.",
    530: "Controller %%adapter%% was closed.",
    531: "Controller %%adapter%% was paused.",
    532: "Controller %%adapter%% was resumed.",
    533: "The configuration of controller %%adapter%% changed.",
    534: "Disk %%disk%% on controller %%adapter%% failed.",
    535: "Disk %%disk%% on controller %%adapter%% exceeded its SMART thresholds.",
    536: "Controller %%adapter%% says: %%text%%",
    537: "Container %%container%% on controller %%adapter%% changed state.",
    538: "Container %%container%% on controller %%adapter%% failed.",
    539: "Container %%container%% got a drive letter.",
    540: "Container %%container%% lost its letter.",
    541: "A file system was created on container %%container%%.",
    542: "The file system on container %%container%% changed.",
    543: "Failover: disk %%disk%% replaced a failed member of container %%container%%.",
    544: "Failover: no spare is left to protect container %%container%%.",
    545: "Mirror rebuild started on container %%container%%.",
    546: "Mirror rebuild finished on container %%container%%.",
    547: "Mirror rebuild failed on container %%container%%.",
    549: "RAID5 rebuild started on container %%container%%.",
    550: "RAID5 rebuild finished on container %%container%%.",
    551: "RAID5 rebuild failed on container %%container%%.",
    552: "Snapshot space for container %%container%% is running low.",
    553: "Snapshot space for container %%container%% is used up.",
    554: "Fan %%enclosure component id%% is working in enclosure %%enclosure unit id%%.",
    555: "Fan %%enclosure component id%% is running slow in enclosure %%enclosure unit id%%.",
    556: "Fan %%enclosure component id%% was removed from enclosure %%enclosure unit id%%.",
    557: "Power supply %%enclosure component id%% is working in enclosure %%enclosure unit id%%.",
    558: "Power supply %%enclosure component id%% failed in enclosure %%enclosure unit id%%.",
    559: "Power supply %%enclosure component id%% was removed from enclosure %%enclosure unit id%%.",
    560: "Temperature sensor %%enclosure component id%% reads normal in enclosure %%enclosure unit id%%.",
    561: "Temperature sensor %%enclosure component id%% reads too high in enclosure %%enclosure unit id%%.",
    562: "Fan %%enclosure component id%% failed in enclosure %%enclosure unit id%%.",
    563: "Temperature sensor %%enclosure component id%% failed in enclosure %%enclosure unit id%%.",
    564: "Enclosure %%enclosure unit id%% on controller %%adapter%% is not responding.",
    565: "Enclosure %%enclosure unit id%% on controller %%adapter%% is responding again.",
    566: "Door lock %%enclosure component id%% opened in enclosure %%enclosure unit id%%.",
    567: "The alarm sounded in enclosure %%enclosure unit id%%.",
    573: "The battery on controller %%adapter%% is charging.",
    574: "The battery on controller %%adapter%% was replaced.",
    575: "Controller %%adapter%% was added to the system.",
    576: "Controller %%adapter%% was removed from the system.",
    577: "Controller %%adapter%% was added to the system.",
}
# The controller's own message: shown as it came, without the where-and-when lines.
EVENT_PLAIN = {548: "Message from controller %%adapter%%: %%text%%%%nl%%"}

PLACEHOLDERS = {"adapter", "host", "time", "date", "container", "disk", "text",
                "enclosure component id", "enclosure unit id", "nl"}

# --------------------------------------------------------------------------------------
# Formats and slots of run-time details. Keep these formats equal to the KOR_FMT_ macros in
# fa_messages.h: the library formats with those constants, never with the table's copy.
DETAIL_FORMATS = {
    1184: "Failed to open adapter lock file, %3d=%.30s.",
    1186: "Failed to open debug file, %3d=%.30s.",
    1188: "Failed to close adapter lock file, %3d=%.30s.",
    1190: "Failed to create adapter lock file, %3d=%.30s.",
    1192: "Failed to lock/unlock adapter lock file, %3d=%.30s.",
    1194: "The driver could not execute the requested IOCTL %.25s, %3d=%.30s.",
    1197: "Failed to mark container for delete, %3d=%.30s.",
    1200: "Cannot use temporary files for delete prep or delete restore, %.10s caused %3d=%.30s.",
}
FORMAT_MACROS = {
    1184: "KOR_FMT_LOCK_OPEN", 1186: "KOR_FMT_DEBUG_FILE_OPEN", 1188: "KOR_FMT_LOCK_CLOSE",
    1190: "KOR_FMT_LOCK_CREATE", 1192: "KOR_FMT_LOCK_FCNTL", 1194: "KOR_FMT_DRIVER_IOCTL",
    1197: "KOR_FMT_MARK_DELETE", 1200: "KOR_FMT_DELETE_TEMP_FILES",
}
SLOT_LENGTHS = {1185: 69, 1187: 62, 1189: 70, 1191: 71, 1193: 76, 1195: 111, 1198: 72, 1201: 115}


def slot_of(fmt):
    fillers = {"%3d": "nnn", "%.30s": "s" * 30, "%.25s": "s" * 25, "%.10s": "s" * 10}
    return re.sub(r"%3d|%\.30s|%\.25s|%\.10s", lambda m: fillers[m.group(0)], fmt)


# --------------------------------------------------------------------------------------
# Help of the command-line program that shares the library: for each command its purpose,
# its usage line and one line per switch.
SWITCHES = {
    "/wait": "Waits for the task to finish before the prompt returns.",
    "/label": "Gives the container a label of up to 16 characters.",
    "/stripe_size": "Sets the stripe size in bytes: 16K, 32K, 64K or 128K.",
    "/read_cache": "Turns the container's read cache on (TRUE) or off (FALSE).",
    "/write_cache": "Turns the container's write cache on (TRUE) or off (FALSE).",
    "/priority": "Sets the task priority: HIGH, MEDIUM or LOW.",
    "/force": "Does the operation without asking for confirmation.",
    "/unconditional": "Does the operation even when the container is in use.",
    "/size": "Sets the size; add K, M or G for kilobytes, megabytes or gigabytes.",
    "/all": "Applies the command to every object of its kind.",
    "/full": "Shows every field instead of the summary.",
    "/verbose": "Shows the steps of the operation as they happen.",
    "/clear": "Clears the values after they are shown.",
    "/repair": "Repairs the errors that are found.",
    "/no_repair": "Only reports the errors that are found.",
    "/file": "Names the file to read or write.",
    "/partner": "Sends the command to the cluster partner as well.",
    "/enable": "Enables the setting (TRUE) or disables it (FALSE).",
    "/interval": "Sets the interval in seconds.",
    "/count": "Sets how many times the command runs.",
    "/quick": "Skips clearing the new container.",
    "/override": "Uses a disk that is already initialized.",
    "/dedicated": "Makes the spare serve only the named container.",
    "/global": "Makes the spare serve every container on the controller.",
    "/channel": "Names the channel by its number.",
    "/id": "Names the device by its SCSI id.",
    "/lun": "Names the logical unit of the device.",
    "/owner": "Names the host that owns the disk set.",
    "/letter": "Assigns the drive letter given after the equals sign.",
    "/no_letter": "Leaves the container without a drive letter.",
    "/fs_type": "Names the file system type to create.",
    "/block_size": "Sets the file system block size in bytes.",
    "/snapshot_space": "Names the free space that holds the snapshot's saved blocks.",
    "/keep": "Keeps the snapshot when the host restarts.",
    "/temperature": "Sets the temperature limit in degrees Celsius.",
    "/recondition": "Starts a recondition of the battery after the change.",
    "/buses": "Names the buses, as a list of channel numbers.",
    "/timeout": "Sets the time to wait in seconds before giving up.",
    "/output": "Names the file that receives the output instead of the screen.",
    "/append": "Adds the output to the end of the file instead of replacing it.",
    "/level": "Sets how much is shown, 1=least, 5=most.",
    "/type": "Names the kind of object the command works on.",
}

COMMANDS = [
    ("OPEN", "Opens a controller by its name; later commands go to it.", "{controller}", []),
    ("CLOSE", "Closes the open controller.", "", []),
    ("HELP", "Shows the list of commands, or the help of one command.", "[{command}]", []),
    ("EXIT", "Leaves the program.", "", []),
    ("CONTAINER CREATE VOLUME", "Creates a volume container from one or more free spaces.",
     "[/switches] {free space} [{free space}...]", ["/label", "/read_cache", "/write_cache", "/wait"]),
    ("CONTAINER CREATE STRIPE", "Creates a stripe container across two or more disks.",
     "[/switches] {free space} {free space} [...]", ["/label", "/stripe_size", "/read_cache", "/write_cache", "/wait"]),
    ("CONTAINER CREATE MIRROR", "Creates a mirror container from two free spaces of the same size.",
     "[/switches] {free space} {free space}", ["/label", "/quick", "/priority", "/read_cache", "/write_cache", "/wait"]),
    ("CONTAINER CREATE RAID5", "Creates a RAID5 container across three or more disks.",
     "[/switches] {free space} {free space} {free space} [...]", ["/label", "/stripe_size", "/quick", "/priority", "/read_cache", "/write_cache", "/wait"]),
    ("CONTAINER CREATE RAID10", "Creates a stripe of mirrors across an even number of disks.",
     "[/switches] {free space} {free space} {free space} {free space} [...]", ["/label", "/stripe_size", "/quick", "/priority", "/wait"]),
    ("CONTAINER CREATE RAID50", "Creates a stripe of RAID5 groups.",
     "[/switches] {free space} [...]", ["/label", "/stripe_size", "/size", "/priority", "/wait"]),
    ("CONTAINER DELETE", "Deletes a container; its data is lost.",
     "[/switches] {container}", ["/force", "/unconditional"]),
    ("CONTAINER LIST", "Lists the containers of the controller.",
     "[/switches] [{container}]", ["/full", "/all"]),
    ("CONTAINER SHOW", "Shows the properties of one container.",
     "[/switches] {container}", ["/full"]),
    ("CONTAINER EXTEND VOLUME", "Adds free space to a volume container.",
     "[/switches] {container} {free space} [...]", ["/size", "/wait"]),
    ("CONTAINER MORPH", "Changes the type, stripe size or members of a container while it stays online.",
     "[/switches] {container} {free space} [...]", ["/stripe_size", "/priority", "/wait"]),
    ("CONTAINER SCRUB", "Reads every stripe of a redundant container and repairs bad parity.",
     "[/switches] {container}", ["/repair", "/no_repair", "/priority", "/wait"]),
    ("CONTAINER CREATE MIRROR_OF", "Mirrors an existing container onto a free space of the same size.",
     "[/switches] {container} {free space}", ["/priority", "/wait"]),
    ("CONTAINER UNMIRROR", "Removes the second half of a mirror; the container becomes a volume.",
     "[/switches] {container}", ["/force"]),
    ("CONTAINER SPLIT", "Splits a mirror into two volume containers.",
     "[/switches] {container}", ["/label", "/force"]),
    ("CONTAINER PROMOTE", "Makes a volume container redundant by adding members.",
     "[/switches] {container} {free space} [...]", ["/priority", "/wait"]),
    ("CONTAINER MOVE", "Moves a container to other disks.",
     "[/switches] {container} {free space} [...]", ["/priority", "/wait"]),
    ("CONTAINER RESTORE", "Restores a container that the controller took offline.",
     "[/switches] {container}", ["/force"]),
    ("CONTAINER LOCK", "Locks a container against changes.", "{container}", []),
    ("CONTAINER UNLOCK", "Unlocks a locked container.", "{container}", []),
    ("CONTAINER SET CACHE", "Sets the cache of a container.",
     "[/switches] {container}", ["/read_cache", "/write_cache"]),
    ("CONTAINER SET LABEL", "Gives a container a new label.", "{container} {label}", []),
    ("CONTAINER SET PRIORITY", "Sets the priority of the tasks that run on a container.",
     "[/switches] {container}", ["/priority"]),
    ("CONTAINER SET FAILOVER", "Assigns dedicated spares to a container.",
     "[/switches] {container} {device} [...]", ["/dedicated"]),
    ("CONTAINER REMOVE FAILOVER", "Removes dedicated spares from a container.",
     "{container} {device} [...]", []),
    ("CONTAINER SET GLOBAL_FAILOVER", "Makes disks global spares of the controller.",
     "[/switches] {device} [...]", ["/global"]),
    ("CONTAINER REMOVE GLOBAL_FAILOVER", "Removes disks from the global spares.",
     "{device} [...]", []),
    ("CONTAINER SHOW FAILOVER", "Shows the spares of the containers.",
     "[/switches] [{container}]", ["/all"]),
    ("CONTAINER SHOW CACHE", "Shows the cache settings of a container.", "{container}", []),
    ("CONTAINER RELEASE_CACHE", "Writes the cached data of a container to its disks and drops the cache.",
     "{container}", []),
    ("DISK INITIALIZE", "Prepares a disk for container use; its data is lost.",
     "[/switches] {device}", ["/override", "/force", "/wait"]),
    ("DISK UNINITIALIZE", "Removes the container information from a disk.",
     "[/switches] {device}", ["/all", "/force"]),
    ("DISK LIST", "Lists the disks on the controller.",
     "[/switches] [{device}]", ["/full", "/channel"]),
    ("DISK SHOW SPACE", "Shows the used and free spaces of the disks.",
     "[/switches] [{device}]", ["/all"]),
    ("DISK SHOW DEFECTS", "Shows the defect list of a disk.",
     "[/switches] {device}", ["/full"]),
    ("DISK SHOW SMART", "Shows the SMART state and error counts of the disks.",
     "[/switches] [{device}]", ["/all", "/clear"]),
    ("DISK SET SMART", "Changes the SMART error reporting of a disk.",
     "[/switches] {device}", ["/enable", "/interval", "/count"]),
    ("DISK VERIFY", "Reads the whole disk and reports the blocks that fail.",
     "[/switches] {device}", ["/repair", "/no_repair", "/wait"]),
    ("DISK ZERO", "Writes zeros over the whole disk.",
     "[/switches] {device}", ["/force", "/wait"]),
    ("DISK BLINK", "Blinks the activity light of a disk so it can be found.",
     "[/switches] {device}", ["/count"]),
    ("DISK REMOVE DEAD_PARTITIONS", "Removes the partitions of failed containers from a disk.",
     "{device}", []),
    ("DISK SET DEFAULT", "Sets the default channel, id and logical unit for later disk commands.",
     "[/switches]", ["/channel", "/id", "/lun"]),
    ("CONTROLLER DETAILS", "Shows the details of the open controller.",
     "[/switches]", ["/full"]),
    ("CONTROLLER LIST", "Lists the controllers of the system.", "", []),
    ("CONTROLLER PAUSE_IO", "Stops all I/O on the controller so that disks may be changed.",
     "[/switches]", ["/interval"]),
    ("CONTROLLER RESUME_IO", "Resumes I/O on the controller after a pause.", "", []),
    ("CONTROLLER RESCAN", "Looks for disks that were added or removed.", "", []),
    ("CONTROLLER SET ALARM", "Turns the controller's alarm on, off or quiet.",
     "{ON|OFF|QUIET|TEST}", []),
    ("CONTROLLER SHOW BATTERY", "Shows the state of the controller's battery.", "", []),
    ("CONTROLLER SHOW CHANNELS", "Shows the channels of the controller.", "[/switches]", ["/full"]),
    ("CONTROLLER SET DATA_SCRUB", "Turns background data scrubbing on or off.",
     "[/switches]", ["/enable", "/priority"]),
    ("CONTROLLER FIRMWARE SAVE", "Saves the controller's flash to files.",
     "[/switches] {file}", ["/file"]),
    ("CONTROLLER FIRMWARE UPDATE", "Writes a flash image from files into the controller.",
     "[/switches] {file}", ["/file", "/force"]),
    ("DISKSET CREATE", "Creates a disk set from disks on a shared channel.",
     "[/switches] {device} [...]", ["/label", "/owner"]),
    ("DISKSET DELETE", "Deletes a disk set; its disks become free.", "{disk set}", []),
    ("DISKSET LIST", "Lists the disk sets of the controller.", "[/switches]", ["/full"]),
    ("DISKSET ADD", "Adds disks to a disk set.", "{disk set} {device} [...]", []),
    ("DISKSET REMOVE", "Removes disks from a disk set.", "{disk set} {device} [...]", []),
    ("DISKSET MOVE", "Gives a disk set to the cluster partner.",
     "[/switches] {disk set}", ["/partner", "/force"]),
    ("DISKSET SET LABEL", "Gives a disk set a new label.", "{disk set} {label}", []),
    ("ENCLOSURE LIST", "Lists the enclosures and their slots.", "[/switches]", ["/full"]),
    ("ENCLOSURE SHOW FAN", "Shows the fans of an enclosure.", "{enclosure}", []),
    ("ENCLOSURE SHOW POWER", "Shows the power supplies of an enclosure.", "{enclosure}", []),
    ("ENCLOSURE SHOW TEMPERATURE", "Shows the temperature sensors of an enclosure.", "{enclosure}", []),
    ("ENCLOSURE PREPARE SLOT", "Prepares a slot so its disk can be removed.", "{enclosure} {slot}", []),
    ("ENCLOSURE ACTIVATE SLOT", "Brings the disk in a slot into use again.", "{enclosure} {slot}", []),
    ("ENCLOSURE IDENTIFY", "Lights the identify lamp of an enclosure slot.",
     "[/switches] {enclosure} {slot}", ["/count"]),
    ("TASK LIST", "Lists the tasks that run on the controller.", "[/switches]", ["/all"]),
    ("TASK STOP", "Stops a running task.", "{task id}", []),
    ("TASK RESUME", "Resumes a stopped task.", "{task id}", []),
    ("TASK SET PRIORITY", "Changes the priority of a running task.",
     "[/switches] {task id}", ["/priority"]),
    ("LOGFILE START", "Writes everything that follows into a log file.",
     "[/switches] {file}", ["/file"]),
    ("LOGFILE END", "Closes the log file.", "", []),
    ("DIAGNOSTICS SHOW HISTORY", "Shows the controller's event history.",
     "[/switches]", ["/full", "/clear"]),
    ("DIAGNOSTICS DUMP", "Writes the controller's configuration data to a file.",
     "[/switches] {file}", ["/file"]),
    ("SNAPSHOT CREATE", "Takes a snapshot of a container into free space.",
     "[/switches] {container}", ["/snapshot_space", "/label", "/keep", "/letter", "/wait"]),
    ("SNAPSHOT DELETE", "Deletes a snapshot; the container stays as it is.",
     "[/switches] {snapshot}", ["/force"]),
    ("SNAPSHOT LIST", "Lists the snapshots and the space they use.",
     "[/switches]", ["/full", "/all", "/output"]),
    ("SNAPSHOT RESTORE", "Returns a container to the state of one of its snapshots.",
     "[/switches] {snapshot}", ["/force", "/wait", "/priority"]),
    ("SNAPSHOT SET SPACE", "Changes the free space that holds a snapshot's saved blocks.",
     "[/switches] {snapshot} {free space}", ["/snapshot_space", "/size"]),
    ("FILESYSTEM CREATE", "Creates a file system on a container.",
     "[/switches] {container}", ["/fs_type", "/block_size", "/label", "/letter", "/force"]),
    ("FILESYSTEM REMOVE", "Removes the file system of a container; its files are lost.",
     "[/switches] {container}", ["/force", "/unconditional"]),
    ("FILESYSTEM EXTEND", "Grows the file system to fill its container.",
     "[/switches] {container}", ["/size", "/wait"]),
    ("FILESYSTEM LIST", "Lists the file systems on the containers.",
     "[/switches]", ["/full", "/output"]),
    ("DRIVELETTER ASSIGN", "Gives a container a drive letter.",
     "[/switches] {container} {drive letter}", ["/letter", "/force"]),
    ("DRIVELETTER REMOVE", "Takes the drive letter away from a container.",
     "[/switches] {container}", ["/no_letter", "/force"]),
    ("DRIVELETTER LIST", "Lists the drive letters of the containers.", "[/switches]", ["/all"]),
    ("NVRAM SHOW", "Shows the state and size of the controller's NVRAM.",
     "[/switches]", ["/full", "/output"]),
    ("NVRAM CLEAR", "Drops the data kept in the controller's NVRAM.",
     "[/switches]", ["/force"]),
    ("NVRAM SET", "Turns the use of the NVRAM as write cache on or off.",
     "[/switches]", ["/enable", "/force"]),
    ("BATTERY SHOW", "Shows the charge, temperature and state of the battery.",
     "[/switches]", ["/full", "/output", "/level"]),
    ("BATTERY RECONDITION", "Discharges and recharges the battery to measure its capacity.",
     "[/switches]", ["/force", "/wait", "/timeout"]),
    ("BATTERY SET", "Changes the battery's limits.",
     "[/switches]", ["/temperature", "/recondition", "/enable"]),
    ("BATTERY REPLACE", "Tells the controller that a new battery was fitted.",
     "[/switches]", ["/force", "/recondition"]),
    ("DISK SHOW PROPERTIES", "Shows the vendor, model, size and state of a disk.",
     "[/switches] {device}", ["/full", "/output", "/level"]),
    ("DISK SET STATE", "Marks a disk as failed or as good again.",
     "[/switches] {device}", ["/force", "/type"]),
    ("DISK TEST", "Runs the disk's own self test.",
     "[/switches] {device}", ["/quick", "/wait", "/timeout", "/output"]),
    ("DISK SHOW TEST", "Shows the results of the disk's last self test.",
     "[/switches] {device}", ["/full", "/output"]),
    ("DISK SEND_COMMAND", "Sends a raw SCSI command to a disk and shows its answer.",
     "[/switches] {device}", ["/file", "/output", "/timeout", "/force"]),
    ("DISK SET CACHE", "Turns a disk's own write cache on or off.",
     "[/switches] {device}", ["/enable", "/force"]),
    ("CONTROLLER SET BUSES", "Sets the buses that the cluster partners share.",
     "[/switches]", ["/buses", "/partner", "/force"]),
    ("CONTROLLER RESET BUS", "Resets one SCSI bus of the controller.",
     "[/switches]", ["/channel", "/force", "/timeout"]),
    ("CONTROLLER SHOW LOG", "Shows a log kept by the controller.",
     "[/switches]", ["/type", "/output", "/append", "/clear"]),
    ("CONTROLLER SHOW PARAMETERS", "Shows the controller's adjustable parameters.",
     "[/switches]", ["/full", "/output"]),
    ("CONTROLLER SET PARAMETER", "Changes one of the controller's adjustable parameters.",
     "[/switches] {label}", ["/type", "/force"]),
    ("CONTROLLER SET TEMPERATURE", "Sets the temperature at which the controller warns.",
     "[/switches]", ["/temperature"]),
    ("ENCLOSURE SET FAN", "Sets the speed of an enclosure's fans.",
     "[/switches] {enclosure}", ["/level", "/force"]),
    ("ENCLOSURE SET TEMPERATURE", "Sets the temperature at which an enclosure warns.",
     "[/switches] {enclosure}", ["/temperature", "/force"]),
    ("ENCLOSURE SHOW SLOTS", "Shows the slots of an enclosure and their disks.",
     "[/switches] {enclosure}", ["/full", "/output"]),
    ("TASK SHOW", "Shows the progress of one task.",
     "[/switches] {task id}", ["/full", "/interval", "/count"]),
    ("TASK WAIT", "Waits until a task has finished.",
     "[/switches] {task id}", ["/timeout", "/verbose"]),
    ("DIAGNOSTICS SHOW EVENTS", "Shows the events the controller sent since the program started.",
     "[/switches]", ["/full", "/clear", "/output", "/append"]),
    ("DIAGNOSTICS SHOW STATISTICS", "Shows the cache and I/O statistics of the controller.",
     "[/switches]", ["/full", "/clear", "/interval", "/count"]),
    ("CONTAINER SHOW USAGE", "Shows whether the operating system uses a container.",
     "[/switches] {container}", ["/all", "/full"]),
    ("CONTAINER VERIFY", "Checks that the halves or the parity of a container agree.",
     "[/switches] {container}", ["/repair", "/no_repair", "/priority", "/wait"]),
    ("CONTAINER SET SCRUB_RATE", "Sets how fast background scrubbing runs.",
     "[/switches]", ["/priority"]),
    ("DISK SHOW OWNER", "Shows which host owns a disk on a shared channel.",
     "[/switches] {device}", ["/partner", "/full"]),
    ("DISKSET SHOW", "Shows the members, owner and label of a disk set.",
     "[/switches] {disk set}", ["/full", "/output"]),
    ("DISKSET ATTACH", "Makes the containers of a disk set visible on this host.",
     "[/switches] {disk set}", ["/force", "/override"]),
    ("DISKSET DETACH", "Hides the containers of a disk set from this host.",
     "[/switches] {disk set}", ["/force"]),
]

LATER_COMMANDS = [
    ("CONTROLLER SET CLUSTER", "Turns clustering with a partner controller on or off.",
     "[/switches]", ["/enable", "/partner"]),
    ("CONTROLLER SHOW CLUSTER", "Shows the cluster partner and the shared channels.", "", []),
    ("DISKSET SET OWNER", "Makes a host the owner of a disk set.",
     "[/switches] {disk set}", ["/owner", "/force"]),
    ("DISKSET SET SPARE", "Lets a disk set use the global spares.",
     "[/switches] {disk set}", ["/enable"]),
    ("CONTROLLER SHOW NVRAM", "Shows the state of the controller's NVRAM.", "", []),
]


EXAMPLE_VALUES = {
    "{container}": "0", "{free space}": "(0,1,0)", "{device}": "(0,2,0)", "{file}": "flash",
    "{label}": "data", "{disk set}": "0", "{enclosure}": "0", "{slot}": "2", "{task id}": "100",
    "{controller}": "ctl0", "{ON|OFF|QUIET|TEST}": "QUIET", "{snapshot}": "1",
    "{drive letter}": "E",
}


def example_of(name, usage):
    text = usage.replace("[/switches]", "").replace("[...]", "")
    text = re.sub(r"\[\{[^}]*\}\]", "", text)
    text = re.sub(r"\{[^}]*\}", lambda m: EXAMPLE_VALUES[m.group(0)], text)
    return ("Example: %s %s" % (name, " ".join(text.split()))).rstrip()


def help_lines(commands):
    out = []
    for name, purpose, usage, switches in commands:
        out.append("%s: %s" % (name, purpose))
        out.append(("Usage: %s %s" % (name, usage)).rstrip())
        out.append(example_of(name, usage))
        for sw in switches:
            out.append("    %-15s %s" % (sw, SWITCHES[sw]))
    return out


# Usage of the program itself, its debug switches, banners and pager.
PROGRAM_TEXTS = {
    1213: "Usage: cli [/?] [@command_file] [debug switches]",
    1214: "    @command_file  Runs the commands in the file, then leaves the program.",
    1215: "    /?             Shows this help.",
    1216: "Debug switches (the trace is written by the library under the program):",
    1217: "Storage controller command-line utility",
    1218: "Type HELP for the list of commands, EXIT to leave.",
    1219: "No controller is open; use OPEN first.",
    1220: "Command not understood; type HELP for the list of commands.",
    1221: "    -l [n] Select a level of debug messages, 1=fewest messages, 5=most messages, default=no messages",
    1222: "    -f [filename] Enter a name for the debug file, default is '/tmp/dbg.api'",
    1223: "    -m [module] Select the modules to trace; may be given more than once, default=all",
    1224: "       -m all      Trace every module",
    1225: "       -m ADAPTER  Trace the adapter modules: AIF, DRIVER, FIB, IOCTL and SNMP",
    1226: "          AIF      Adapter event notifications",
    1227: "          DRIVER   Driver opens and revision checks",
    1228: "          FIB      Commands sent to the controller and their replies",
    1229: "          IOCTL    Requests to the driver",
    1230: "          SNMP     Network management requests",
    1231: "       -m infra    Trace the infrastructure modules: LOCK, MUTEX, SEMA, SIGNAL and THREAD",
    1232: "          LOCK     Adapter lock files",
    1233: "          MUTEX    Mutexes",
    1234: "          SEMA     Semaphores",
    1235: "          SIGNAL   Signals between processes",
    1236: "          THREAD   Threads",
    1237: "       -m other    Trace the other modules: LATER, MISC, MISSED, TERM and TEXT",
    1238: "          LATER    Routines not done on this platform yet",
    1239: "          MISC     Everything else",
    1240: "          MISSED   Routines this platform does not have",
    1241: "          TERM     Shutdown",
    1242: "          TEXT     Text renderings",
    1243: "       -m DEBUG    Trace the trace itself",
    1244: "       -m THROW    Trace every status that is thrown",
    1245: "Copyright notices are shown by HELP ABOUT.",
    1246: "-- More --",
    1247: "Output stopped.",
    1248: "End of output.",
    1249: "( <SPACEBAR>:next screen, <Enter>:next line, <C>:Continuous, <Q>:Quit Early )",
    1250: "(<SPACEBAR>,<Enter>,<C>,<Q>)",
    1251: "(SPC,Entr,C,Q)",
    1252: "Untitled-",
}

RESOURCE_ERROR_8000 = "Resource Error : Cluster Resource Error.  Controller Error String: %1!s! : %2!s!"


def fail(msg):
    sys.stderr.write("gen_message_table: %s\n" % msg)
    sys.exit(1)


def build():
    msgs = {}

    def put(mid, text, why):
        if mid in msgs:
            fail("message %d given twice (%s)" % (mid, why))
        msgs[mid] = text

    rows = parse_status_map()
    seen = set()
    for status, mid in rows:
        if status in seen:
            continue
        seen.add(status)
        if mid == FALLBACK_ID:
            put(mid, FALLBACK_TEXT, "fallback")
        elif mid in SLOT_LENGTHS:
            pass  # filled with the detail formats below
        else:
            put(mid, STATUS_TEXTS.get(status) or generic_status_text(status), "status %d" % status)
    for mid, text in UNMAPPED_STATUS_MESSAGE.items():
        put(mid, text, "unmapped status message")
    for mid, body in EVENT_BODIES.items():
        put(mid, body + (END_HOST if 550 <= mid <= 567 else END_COMPUTER), "event")
    for mid, text in EVENT_PLAIN.items():
        put(mid, text, "event")
    for mid, fmt in DETAIL_FORMATS.items():
        put(mid, fmt, "format")
        put(mid + 1, slot_of(fmt), "slot")
    for mid, text in PROGRAM_TEXTS.items():
        put(mid, text, "program")
    put(8000, RESOURCE_ERROR_8000, "8000")

    free_help = [i for i in range(580, 1184) if i not in msgs]
    lines = help_lines(COMMANDS)
    if len(lines) < len(free_help):
        fail("%d help lines for %d help messages" % (len(lines), len(free_help)))
    for mid, text in zip(free_help, lines):
        put(mid, text, "help")
    free_later = [i for i in range(8000, 8032) if i not in msgs]
    lines = help_lines(LATER_COMMANDS)
    if len(lines) < len(free_later):
        fail("%d later help lines for %d messages" % (len(lines), len(free_later)))
    for mid, text in zip(free_later, lines):
        put(mid, text, "later help")
    return msgs, rows


def check(msgs, rows):
    ids = sorted(msgs)
    want = list(range(1, 1255)) + list(range(8000, 8032))
    if ids != want:
        missing = sorted(set(want) - set(ids))
        extra = sorted(set(ids) - set(want))
        fail("ids wrong: missing %s extra %s" % (missing[:20], extra[:20]))
    for mid, text in msgs.items():
        try:
            text.encode("ascii")
        except UnicodeEncodeError:
            fail("message %d is not 7-bit text" % mid)
    statuses = {s for s, _ in rows}
    for s, m in rows:
        if m not in msgs:
            fail("status %d maps to missing message %d" % (s, m))
        if len(msgs[m]) + 1 > 320:
            fail("text of status %d (message %d) does not fit 320 bytes" % (s, m))
    unmapped = sorted(set(range(1, 608)) - statuses)
    if unmapped != [52, 53, 283, 297, 311, 460, 500, 501, 521, 536, 537, 538, 539, 541, 544, 550, 580, 582]:
        fail("statuses without a row: %s" % unmapped)
    if len(statuses) != 589:
        fail("%d statuses mapped" % len(statuses))
    reached = {m for _, m in rows}
    if sorted(set(range(1, 524)) - reached) != [488]:
        fail("status messages not reached: %s" % sorted(set(range(1, 524)) - reached))
    # Pinned texts and lengths.
    if msgs[1] != "OK: The operation was successful." or len(msgs[1]) != 33:
        fail("message 1")
    if len(msgs[312]) != 65 or not msgs[312].endswith(" "):
        fail("message 312")
    if len(msgs[540]) != 119:
        fail("message 540 is %d characters, must be 119" % len(msgs[540]))
    if msgs[575] != msgs[577]:
        fail("575 and 577 must carry the same text")
    if msgs[562] != ("Fan %%enclosure component id%% failed in enclosure %%enclosure unit id%%."
                     "%%nl%%Host %%host%%%%nl%%Time %%time%%%%nl%%Date %%date%%%%nl%%%%nl%%"):
        fail("message 562")
    for mid in list(range(524, 550)) + list(range(573, 578)):
        if mid != 548 and not msgs[mid].endswith(END_COMPUTER):
            fail("event %d ending" % mid)
    for mid in range(550, 568):
        if not msgs[mid].endswith(END_HOST):
            fail("event %d ending" % mid)
    if msgs[548].endswith(END_COMPUTER) or msgs[548].endswith(END_HOST):
        fail("event 548 ending")
    for mid in list(range(524, 568)) + list(range(573, 578)):
        for name in re.findall(r"%%([^%]*)%%", msgs[mid]):
            if name not in PLACEHOLDERS:
                fail("event %d has placeholder %r" % (mid, name))
    for mid, length in SLOT_LENGTHS.items():
        if len(msgs[mid]) != length:
            fail("slot %d is %d bytes, must be %d" % (mid, len(msgs[mid]), length))
    texts = {}
    for mid, text in msgs.items():
        if mid in (575, 577) or (580 <= mid <= 1183) or mid >= 8000:
            continue
        if text in texts:
            fail("messages %d and %d carry the same text" % (texts[text], mid))
        texts[text] = mid


def c_string(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "?":
            out.append("\\?")  # no trigraphs, whatever the compiler's mode
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def write(msgs):
    lines = [
        "// Generated by apps/korapi/tools/gen_message_table.py from the texts kept there;",
        "// change the generator and run it again rather than editing this file.",
        "",
        '#include "apps/korapi/fa_messages.h"',
        "",
        "// Every message of the controller API, in ascending id order.",
        "constexpr KorMessageText kKorMessageTexts[kKorMessageCount] = {",
    ]
    for mid in sorted(msgs):
        lines.append("    {%d, %d, %s}," % (mid, len(msgs[mid]), c_string(msgs[mid])))
    lines += [
        "};",
        "",
        "constexpr int32_t kKorMessagePoolSize = korMessagePoolSize(kKorMessageTexts, kKorMessageCount);",
        "",
        "static_assert(korMessageTextsConsistent(kKorMessageTexts, kKorMessageCount),",
        '              "ids ascending, lengths matching the texts");',
        "static_assert(kKorMessageTexts[kKorMessageCount - 1].id == kKorHighestMessageId);",
    ]
    for mid, macro in sorted(FORMAT_MACROS.items()):
        lines.append("static_assert(korSameText(korMessageText(kKorMessageTexts, kKorMessageCount, %d), %s));"
                     % (mid, macro))
    lines.append("")
    with open(OUTPUT, "w") as f:
        f.write("\n".join(lines))


def main():
    msgs, rows = build()
    check(msgs, rows)
    write(msgs)
    print("wrote %d messages, pool %d bytes" % (len(msgs), sum(len(t) + 1 for t in msgs.values())))


if __name__ == "__main__":
    main()
