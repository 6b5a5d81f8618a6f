#pragma once

// Texts of codes and records for the debug trace. Every renderer returns a literal, or for an
// unknown code a thread-local buffer, so that two tracing threads never share one.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "apps/korapi/fa_fib.h"

struct dirent;
struct flock;

const char* fauxAscii_KOR_Access(uint32_t access);
const char* fauxAscii_KOR_Avail(uint32_t availability);
const char* fauxAscii_KOR_FIBCommand(uint32_t command);
const char* fauxAscii_KOR_FIBStructType(uint32_t type);
const char* fauxAscii_KOR_TFibCommand(const _FIB* fib);
const char* fauxAscii_KOR_CtCommand(uint32_t code);  // null for a code without a name
const char* fauxAscii_KOR_Usage(uint32_t usage);
const char* fauxAscii_OS_Cmd(int cmd);
const char* fauxAscii_OS_Type(int type);
const char* fauxAscii_OS_Whence(int whence);
// Into the caller's buffer (at least 32 bytes; 26 for the time).
char* fauxAscii_OS_mode(char* buffer, size_t size, uint32_t mode);
char* fauxAscii_OS_time_t(char* buffer, size_t size, time_t time);
char* fauxAscii_OS_dki_ctype(char* buffer, size_t size, int type);

// Print helpers: one trace line (or three) through the debug trace.
void fauxPrint_FIB(uint64_t module, int level, const char* label, const _FIB* fib);
void fauxPrint_REVISION(uint64_t module, int level, const char* label, uint32_t buildNumber,
                        const uint8_t revision[4]);
void fauxPrint_UnixQueryDisk(uint64_t module, int level, const char* label, int container, int instance,
                             int bus, int target, int lun, int valid, int locked, int deleted);
void fauxPrint_OS_FileLock(uint64_t module, int level, const char* label, int fd, int cmd,
                           const struct flock* lock);
void fauxPrint_OS_StatStruct(uint64_t module, int level, const char* label, const struct stat* status);
void fauxPrint_OS_FStatStruct(uint64_t module, int level, const char* label, int fd);
void fauxPrint_OS_dirent(uint64_t module, int level, const char* label, const struct dirent* entry);
void fauxPrint_OS_dk_cfio(uint64_t module, int level, const char* label, const void* record);
