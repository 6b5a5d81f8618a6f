#pragma once

#include <cstdint>

// Status of every controller-API routine: 1 is success. Internal routines throw it as an
// exception of this very type; the exported routine's frame catches it and returns it.
enum KOR_STATUS : int32_t {
  KOR_STATUS_SUCCESS = 1,

  // Statuses of the controller access layer (handle table, entry frame, transport, OS layer).
  KOR_STS_NOT_FOUND = 3,             // no such adapter, node or entry
  KOR_STS_BUFFER_TOO_SMALL = 5,
  KOR_STS_MISSING_ARGUMENT = 7,
  KOR_STS_BAD_ADAPTER_NAME = 8,      // the adapter name has none of the accepted forms
  KOR_STS_INVALID_HANDLE = 9,
  KOR_STS_NOT_SUPPORTED_BY_ADAPTER = 31,
  KOR_STS_BAD_SIMULATOR_KIND = 59,
  KOR_STS_BAD_CONNECTION_KIND = 60,
  KOR_STS_NOT_IMPLEMENTED = 66,
  KOR_STS_MINIPORT_DRV_TOO_OLD = 84,
  KOR_STS_MINIPORT_DRV_TOO_NEW = 87,
  KOR_STS_OUT_OF_MEMORY = 91,
  KOR_STS_NOT_OPENED_READ_WRITE = 122,
  KOR_STS_ACCESS_NOT_READABLE = 123,
  KOR_STS_ACCESS_NO_RAW_COMMANDS = 124,
  KOR_STS_ADAPTER_PAUSED = 129,
  KOR_STS_OPENED_READ_WRITE = 134,   // another process holds the adapter read-write
  KOR_STS_NO_ASYNC_FIB = 194,
  KOR_STS_INVALID_HOST_OS = 213,
  KOR_STS_ADAPTER_NAME_TOO_LONG = 233,
  KOR_STS_DUMP_FILE_EXISTS = 414,
  KOR_STS_DUMP_FILE_OPEN_FAILED = 415,
  KOR_STS_DUMP_FILE_WRITE_FAILED = 416,
  KOR_STS_UX_INVALID_ADAPTER_TYPE = 473,
  KOR_STS_UX_LOCK_OPEN_FAILED = 475,
  KOR_STS_UX_LOCK_CLOSE_FAILED = 476,
  KOR_STS_UX_LOCK_CREATE_FAILED = 477,
  KOR_STS_UX_LOCK_FCNTL_FAILED = 478,
  KOR_STS_UX_IOCTL_FAILED = 479,
  KOR_STS_UX_AUTH_REQUIRED = 484,
  KOR_STS_UX_MUTEX_CREATE = 485,
  KOR_STS_UX_MUTEX_GET_LOCK = 486,
  KOR_STS_UX_MUTEX_RELEASE = 487,
  KOR_STS_UX_MUTEX_DESTROY = 488,
  KOR_STS_UX_SEMA_CREATE = 489,
  KOR_STS_UX_SEMA_WAIT = 490,
  KOR_STS_UX_SEMA_POST = 491,
  KOR_STS_UX_SEMA_DESTROY = 492,
  KOR_STS_UX_THREAD_CREATE = 493,
  KOR_STS_UX_DEBUG_FILE_OPEN = 502,
  KOR_STS_HBR_BUSY = 512,
  KOR_STS_NOT_SUPPORTED = 514,
  // Statuses of the configuration data dump.
  KOR_STS_CONFIG_DUMP_CREATE_FAILED = 162,
  KOR_STS_CONFIG_DUMP_WRITE_FAILED = 164,
  KOR_STS_CONFIG_DUMP_SLICE_FAILED = 165,  // a slice read yielded nothing
  // Statuses of the container commands and the partition cache.
  KOR_STS_INVALID_PARAMETER = 6,
  KOR_STS_NO_SUCH_CONTAINER = 11,
  KOR_STS_NO_SUCH_DEVICE = 12,
  KOR_STS_NO_FREE_CONTAINER = 17,
  KOR_STS_CT_REFUSED = 37,           // the firmware refused the container command
  KOR_STS_CT_WRONG_RESPONSE = 38,    // the reply answers another command
  KOR_STS_CT_BAD_PARTITION_READ = 39,
  KOR_STS_CT_COUNT_TOO_LARGE = 110,  // more than one packet, or more than the buffer holds
  KOR_STS_TOO_MANY_PARTITIONS = 528,
  // Statuses of disk sets, clusters, SCSI sub-commands and the blink manager.
  KOR_STS_WRONG_CHANNEL_MODE = 28,  // the device's bus is a channel of another mode
  KOR_STS_BUS_OUT_OF_RANGE = 36,
  KOR_STS_SCSI_PACKET_TOO_LARGE = 71,
  KOR_STS_SCSI_BAD_STATUS = 72,  // the firmware refused a SCSI sub-command
  KOR_STS_ADAPTER_COMM_FAILED = 423,  // a disk-set request too large to send
  KOR_STS_DISK_NOT_OWNED = 426,       // the node does not own the disk (or no disk set holds it)
  KOR_STS_DISK_SET_FAILED = 427,
  KOR_STS_DISK_NOT_SHARED = 433,      // the disk is not on the shared channel
  KOR_STS_DISK_SET_NOT_ATTACHED = 459,
  KOR_STS_DISK_SET_NO_PARTNER_OWNER = 2,    // the set's owner is not the cluster partner (or none is known)
  KOR_STS_NO_MORE_DISK_SETS = 424,          // also: the list or an entry cannot be read
  KOR_STS_NO_DISK_SETS = 425,               // also: the set cannot be read
  KOR_STS_DISK_IN_DISK_SET = 428,
  KOR_STS_DISK_SET_MIXED_CHANNELS = 429,    // also: the set is locked against ownership changes
  KOR_STS_DISK_SET_CREATE_FAILED = 430,
  KOR_STS_DISK_SET_ADD_FAILED = 431,
  KOR_STS_DISK_SET_REMOVE_FAILED = 432,
  KOR_STS_NOT_DISK_SET_OWNER = 434,
  KOR_STS_DISK_SET_OWNED = 435,             // owned by someone
  KOR_STS_DISK_SET_ALL_MEMBERS = 439,       // a disk set cannot lose all its drives
  KOR_STS_DISK_SET_OS_MANAGED = 449,
  KOR_STS_DISK_SET_ATTACH_FAILED = 450,
  KOR_STS_DISK_SET_STILL_ATTACHED = 451,
  KOR_STS_DISK_SET_DETACH_FAILED = 452,
  KOR_STS_DISK_SET_PEER_OWNS = 458,
  KOR_STS_DISK_NOT_ON_SHARED_CHANNEL = 510,
  KOR_STS_DISK_SET_LABEL_IN_USE = 511,
  KOR_STS_TOO_MANY_DISK_SETS = 519,
  KOR_STS_DISK_SET_HAS_CONTAINERS = 534,
  KOR_STS_LEGACY_DISK = 542,                // a disk with a host partition table
  KOR_STS_DISK_SET_ON_SEVERAL_ADAPTERS = 545,
  KOR_STS_DISK_SET_536 = 536,  // controller disk-set statuses 19, 21, 22, 23, 24 and 9 (no text)
  KOR_STS_DISK_SET_537 = 537,
  KOR_STS_DISK_SET_538 = 538,
  KOR_STS_DISK_SET_539 = 539,
  KOR_STS_DISK_SET_550 = 550,
  KOR_STS_DISK_SET_582 = 582,
  KOR_STS_VERIFY_NOT_STARTED = 518,
  // Statuses of tasks and jobs.
  KOR_STS_TASK_BAD_OPERATION = 92,
  KOR_STS_TASK_NOT_FOUND = 100,        // the controller knows no such task
  KOR_STS_TASK_NO_DETAILS = 111,
  KOR_STS_TASK_112 = 112,              // task operation refused (controller answers 6 and 7)
  KOR_STS_TASK_113 = 113,
  KOR_STS_TASK_DEVICE_NOT_PAUSABLE = 155,
  KOR_STS_TASK_NOT_ABORTABLE = 176,
  KOR_STS_TASK_HOST_JOB_NOT_PAUSABLE = 367,
  // Statuses of the parameter checks.
  KOR_STS_BAD_STRIPE_SIZE = 26,
  KOR_STS_CONTAINER_OUT_OF_RANGE = 41,
  KOR_STS_CONTAINER_LOCKED = 42,
  KOR_STS_CONTAINER_HAS_FILE_SYSTEM = 93,
  KOR_STS_CONTAINER_NOT_MIRROR = 103,
  KOR_STS_CONTAINER_ON_CONTAINER = 107,
  KOR_STS_CONTAINER_NO_PARTITION = 128,
  KOR_STS_CONTAINER_NOT_ON_CONTAINER = 141,
  KOR_STS_CONTAINER_SECOND_LEVEL = 142,
  KOR_STS_CONTAINER_READ_ONLY = 143,
  KOR_STS_CONTAINER_READ_WRITE = 144,
  KOR_STS_CONTAINER_HAS_TASK = 145,
  KOR_STS_SPACE_TOO_SMALL = 146,
  KOR_STS_SPACE_NOT_ALIGNED = 147,
  KOR_STS_SPACE_NOT_FREE = 148,
  KOR_STS_SPACE_NOT_FOUND = 149,
  KOR_STS_SPACE_OVERLAP = 150,
  KOR_STS_CONTAINER_NOT_VOLUME = 151,
  KOR_STS_CONTAINER_EXISTS = 153,
  KOR_STS_CONTAINER_MIRROR_PARTNER = 172,
  KOR_STS_CONTAINER_NOT_VISIBLE = 173,
  KOR_STS_CONTAINER_FULL = 175,
  KOR_STS_CONTAINER_NOT_MIRROR_OR_RAID5 = 180,
  KOR_STS_CONTAINER_NOT_SNAPSHOT = 185,
  KOR_STS_CONTAINER_SNAPSHOT = 186,
  KOR_STS_CONTAINER_BUILDING = 205,
  KOR_STS_CONTAINER_PAIRED = 212,
  KOR_STS_CONTAINER_RAID5 = 223,
  KOR_STS_DEVICE_HAS_TASK = 270,
  KOR_STS_CONTAINER_FT_DISK = 315,
  KOR_STS_CONTAINER_PASS_THROUGH = 356,
  KOR_STS_CONTAINER_OS_VOLUME = 386,
  KOR_STS_CONTAINER_NO_FLAGGED_DISK = 405,
  KOR_STS_CONTAINER_BROKEN = 406,
  KOR_STS_CONTAINER_NETWARE = 420,
  KOR_STS_CONTAINER_SOURCES_UNUSABLE = 421,  // a source unreadable, or sources of mixed kinds
  KOR_STS_NO_PARTNER_BUS = 461,              // a bus with no counterpart on the cluster partner
  KOR_STS_CONTAINER_IN_DISK_SET = 508,
  KOR_STS_CONTAINER_DYNAMIC_FS = 529,
  KOR_STS_CONTAINER_DYNAMIC_SPANNED = 530,
  KOR_STS_CONTAINER_DYNAMIC_DISK = 531,
  KOR_STS_CONTAINER_DYNAMIC_PARTITIONS = 532,
  KOR_STS_CONTAINER_OPEN_ON_HOST = 547,
  KOR_STS_DEVICE_PARTITIONS_FULL = 581,
  // Statuses of the partition table, phantom containers and dead partitions.
  KOR_STS_PARTITION_NOT_FOUND = 14,     // no partition of the device at that place
  KOR_STS_PARTITION_NO_TABLE = 28,      // the partition lies on a disk without a partition table
  KOR_STS_PPI_READ_FAILED = 219,        // the controller did not hand out its partition table
  KOR_STS_PARTITION_NOT_DEADABLE = 350, // the partition may not be marked dead or cleared
  KOR_STS_SET_DEAD_FAILED = 351,
};

// Tells an internal routine whether to throw its failing status (0) or return it (other).
typedef int32_t KOR_THROW_MODE;
