// Texts of codes and records for the debug trace.
#include "apps/korapi/faux_ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <inttypes.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "apps/korapi/faos.h"

namespace {

// Turns numeric codes and system records into readable text and sends whole records as lines to
// the debug trace. Sparse tables pair codes with literals, one search function reads them, and
// thin wrappers replace a miss with a fallback word, except the container command lookup, which
// passes the null on. The printers combine these renderers and hand the result to faux_Trace,
// which filters by module and level; two of them ask faux_TraceEnabled first, because arguments
// are rendered before the call can reject them. The one piece of changing state is a thread-local
// buffer for container texts, overwritten by the next such text on the same thread.
struct Name {
  uint32_t code;
  // Points at a string literal, so the text lives as long as the program and callers may keep the
  // pointer without copying or freeing it.
  const char* text;
};

// N is deduced from the array itself, so a table can grow without a separate length to keep in
// step. It accepts real arrays only; a plain pointer to a table would not compile.
template <size_t N>
const char* lookup(const Name (&table)[N], uint32_t code) {
  // Linear search by code, not by index, because the tables have gaps. If a code were entered
  // twice, the first row would win without any notice.
  for (const Name& name : table)
    if (name.code == code) return name.text;
  // Null marks a miss, for example code 5 in kCtCommands, which goes from 4 to 6. Callers must
  // replace or test it before it reaches a %s.
  return nullptr;
}

// Code 7 has a name of its own, KOR_ACC_UNKNOWN, which is not the same result as the fallback
// "unknown" given for 10 and above.
const Name kAccess[] = {{0, "KOR_ACC_READ_ONLY"},       {1, "KOR_ACC_READ_WRITE"},
                        {2, "KOR_ACC_LL_READ_ONLY"},    {3, "KOR_ACC_LL_READ_WRITE"},
                        {4, "KOR_ACC_SNAPSHOT"},        {5, "KOR_ACC_LL_SNAPSHOT"},
                        {6, "KOR_ACC_UTILITY"},         {7, "KOR_ACC_UNKNOWN"},
                        {8, "KOR_TUV_CLUSTER_MANAGER"}, {9, "KOR_TUV_LL_CLUSTER_MANAGER"}};

// Starts at 1, so a zeroed field is shown as "unknown", while a stored 1 is shown as
// KOR_AVL_UNKNOWN. The two texts let a reader tell an unset value from a reported one.
const Name kAvail[] = {{1, "KOR_AVL_UNKNOWN"}, {2, "KOR_AVL_READ_ONLY"}, {3, "KOR_AVL_READ_WRITE"}};

// The codes come in blocks with holes, such as 106 between 105 and 107. A code in a hole gets the
// fallback text of the wrapper, not the name of a neighbour.
const Name kFibCommands[] = {{1, "TestCommandResponse"},
                             {2, "TestAdapterCommand"},
                             {100, "LastTestCommand"},
                             {101, "ReinitHostNormCommandQueue"},
                             {102, "ReinitHostHighCommandQueue"},
                             {103, "ReinitHostHighRespQueue"},
                             {104, "ReinitHostNormRespQueue"},
                             {105, "ReinitAdapNormCommandQueue"},
                             {107, "ReinitAdapHighCommandQueue"},
                             {108, "ReinitAdapHighRespQueue"},
                             {109, "ReinitAdapNormRespQueue"},
                             {110, "InterfaceShutdown"},
                             {120, "DmaCommandFib"},
                             {121, "StartProfile"},
                             {122, "TermProfile"},
                             {123, "SpeedTest"},
                             {124, "TakeABreakPt"},
                             {125, "RequestPerfData"},
                             {126, "SetInterruptDefTimer"},
                             {127, "SetInterruptDefCount"},
                             {128, "GetInterruptDefStatus"},
                             {129, "LastCommCommand"},
                             {300, "NuFileSystem"},
                             {301, "UFS"},
                             {302, "HostFileSystem"},
                             {303, "LastFileSystemCommand"},
                             {500, "ContainerCommand"},
                             {550, "ClusterCommand"},
                             {600, "ScsiPortCommand"},
                             {700, "AifRequest"},
                             {701, "CheckRevision"},
                             {702, "KorHostShutdown"},
                             {703, "RequestAdapterInfo"},
                             {704, "IsAdapterPaused"},
                             {707, "LastMiscCommand"}};

// Row 1 is the structure type that fauxAscii_KOR_TFibCommand insists on before it looks into the
// data of a record.
const Name kStructTypes[] = {{1, "TFib"}, {2, "TQe"}, {3, "TCtPerf"}};

// Code 0 yields the four-letter text "Null", which is a hit and not a null pointer. Holes such as
// 5 and 20 do yield a null pointer, and the caller then prints the number instead.
const Name kCtCommands[] = {{0, "Null"},
                            {1, "GET_SLICE_COUNT"},
                            {2, "GET_PARTITION_COUNT"},
                            {3, "GET_PARTITION_INFO"},
                            {4, "GET_CONTAINER_COUNT"},
                            {6, "WRITE_MBR"},
                            {7, "WRITE_PARTITION"},
                            {8, "UPDATE_PARTITION"},
                            {9, "UNLOAD_CONTAINER"},
                            {10, "CONFIG_SINGLE_PRIMARY"},
                            {11, "READ_CONFIG_AGE"},
                            {12, "WRITE_CONFIG_AGE"},
                            {13, "READ_SERIAL_NUMBER"},
                            {14, "ZERO_PAR_ENTRY"},
                            {15, "READ_MBR"},
                            {16, "READ_PARTITION"},
                            {17, "DESTROY_CONTAINER"},
                            {18, "DESTROY2_CONTAINER"},
                            {19, "SLICE_SIZE"},
                            {21, "MOVE_CONTAINER"},
                            {22, "READ_LAST_DRIVE"},
                            {23, "WRITE_LAST_DRIVE"},
                            {24, "UNMIRROR"},
                            {25, "MIRROR_DELAY"},
                            {26, "GEN_MIRROR"},
                            {27, "GEN_MIRROR2"},
                            {28, "TEST_CONTAINER"},
                            {29, "MOVE2"},
                            {30, "SPLIT"},
                            {31, "SPLIT2"},
                            {32, "SPLIT_BROKEN"},
                            {33, "SPLIT_BROKEN2"},
                            {34, "RECONFIG"},
                            {35, "BREAK2"},
                            {37, "MERGE2"},
                            {38, "MERGE"},
                            {39, "FORCE_ERROR"},
                            {40, "CLEAR_ERROR"},
                            {42, "CLEAR_FAILOVER"},
                            {43, "GET_FAILOVER_DATA"},
                            {44, "VOLUME_ADD"},
                            {45, "VOLUME_ADD2"},
                            {46, "MIRROR_STATUS"},
                            {47, "COPY_STATUS"},
                            {48, "COPY"},
                            {49, "UNLOCK_CONTAINER"},
                            {50, "LOCK_CONTAINER"},
                            {51, "MAKE_READ_ONLY"},
                            {53, "CLEAN_DEAD"},
                            {54, "ABORT_MIRROR_COMMAND"},
                            {57, "GET_NVLOG_ENTRY"},
                            {58, "GET_DELAY"},
                            {59, "ZERO_CONTAINER_SPACE"},
                            {60, "GET_ZERO_STATUS"},
                            {61, "SCRUB"},
                            {62, "GET_SCRUB_STATUS"},
                            {63, "GET_SLICE_INFO"},
                            {65, "PAUSE_IO"},
                            {66, "RELEASE_IO"},
                            {67, "SCRUB2"},
                            {68, "MCHECK"},
                            {69, "CORRUPT"},
                            {70, "GET_TASK_COUNT"},
                            {71, "PROMOTE"},
                            {72, "SET_DEAD"},
                            {73, "CONTAINER_OPTIONS"},
                            {74, "GET_NV_PARAM"},
                            {75, "GET_PARAM"},
                            {76, "NV_PARAM_SIZE"},
                            {77, "COMMON_PARAM_SIZE"},
                            {78, "PLATFORM_PARAM_SIZE"},
                            {79, "SET_NV_PARAM"},
                            {80, "ABORT_SCRUB"},
                            {83, "CONTINUE_DATA"},
                            {84, "STOP_DATA"},
                            {85, "GET_PARTITION_TABLE"},
                            {86, "GET_DISK_PARTITIONS"},
                            {87, "GET_MISC_STATUS"},
                            {88, "GET_CONTAINER_PERF_INFO"},
                            {89, "GET_TIME"},
                            {90, "READ_DATA"},
                            {93, "DRAINIO"},
                            {94, "RELEASEIO"},
                            {95, "GET_NVRAM"},
                            {96, "GET_MEMORY"},
                            {97, "PRINT_CT_LOG"},
                            {98, "ADD_LEVEL"},
                            {99, "NV_ZERO"},
                            {100, "READ_SIGNATURE"},
                            {101, "THROTTLE_ON"},
                            {102, "THROTTLE_OFF"},
                            {103, "GET_THROTTLE_STATS"},
                            {104, "MAKE_SNAPSHOT"},
                            {105, "REMOVE_SNAPSHOT"},
                            {106, "WRITE_USER_FLAGS"},
                            {107, "READ_USER_FLAGS"},
                            {108, "MONITOR"},
                            {109, "GEN_MORPH"},
                            {110, "GET_SNAPSHOT_INFO"},
                            {111, "CACHE_SET"},
                            {112, "CACHE_STAT"},
                            {113, "TRACE_START"},
                            {114, "TRACE_STOP"},
                            {115, "TRACE_ENABLE"},
                            {116, "TRACE_DISABLE"},
                            {117, "FORCE_CORE_DUMP"},
                            {118, "SET_SERIAL_NUMBER"},
                            {119, "RESET_SERIAL_NUMBER"},
                            {120, "ENABLE_RAID5"},
                            {121, "CLEAR_VALID_DUMP_FLAG"},
                            {122, "GET_MEM_STATS"},
                            {123, "GET_CORE_SIZE"},
                            {125, "STOP_DUMPS"},
                            {128, "MOVE_PARTITION"},
                            {129, "FLUSH_CACHE"},
                            {130, "READ_NAME"},
                            {131, "WRITE_NAME"},
                            {132, "TOSS_CACHE"},
                            {133, "LOCK_DRAINIO"},
                            {134, "CONTAINER_OFFLINE"},
                            {135, "SET_CACHE_SIZE"},
                            {136, "CLEAN_SHUTDOWN_STATUS"},
                            {137, "CLEAR_DISKLOG_ON_DISK"},
                            {138, "CLEAR_ALL_DISKLOG"},
                            {139, "CACHE_FAVOR"},
                            {140, "READ_PASSTHRU_MBR"},
                            {141, "SCRUB_NOFIX"},
                            {142, "SCRUB2_NOFIX"},
                            {143, "FLUSH"},
                            {144, "REBUILD"},
                            {145, "FLUSH_CONTAINER"},
                            {146, "RESTART"},
                            {147, "GET_CONFIG_STATUS"},
                            {148, "TRACE_FLAG"},
                            {149, "RESTART_MORPH"},
                            {150, "GET_TRACE_INFO"},
                            {151, "GET_TRACE_ITEM"},
                            {152, "COMMIT_CONFIG"},
                            {153, "CONTAINER_EXISTS"},
                            {154, "GET_SLICE_FROM_DEVT"},
                            {155, "OPEN_READ_WRITE"},
                            {156, "WRITE_MEMORY_BLOCK"},
                            {157, "GET_CACHE_PARAMS"},
                            {158, "CRAZY_CACHE"},
                            {159, "GET_PROFILE_STRUCT"},
                            {160, "SET_IO_TRACE_FLAG"},
                            {161, "GET_IO_TRACE_STRUCT"},
                            {162, "CID_TO_64BITS_UID"},
                            {163, "64BITS_UID_TO_CID"},
                            {164, "PAR_TO_64BITS_UID"},
                            {165, "CID_TO_32BITS_UID"},
                            {166, "32BITS_UID_TO_CID"},
                            {167, "PAR_TO_32BITS_UID"},
                            {168, "SET_FAILOVER_OPTION"},
                            {169, "GET_FAILOVER_OPTION"},
                            {170, "STRIPE_ADD2"},
                            {171, "CREATE_VOLUME_SET"},
                            {172, "CREATE_STRIPE_SET"},
                            {178, "GET_CONTAINER_INFO"},
                            {179, "CREATE_CONTAINER"},
                            {212, "LAST_COMMAND"}};
// Stops the build when a row is added or lost without changing the count here. It checks the
// number of rows only, so a duplicated code or a text on the wrong code still compiles.
static_assert(sizeof kCtCommands / sizeof kCtCommands[0] == 161, "161 container command names");

// Code 15 has no row, so it is shown as "unknown", whereas 4 and 17 are hits whose names merely
// contain that word.
const Name kUsages[] = {{0, "KOR_CU_NONE"},          {1, "KOR_CU_RESERVED1"},  {2, "KOR_CU_MULTI_PARTTN"},
                        {3, "KOR_CU_NOT_AVAILABLE"}, {4, "KOR_CU_UNKNOWN"},    {5, "KOR_CU_RESERVED2"},
                        {6, "KOR_CU_SNAPSHOT_DEAD"}, {7, "KOR_CU_NTFS"},       {8, "KOR_CU_FAT"},
                        {9, "KOR_CU_HPFS"},          {10, "KOR_CU_BUSY"},      {11, "KOR_CU_NETWARE"},
                        {12, "KOR_CU_UX_VALID"},     {13, "KOR_CU_UX_OPEN"},   {14, "KOR_CU_UX_DELETED"},
                        {16, "KOR_CU_UX_UNMAPPED"},  {17, "KOR_CU_UX_UNKNOWN"}};

// Keeps null out of the trace formats, where a null argument for %s is undefined behaviour. The
// fallback is returned as is, so it has to be a literal or something else that outlives the
// caller's use.
const char* orDefault(const char* text, const char* fallback) { return text != nullptr ? text : fallback; }

// Holds the texts that carry a number. The longest are 27 characters of fixed text, up to 11 for a
// signed 32-bit number and a closing bracket, 39 in all plus the terminator, so 64 bytes leave
// room.
thread_local char containerText[64];

}  // namespace

const char* fauxAscii_KOR_Access(uint32_t access) { return orDefault(lookup(kAccess, access), "unknown"); }
const char* fauxAscii_KOR_Avail(uint32_t availability) {
  return orDefault(lookup(kAvail, availability), "unknown");
}
// The fallback names the kind of code that was missed, so in a line with several names one can see
// which lookup failed.
const char* fauxAscii_KOR_FIBCommand(uint32_t command) {
  return orDefault(lookup(kFibCommands, command), "unknown FIB_COMMAND");
}
const char* fauxAscii_KOR_FIBStructType(uint32_t type) {
  return orDefault(lookup(kStructTypes, type), "unknown STRUCT_TYPES");
}
// Hands the miss on as null on purpose of use: fauxAscii_KOR_TFibCommand tests for it to print the
// raw number. Do not pass this result straight to a %s.
const char* fauxAscii_KOR_CtCommand(uint32_t code) { return lookup(kCtCommands, code); }
const char* fauxAscii_KOR_Usage(uint32_t usage) { return orDefault(lookup(kUsages, usage), "unknown"); }

// Names the inner command of a container record. The outer size picks the layout, and the layout
// decides which word of the data holds the code. The result is a literal or containerText, so it
// must be used before the next call on the same thread.
const char* fauxAscii_KOR_TFibCommand(const _FIB* fib) {
  // The null test has to come first, since the other two read the header. The empty result lets
  // fauxPrint_FIB print every other kind of record with nothing after the colon.
  if (fib == nullptr || fib->Header.StructType != 1 || fib->Header.Command != KOR_FIB_CONTAINER_COMMAND)
    return "";
  const uint32_t size = fib->Header.Size;
  // With size 464 the code is read at offset 4 of the data; with size 12 it is read at offset 0.
  // Swapping the two would name the wrong field without any error.
  if (size == 464) {
    const uint32_t code = korGetU32(fib->data, 4);
    // Returns the literal directly, leaving containerText untouched. Code 9 gives
    // "UNLOAD_CONTAINER" here, while code 5 has no row and falls through to "[unknown
    // CTCOMMAND:5]".
    if (const char* name = fauxAscii_KOR_CtCommand(code)) return name;
    // The cast matches %d, so a code with the top bit set is printed as a negative number;
    // 0xFFFFFFFF appears as -1.
    std::snprintf(containerText, sizeof containerText, "[unknown CTCOMMAND:%d]", static_cast<int>(code));
  } else if (size == 12) {
    const uint32_t command = korGetU32(fib->data, 0);
    // Only command 1 has a name in this layout; command 2 would be shown as "[unknown
    // MNTINFO:VMCOMMAND:2]".
    if (command == 1) return "VM_NameServe";
    std::snprintf(containerText, sizeof containerText, "[unknown MNTINFO:VMCOMMAND:%d]",
                  static_cast<int>(command));
  } else {
    // For any other size the data is not read at all, as its layout is not known here. A size of
    // 100 gives "[unknown TFib, Header.Size:100]".
    std::snprintf(containerText, sizeof containerText, "[unknown TFib, Header.Size:%d]",
                  static_cast<int>(size));
  }
  return containerText;
}

// Compares with plain numbers, so the names are right only where the platform gives F_GETLK and
// F_SETLK the values 5 and 6. Any other command, 7 included, is "unknown".
const char* fauxAscii_OS_Cmd(int cmd) { return cmd == 5 ? "F_GETLK" : cmd == 6 ? "F_SETLK" : "unknown"; }
// Like the command, the lock type is matched by number and not through the fcntl.h macros; a port
// to a platform that numbers them differently must change these values.
const char* fauxAscii_OS_Type(int type) {
  return type == 0 ? "F_RDLCK" : type == 1 ? "F_WRLCK" : type == 2 ? "F_UNLCK" : "unknown";
}
const char* fauxAscii_OS_Whence(int whence) {
  return whence == 0 ? "SEEK_SET" : whence == 1 ? "SEEK_CUR" : whence == 2 ? "SEEK_END" : "unknown";
}

// Renders 28 characters plus the terminator: the hex value, then three groups for the special
// bits, the type and the permissions. A directory with mode 0x41ED becomes " 0x000041ed --- -d
// rwxr-xr-x", with a leading space. A smaller buffer gets a cut but terminated text.
char* fauxAscii_OS_mode(char* buffer, size_t size, uint32_t mode) {
  // Captures mode by value and gives the letter or a dash, so each flag keeps its column whether
  // it is set or not.
  auto bit = [mode](uint32_t flag, char letter) { return (mode & flag) != 0 ? letter : '-'; };
  // The type is a number in the top four bits, not a set of flags, so it is compared whole.
  // Testing bit 0x4000 alone would also show a block device (0x6000) or a socket (0xC000) as a
  // directory.
  const uint32_t type = mode & 0xF000;
  // Sticky, set-group and set-user get their own columns instead of replacing an x, so the execute
  // bits stay visible beside them.
  std::snprintf(buffer, size, " 0x%08" PRIx32 " %c%c%c %c%c %c%c%c%c%c%c%c%c%c", mode, bit(0x200, 't'),
                bit(0x400, 'g'), bit(0x800, 'u'), type == 0xA000 ? 'l' : '-', type == 0x4000 ? 'd' : '-',
                bit(0x100, 'r'), bit(0x80, 'w'), bit(0x40, 'x'), bit(0x20, 'r'), bit(0x10, 'w'),
                bit(0x8, 'x'), bit(0x4, 'r'), bit(0x2, 'w'), bit(0x1, 'x'));
  return buffer;
}

// Goes through a local copy so that the caller's size is respected: ctime_r takes no size and
// writes its full text regardless. The time is shown in the local time zone.
char* fauxAscii_OS_time_t(char* buffer, size_t size, time_t time) {
  char text[32] = {};
  // ctime_r returns null for a time it cannot convert, and the text may then be unusable, so it is
  // reset to empty and the trace line still gets a valid string.
  if (ctime_r(&time, text) == nullptr) text[0] = 0;
  // ctime_r ends its text with a newline, which would break the trace line in the middle. Writing
  // the terminator over it also ends the loop's text, though the loop itself steps on into the
  // zeroed rest and stops there.
  for (char* p = text; *p != 0; ++p)
    if (*p == '\n') *p = 0;
  std::snprintf(buffer, size, "%s", text);
  return buffer;
}

char* fauxAscii_OS_dki_ctype(char* buffer, size_t size, int) {
  std::snprintf(buffer, size, "unknown");
  return buffer;
}

// The record must not be null, as the header is read for the size and both names; the null test in
// fauxAscii_KOR_TFibCommand does not cover those reads.
void fauxPrint_FIB(uint64_t module, int level, const char* label, const _FIB* fib) {
  if (!faux_TraceEnabled(module, level)) return;  // the names cost more than the send
  // Just one of the three names can come from containerText, so the shared buffer is not
  // overwritten while this line is being built.
  faux_Trace(module, level, "-- %s: Size=%d, StructType=%s, Command=%s:%s\n", label, fib->Header.Size,
             fauxAscii_KOR_FIBStructType(fib->Header.StructType),
             fauxAscii_KOR_FIBCommand(fib->Header.Command), fauxAscii_KOR_TFibCommand(fib));
}

// Reads four bytes from revision, lowest index first: {1, 2, 3, 4} is printed as dash=1, type=2,
// minor=3, major=4. The array size in the parameter is not enforced by the compiler.
void fauxPrint_REVISION(uint64_t module, int level, const char* label, uint32_t buildNumber,
                        const uint8_t revision[4]) {
  // No check beforehand, because the arguments cost next to nothing and faux_Trace filters by
  // itself.
  faux_Trace(module, level, "-- %s: BN=%d, dash=%d, type=%d, minor=%d, major=%d\n", label,
             static_cast<int>(buildNumber), revision[0], revision[1], revision[2], revision[3]);
}

void fauxPrint_UnixQueryDisk(uint64_t module, int level, const char* label, int container, int instance,
                             int bus, int target, int lun, int valid, int locked, int deleted) {
  // The three flags are C-style truth values, so any nonzero number, not just 1, is printed as
  // TRUE.
  faux_Trace(module, level,
             "%s: ctr=%d, Instance=%d, Bus=%d, Target=%d, Lun=%d, Valid=%s, Locked=%s, Deleted=%s\n", label,
             container, instance, bus, target, lun, valid ? "TRUE" : "FALSE", locked ? "TRUE" : "FALSE",
             deleted ? "TRUE" : "FALSE");
}

// The wide file types of this platform are printed through long long, never through %ld.
void fauxPrint_OS_FileLock(uint64_t module, int level, const char* label, int fd, int cmd,
                           const struct flock* lock) {
  // The lock is read while the arguments are built, before the filter is applied, so it must be
  // valid even when tracing is off.
  faux_Trace(module, level,
             "-- %s: psd=%d, cmd=%s, l_type=%s, l_whence=%s, l_start=%lld, l_len=%lld, l_pid=%lld\n", label,
             fd, fauxAscii_OS_Cmd(cmd), fauxAscii_OS_Type(lock->l_type), fauxAscii_OS_Whence(lock->l_whence),
             static_cast<long long>(lock->l_start), static_cast<long long>(lock->l_len),
             static_cast<long long>(lock->l_pid));
}

// Splits one record over three trace lines. Each is sent on its own, so lines of other threads can
// land between them.
void fauxPrint_OS_StatStruct(uint64_t module, int level, const char* label, const struct stat* status) {
  if (!faux_TraceEnabled(module, level)) return;
  // Three separate time buffers are needed because all three texts are arguments of one call; with
  // a shared buffer the line would show the same time three times.
  char mode[40], atime[32], mtime[32], ctime[32];
  // The label length serves as the width of the padding in the two continuation lines, as the * in
  // a printf format takes an int.
  const int indent = static_cast<int>(std::strlen(label));
  faux_Trace(module, level,
             "-- %s: st_dev=%llu, st_ino=%llu, st_mode=%s, st_nlink=%llu, st_uid=%llu, st_gid=%llu,\n", label,
             static_cast<unsigned long long>(status->st_dev), static_cast<unsigned long long>(status->st_ino),
             fauxAscii_OS_mode(mode, sizeof mode, static_cast<uint32_t>(status->st_mode)),
             static_cast<unsigned long long>(status->st_nlink),
             static_cast<unsigned long long>(status->st_uid),
             static_cast<unsigned long long>(status->st_gid));
  // Prints an empty string padded to the label's length. With the label "open" the first line has
  // "-- open: ", 9 characters, and this one has 3 + 4 + 2 spaces, so the fields line up.
  faux_Trace(module, level, "   %*.*s  st_rdev=%llu, st_size=%llu, st_blksize=%llu, st_blocks=%llu,\n",
             indent, indent, "", static_cast<unsigned long long>(status->st_rdev),
             static_cast<unsigned long long>(status->st_size),
             static_cast<unsigned long long>(status->st_blksize),
             static_cast<unsigned long long>(status->st_blocks));
  // st_atime and its two companions give whole seconds; the finer part of the time stamps does not
  // appear in the trace.
  faux_Trace(module, level, "   %*.*s  st_atim=%s, st_mtim=%s, st_ctim=%s\n", indent, indent, "",
             fauxAscii_OS_time_t(atime, sizeof atime, status->st_atime),
             fauxAscii_OS_time_t(mtime, sizeof mtime, status->st_mtime),
             fauxAscii_OS_time_t(ctime, sizeof ctime, status->st_ctime));
}

void fauxPrint_OS_FStatStruct(uint64_t module, int level, const char* label, int fd) {
  struct stat status;
  // The record is filled only when fstat succeeds, so on failure, such as a closed descriptor,
  // nothing is printed rather than an uninitialized structure.
  if (::fstat(fd, &status) == 0) fauxPrint_OS_StatStruct(module, level, label, &status);
}

void fauxPrint_OS_dirent(uint64_t module, int level, const char* label, const struct dirent* entry) {
  // The casts fit the varying widths of these fields to %llu. The name is printed as a string up
  // to its terminator, in quotes so that spaces at its ends can be seen.
  faux_Trace(module, level, "-- %s: ino_t=%llu, d_off=%llu, d_reclen=%llu, d_name='%s'\n", label,
             static_cast<unsigned long long>(entry->d_ino), static_cast<unsigned long long>(entry->d_off),
             static_cast<unsigned long long>(entry->d_reclen), entry->d_name);
}

void fauxPrint_OS_dk_cfio(uint64_t, int, const char*, const void*) {}
