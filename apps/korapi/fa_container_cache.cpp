/*
 * Keeps, for each adapter context, a list of partitions and free gaps ordered by disk and starting
 * sector, and answers container and device lookups from it. CT_UpdateCache fills the list when its
 * flag is clear: the in-memory table and the tables on the slices are read, laid out slice by
 * slice, trimmed, folded, merged with a cluster partner's list if there is one, and indexed by
 * container number. Most lookups go through withCache, which refreshes first and then runs a
 * callback under the cache mutex. The API mutex is taken before the cache mutex. Beside this, one
 * thread at a time can open a table scope, in which its reads of single table entries share one
 * copy of the in-memory table.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_unsupported.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_disks.h"

namespace {

using Element = KOR_PARTITION_CACHE_ELEMENT;

// The per-adapter cache record (the context's containerCache).
struct KorContainerCache {
  // Zero asks CT_UpdateCache for a build, and a build stores 1 as its last step.
  // CT_InvalidateCache clears it without taking the mutex, hence the atomic.
  std::atomic<uint32_t> valid{0};
  uint32_t count = 0;
  Element* elements = nullptr;  // malloc, owned
  int32_t rebuildWord = -1;
  // Held during a build and during each withCache callback, so elements, count and byContainer are
  // seen together in one state.
  KOR_MUTEX mutex = nullptr;
  // Entry count of the in-memory table at the last build, entry 0 included; not the length of
  // elements.
  uint32_t partitionTableSize = 0;
  uint32_t containerSlots = 0;  // the adapter's container count, read with each build
  // Container number -> index of the first element that belongs to it (built with the list).
  std::unordered_map<uint32_t, uint32_t> byContainer;
  // A separate copy, because a rebuild frees elements while the caller may still be reading the
  // list it was given.
  std::vector<Element> handedOut;  // what CT_SrvUpdatePartitionList gave the caller last
  std::atomic<uint64_t> letGo{0};  // refreshes that let go of the API mutex
  // Moves on with every invalidation: a copy of the in-memory table taken before is stale.
  std::atomic<uint64_t> generation{0};
  // The thread whose table scope is open (none: no scope) and what only that thread touches:
  // its nesting depth and the in-memory table it read in the scope, with the generation then.
  std::atomic<std::thread::id> scopeOwner{};
  // Plain fields suffice from here on: a thread touches them after it has become scopeOwner and
  // stops before it gives that up.
  uint32_t scopeDepth = 0;
  bool tableKept = false;
  uint64_t tableGeneration = 0;
  std::vector<Partition> table;
};

// Null until ensureCache has run for the context, so functions that can be called earlier test the
// result.
KorContainerCache* cacheOf(KORAPI_CONTEXT* ctx) { return static_cast<KorContainerCache*>(ctx->containerCache); }

// Holds a mutex for the length of a block, also when an exception leaves it. Copying is deleted
// because a second object would release the same level twice.
class MutexHold {
 public:
  explicit MutexHold(KOR_MUTEX mutex) : mutex_(mutex) { faos_WaitForAndGetMutex(mutex_); }
  ~MutexHold() { faos_ReleaseMutex(mutex_); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  KOR_MUTEX mutex_;
};

// Partition fields.
uint32_t u32(const Element& e, size_t offset) { return korGetU32(e.partition.bytes, offset); }
void put32(Element& e, size_t offset, uint32_t v) { korPutU32(e.partition.bytes, offset, v); }
uint8_t u8(const Element& e, size_t offset) { return e.partition.bytes[offset]; }
uint32_t firstNumber(const Element& e) { return korGetU16(e.partition.bytes, kParFirstNumber); }
uint32_t secondNumber(const Element& e) { return korGetU16(e.partition.bytes, kParSecondNumber); }
bool secondValid(const Element& e) { return korGetU16(e.partition.bytes, kParSecondValid) != 0; }
// Start and length are widened to 64 bits so that their sum cannot wrap: start 0xFFFFFF00 plus
// length 0x200 gives 0x100000100, not 0x100.
uint64_t startOf(const Element& e) { return u32(e, kParStart); }
uint64_t lengthOf(const Element& e) { return u32(e, kParLength); }
bool configured(const Element& e) { return (u32(e, kParFlags) & kParFlagConfigured) != 0; }
// Free elements describe gaps; freeElement zeroes their owner, type and container fields, so code
// that looks for partitions has to skip them.
bool isFree(const Element& e) { return e.state == KOR_PCE_FREE || e.state == KOR_PCE_RAW_FREE; }
uint32_t diskSetWord(const Element& e, size_t offset) { return korGetU32(e.diskSetInfo.bytes, offset); }

// Words 0 and 4 stay zero here, and indexContainers passes over elements with both zero.
// Partitions on such a disk are therefore in the list but are not found by container number.
void noDiskSet(KOR_DISK_SET_INFO* info) {
  std::memset(info, 0, sizeof *info);
  korPutU32(info->bytes, 80, 1);
}

// The disk-set module's answer; a disk it cannot tell about counts as in no disk set.
KOR_STATUS diskSetModule(KORAPI_CONTEXT* ctx, unsigned device, KOR_DISK_SET_INFO* info, unsigned* flags) {
  noDiskSet(info);
  if (flags != nullptr) *flags = 0;
  try {
    // A thrown status is turned into a returned one. The record is reset after either kind of
    // failure, so nothing a failed call wrote into it is left; placeSlice ignores the status and
    // uses the record alone.
    const KOR_STATUS got = DS_GetDriveInfo(ctx, device, info, flags);
    if (got != KOR_STATUS_SUCCESS) noDiskSet(info);
    return got;
  } catch (KOR_STATUS failed) {
    noDiskSet(info);
    return failed;
  }
}
// One source for the whole process, shared by all adapters; atomic because a build may load it
// while another thread replaces it.
std::atomic<KorDriveInfoSource> driveInfoSource{diskSetModule};

constexpr uint32_t kNoDisk = 0xFFFFFFFFu;  // an element on no disk of this adapter
// Sectors below this one are not offered as free space, and placeSlice drops an element that
// starts there.
constexpr uint32_t kFirstUsableSector = 128;
constexpr uint32_t kMaxSlices = 1024;
// Counting from retry 0, the build is thrown away at retries 0 to 4, so five times at most; the
// sixth run accepts the matching pair.
constexpr uint32_t kMaxRebuilds = 5;
constexpr uint32_t kPassThroughType = 8;
constexpr uint32_t kSliceKindDisk = 6;
constexpr uint32_t kMbrSignature = 137558;

// Counts reported by the controller pass through here before they size an allocation or a loop. A
// count equal to the limit is accepted.
uint32_t bounded(uint32_t count, uint32_t limit) {
  if (count > limit) throw KOR_STS_CT_COUNT_TOO_LARGE;
  return count;
}

// ---- Partition readers

void convertOld(const uint8_t* old, Partition* out) {
  // The older record is taken as the front part of the newer one. Zeroing first makes the fields
  // it lacks read as 0 instead of leftover memory.
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->bytes, old, kOldPartitionSize);
}

// Reads n records into out, which must have room for them, and returns success or throws. Just the
// refused status leads to the older command; any other thrown status goes on to the caller. With n
// of zero or less nothing is sent and out is not touched.
KOR_STATUS readPartitions(KORAPI_CONTEXT* ctx, unsigned newCode, unsigned oldCode, unsigned p1, uint32_t expected,
                          Partition* out, int n) {
  if (n <= 0) return KOR_STATUS_SUCCESS;
  const uint32_t count = bounded(static_cast<uint32_t>(n), kCtMaxPartitionTable);
  unsigned reply = p1;
  try {
    CT_SendReceiveFIB(ctx, newCode, &reply, nullptr, nullptr, nullptr, 0, out,
                      static_cast<unsigned>(count * sizeof(Partition)), 1);
  } catch (KOR_STATUS refused) {
    if (refused != KOR_STS_CT_REFUSED) throw;
    // An adapter that does not know the newer command: the older, shorter records.
    std::vector<uint8_t> old;
    try {
      old.resize(static_cast<size_t>(count) * kOldPartitionSize);
    } catch (const std::bad_alloc&) {
      throw KOR_STS_OUT_OF_MEMORY;
    }
    // The variable carries the argument in and the reply code out, so the first attempt may have
    // overwritten it; for a disk read the slice number has to be put back.
    reply = p1;
    const KOR_STATUS sent = CT_SendReceiveFIB(ctx, oldCode, &reply, nullptr, nullptr, nullptr, 0, old.data(),
                                              static_cast<unsigned>(old.size()), 0);
    if (sent != KOR_STATUS_SUCCESS) throw sent;
    // Both commands answer with the same code: 202 for the in-memory table whether 198 or 85 was
    // sent, 204 for a slice whether 200 or 86 was sent.
    if (reply != expected) throw KOR_STS_CT_BAD_PARTITION_READ;
    for (uint32_t i = 0; i < count; ++i) convertOld(old.data() + static_cast<size_t>(i) * kOldPartitionSize, out + i);
    return KOR_STATUS_SUCCESS;
  }
  if (reply != expected) throw KOR_STS_CT_BAD_PARTITION_READ;
  return KOR_STATUS_SUCCESS;
}

// Reads plain records into a temporary array and spreads them over the larger cache elements. pce
// must have room for n elements.
KOR_STATUS toElements(KORAPI_CONTEXT* ctx, bool inMemory, unsigned slice, Element* pce, int n) {
  if (n <= 0) return KOR_STATUS_SUCCESS;
  std::vector<Partition> records;
  try {
    records.resize(static_cast<size_t>(bounded(static_cast<uint32_t>(n), kCtMaxPartitionTable)));
  } catch (const std::bad_alloc&) {
    throw KOR_STS_OUT_OF_MEMORY;
  }
  if (inMemory)
    CT_GetPartitionsInMemory(ctx, records.data(), n);
  else
    CT_GetDiskPartitions(ctx, slice, records.data(), n);
  for (size_t i = 0; i < records.size(); ++i) {
    // State, origin and disk-set data start as zero; buildList and placeSlice fill them in later.
    std::memset(&pce[i], 0, sizeof pce[i]);
    pce[i].partition = records[i];
  }
  return KOR_STATUS_SUCCESS;
}

// ---- The build

struct SliceInfo {
  uint32_t device;
  uint32_t kind;
  uint32_t length;
};

SliceInfo sliceInfo(KORAPI_CONTEXT* ctx, unsigned slice) {
  SliceInfo info{};
  unsigned w3 = 0, kind = 0, length = 0;
  CT_GetSliceInfo(ctx, slice, &length, nullptr, nullptr, &w3, nullptr, &kind);
  info.device = w3;
  info.kind = kind;
  info.length = length;
  return info;
}

// Tells whether the slice carries a readable table with the expected signature; entries is written
// just when it does. buildList uses the answer to decide whether to read partitions from the
// slice, placeSlice to decide whether the slice is raw.
bool validTable(KORAPI_CONTEXT* ctx, unsigned slice, uint32_t* entries) {
  SliceMBR mbr;
  if (CT_ReadMBR(ctx, slice, &mbr) != 1) return false;
  if (korGetU32(mbr.bytes, 0) != kMbrSignature) return false;
  if (entries != nullptr) *entries = korGetU32(mbr.bytes, 4);
  return true;
}

// Thrown out of the walk to build the list again (a mirror is being written).
struct Rebuild {};

// Makes a gap look like any other element, with the disk, slice and disk-set data of the
// partitions around it. Origin -1 marks it as this adapter's own; elements from a partner get 0.
Element freeElement(uint32_t slice, uint32_t device, uint64_t start, uint64_t length, bool raw,
                    const KOR_DISK_SET_INFO& diskSet) {
  Element e;
  std::memset(&e, 0, sizeof e);
  // The record fields are 32 bits wide. A gap of 0x100000010 sectors is stored as 0xFFFFFFFF, not
  // cut down to 0x10.
  const uint64_t kMax = 0xFFFFFFFFull;
  korPutU32(e.partition.bytes, kParStart, static_cast<uint32_t>(std::min(start, kMax)));
  korPutU32(e.partition.bytes, kParLength, static_cast<uint32_t>(std::min(length, kMax)));
  korPutU32(e.partition.bytes, kParDisk, device);
  korPutU32(e.partition.bytes, kParSlice, slice);
  e.state = raw ? KOR_PCE_RAW_FREE : KOR_PCE_FREE;
  e.diskSetInfo = diskSet;
  e.origin = -1;
  return e;
}

// Both elements must pass before two with the same start are taken as the same partition or
// shortened to a common length. If either does not, both go into the list at the same start.
bool mayCollide(const Element& e) { return (u32(e, kParFlags) & kParFlagBroken) == 0 && u8(e, kParByte90) == 0; }

// Places the elements of one slice from sector 128 on, with free elements in the gaps. The
// elements are visited in order of their starting sector, each exactly once, so the walk ends
// however the controller's partitions overlap.
void placeSlice(KORAPI_CONTEXT* ctx, uint32_t slice, const SliceInfo& info, std::vector<Element*>& work,
                std::vector<Element>& combined, unsigned retry) {
  KOR_DISK_SET_INFO diskSet;
  unsigned flags = 0;
  driveInfoSource.load()(ctx, info.device, &diskSet, &flags);
  // On a raw slice the placed partitions are marked KOR_PCE_RAW and the gaps KOR_PCE_RAW_FREE,
  // whatever state they arrived with.
  const bool raw = !validTable(ctx, slice, nullptr);
  // The slice length counts from the first usable sector: a length of 1000 gives an end of 1128.
  const uint64_t end = static_cast<uint64_t>(info.length) + kFirstUsableSector;
  // First sector not yet accounted for; it does not move backwards.
  uint64_t next = kFirstUsableSector;

  // Equal starts must keep their order. buildList adds in-memory elements before on-disk ones, so
  // the in-memory copy is placed and the on-disk copy is then compared with it.
  std::stable_sort(work.begin(), work.end(),
                   [](const Element* a, const Element* b) { return startOf(*a) < startOf(*b); });
  size_t i = 0;
  while (i < work.size()) {
    Element& e = *work[i];
    const uint64_t start = startOf(e);
    if (start < next) {
      // It begins inside what is already placed: it cannot be put on the disk as reported.
      UtilPrintDebugFormatted("CT_GetSortedPartitionList: Used overlap larger than space\n");
      // Not copied to combined, so it is missing from the finished list. With a partition placed
      // from 128 to 628, one that starts at 600 ends up here.
      e.state = KOR_PCE_PLACED;
      ++i;
      continue;
    }
    if (start > next) {
      if (next < end) {
        // The gap in front of the next partition. With next at 128 and a start of 628 it is 500
        // sectors from 128; the next turn of the loop finds start equal to next and places the
        // partition.
        combined.push_back(freeElement(slice, info.device, next, start - next, raw, diskSet));
        next = start;
      } else {
        next = start;  // beyond the usable end: no free space to report
      }
      continue;
    }
    // Every element starting here: the first is placed, the others collide with the one
    // placed just before them or are placed as well.
    bool placedHere = false;
    for (; i < work.size() && startOf(*work[i]) == next; ++i) {
      Element& cur = *work[i];
      if (placedHere) {
        // placedHere guarantees that the last entry of combined is a partition of this slice with
        // the same start.
        Element& prev = combined.back();
        if (mayCollide(prev) && mayCollide(cur)) {
          if (lengthOf(prev) == lengthOf(cur)) {
            // Two in-memory entries of equal start and length mean the table was caught in the
            // middle of a change, so the build is abandoned and repeated after a pause. Once the
            // retries are used up they are treated as one partition, which keeps the loop in
            // sortedList finite.
            if (prev.state == KOR_PCE_IN_MEMORY && cur.state != KOR_PCE_ON_DISK_ONLY && retry < kMaxRebuilds) {
              UtilPrintDebugFormatted(
                  "CT_GetSortedPartitionList: WARNING: Matching in-memory partitions, probably from mirror "
                  "create.\n");
              throw Rebuild{};
            }
            prev.state = KOR_PCE_IN_MEMORY_AND_DISK;
          } else {
            UtilPrintDebugFormatted("CT_GetSortedPartitionList: Used overlap larger than space\n");
            UtilPrintDebugFormatted("... StartingSector=%d, SectorCounts=%d and %d\n", u32(cur, kParStart),
                                    u32(prev, kParLength), u32(cur, kParLength));
            // The shorter length wins and next moves on by that much. At start 128 with lengths
            // 500 and 300 the entry keeps 300, so the layout continues from sector 428.
            put32(prev, kParLength, std::min(u32(prev, kParLength), u32(cur, kParLength)));
          }
          cur.state = KOR_PCE_PLACED;
          continue;
        }
      }
      Element copy = cur;
      // Up to here the disk field held a slice number; in the finished list it holds the device
      // id, which is what CT_GetScsiPCE compares with.
      put32(copy, kParDisk, info.device);
      copy.diskSetInfo = diskSet;
      copy.origin = -1;
      if (raw) copy.state = KOR_PCE_RAW;
      combined.push_back(copy);
      cur.state = KOR_PCE_PLACED;
      placedHere = true;
    }
    // The last partition placed at this start sets the new position. If an earlier one there was
    // longer, the following gap begins too soon, and trimFreeSpace moves it. A length of 0 leaves
    // next where it is, but i has moved on, so the walk still ends.
    next += lengthOf(combined.back());
  }
  // The rest of the slice becomes one gap. An empty slice of length 1000 with a valid table yields
  // 128 to 1128, while a raw slice on which next has not moved yields nothing.
  if (!(raw && next == kFirstUsableSector) && next < end)
    combined.push_back(freeElement(slice, info.device, next, end - next, raw, diskSet));
}

// A free element starts after the used element of its disk that reaches furthest into it.
void trimFreeSpace(std::vector<Element>& list) {
  struct Used {
    uint64_t start;
    uint64_t end;
  };
  // Grouped by device id, which placeSlice has already put into the disk field. Raw elements and
  // those on no slice do not count as used here.
  std::map<uint32_t, std::vector<Used>> byDisk;
  for (const Element& e : list)
    if (e.state == KOR_PCE_IN_MEMORY || e.state == KOR_PCE_ON_DISK_ONLY || e.state == KOR_PCE_IN_MEMORY_AND_DISK)
      byDisk[u32(e, kParDisk)].push_back({startOf(e), startOf(e) + lengthOf(e)});
  for (auto& entry : byDisk) {
    auto& used = entry.second;
    std::sort(used.begin(), used.end(), [](const Used& a, const Used& b) { return a.start < b.start; });
    // Each end becomes the furthest end so far. For 128 to 1128 and 200 to 300 the second end is
    // raised to 1128, so one look at the nearest earlier entry is enough.
    for (size_t k = 1; k < used.size(); ++k) used[k].end = std::max(used[k].end, used[k - 1].end);  // running max
  }
  for (Element& e : list) {
    if (!isFree(e)) continue;
    auto it = byDisk.find(u32(e, kParDisk));
    if (it == byDisk.end()) continue;
    const uint64_t start = startOf(e);
    const auto& used = it->second;
    // Finds the first used element that starts after the gap; the one before it starts at or
    // before the gap and, through the running maximum, gives the furthest reach into it.
    auto upper = std::upper_bound(used.begin(), used.end(), start,
                                  [](uint64_t s, const Used& u) { return s < u.start; });
    if (upper == used.begin()) continue;
    const uint64_t reach = std::prev(upper)->end;
    if (reach <= start) continue;
    const uint64_t overlap = reach - start;
    if (lengthOf(e) >= overlap) {
      // A gap at 428 of 700 sectors with a reach of 628 becomes 500 sectors from 628. A gap
      // covered exactly is left with length 0, which foldDiskCopies removes.
      put32(e, kParStart, static_cast<uint32_t>(start + overlap));
      put32(e, kParLength, static_cast<uint32_t>(lengthOf(e) - overlap));
    }
  }
}

// The disk's copy of an in-memory partition is folded into it.
void foldDiskCopies(std::vector<Element>& list) {
  using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
  // Serves pairs that placeSlice put side by side because one of them could not collide. A
  // multimap, since several on-disk records can share a key; each in-memory element uses up one of
  // them.
  std::multimap<Key, size_t> diskCopies;
  auto keyOf = [](const Element& e) {
    return Key{u32(e, kParDisk), u32(e, kParStart), firstNumber(e), u32(e, kParLength)};
  };
  for (size_t k = 0; k < list.size(); ++k)
    if (list[k].state == KOR_PCE_ON_DISK_ONLY) diskCopies.emplace(keyOf(list[k]), k);
  std::vector<bool> removed(list.size(), false);
  for (Element& e : list) {
    if (e.state != KOR_PCE_IN_MEMORY) continue;
    auto it = diskCopies.find(keyOf(e));
    if (it == diskCopies.end()) continue;
    e.state = KOR_PCE_IN_MEMORY_AND_DISK;
    removed[it->second] = true;
    diskCopies.erase(it);
  }
  // Compacts in place and keeps the order: out never runs ahead of k, so no element is overwritten
  // before it has been looked at.
  size_t out = 0;
  for (size_t k = 0; k < list.size(); ++k)
    if (!removed[k] && !(isFree(list[k]) && lengthOf(list[k]) == 0)) list[out++] = list[k];
  list.resize(out);
}

// Reads the controller and returns a fresh list. It does not store the list in the cache; the one
// part of the cache it writes is the table copy of a scope open on this thread. A Rebuild thrown
// in placeSlice passes through to sortedList, which starts all over.
std::vector<Element> buildList(KORAPI_CONTEXT* ctx, unsigned retry, uint32_t* tableSize) {
  const uint32_t age = CT_GetConfigAge(ctx);
  KorContainerCache* cache = cacheOf(ctx);
  const bool scoped = cache != nullptr && cache->scopeOwner.load() == std::this_thread::get_id();
  // Sampled before the table is read, so an invalidation that arrives during the read makes the
  // kept copy stale.
  const uint64_t generation = scoped ? cache->generation.load() : 0;
  const uint32_t n = bounded(CT_GetPartitionTableSize(ctx), kCtMaxPartitionTable);
  *tableSize = n;
  std::vector<Element> work;
  std::vector<Element> buffer(n);
  if (n > 0) CT_GetPCEsForPartitionsInMemory(ctx, buffer.data(), static_cast<int>(n));
  if (scoped && n > 0) {
    // The same table the scope's readers ask for: they need not read it again.
    std::vector<Partition> table(n);
    for (uint32_t k = 0; k < n; ++k) table[k] = buffer[k].partition;
    cache->table.swap(table);
    cache->tableGeneration = generation;
    cache->tableKept = true;
  }
  // Entry 0 is left out, and so is every entry without an owner serial. The element's number is
  // its index in the table.
  for (uint32_t k = 1; k < n; ++k) {
    Element& e = buffer[k];
    if (u32(e, kParOwnerSerial) == 0) continue;
    put32(e, kParNumber, k);
    // A start of 0 means the partition has no place on a slice; it skips the layout and is
    // appended at the end.
    e.state = u32(e, kParStart) == 0 ? KOR_PCE_NOT_ON_SLICE : KOR_PCE_IN_MEMORY;
    work.push_back(e);
  }

  const uint32_t slices = bounded(CT_GetSliceCount(ctx), kMaxSlices);
  for (uint32_t s = 0; s < slices; ++s) {
    uint32_t m = 0;
    if (!validTable(ctx, s, &m)) continue;
    m = bounded(m, kCtMaxPartitionTable);
    if (m == 0) continue;
    std::vector<Element> disk(m);
    CT_GetPCEsForDiskPartitions(ctx, s, disk.data(), static_cast<int>(m));
    for (Element& e : disk) {
      // Records without an owner or a length are dropped, as are those newer than the adapter's
      // own configuration: at age 10 a record of age 10 stays and one of age 11 goes.
      if (u32(e, kParOwnerSerial) == 0 || u32(e, kParConfigAge) > age || u32(e, kParLength) < 1) continue;
      // The slice number goes into the disk field so that on-disk and in-memory elements of one
      // slice meet under the same key below.
      put32(e, kParDisk, s);
      put32(e, kParSlice, s);
      e.state = KOR_PCE_ON_DISK_ONLY;
      work.push_back(e);
    }
  }

  // Work-list elements by slice, in their list order.
  std::map<uint32_t, std::vector<Element*>> bySlice;
  // Stores pointers into work, so work must not grow from here on.
  for (Element& e : work)
    if (e.state != KOR_PCE_PLACED && e.state != KOR_PCE_NOT_ON_SLICE) bySlice[u32(e, kParDisk)].push_back(&e);

  std::vector<Element> combined;
  combined.reserve(work.size() + 10);
  for (uint32_t s = 0; s < slices; ++s) {
    const SliceInfo info = sliceInfo(ctx, s);
    // Partitions whose disk field names a slice of another kind, or one beyond the slice count, do
    // not get into the list.
    if (info.kind != kSliceKindDisk) continue;
    std::vector<Element*> none;
    auto it = bySlice.find(s);
    placeSlice(ctx, s, info, it != bySlice.end() ? it->second : none, combined, retry);
  }
  for (Element& e : work) {
    if (e.state != KOR_PCE_NOT_ON_SLICE) continue;
    Element copy = e;
    // These elements were not placed, so their disk field has not been translated. For this type
    // the device is looked up from the slice number in the record; the others keep the value they
    // have.
    if (u32(copy, kParFirstType) == kPassThroughType) put32(copy, kParDisk, sliceInfo(ctx, u32(copy, kParSlice)).device);
    // Zeroed disk-set words keep these elements out of the container index, though they remain in
    // the list for code that scans it.
    std::memset(&copy.diskSetInfo, 0, sizeof copy.diskSetInfo);
    copy.origin = -1;
    combined.push_back(copy);
  }
  // Trimming goes first: it can shrink a gap to length 0, and the fold is the step that drops such
  // gaps.
  trimFreeSpace(combined);
  foldDiskCopies(combined);
  return combined;
}

// Conflicting: not configured in, while a configured element names the same first-level number.
void indexContainers(KORAPI_CONTEXT* ctx, KorContainerCache* cache) {
  // The caller holds the cache mutex and has already set elements, count and containerSlots.
  cache->byContainer.clear();
  // Collected in a pass of its own, because an unconfigured element may stand in the list before
  // the configured one with the same number.
  std::set<uint32_t> configuredNumbers;
  for (uint32_t k = 0; k < cache->count; ++k) {
    const Element& e = cache->elements[k];
    if (configured(e) && u32(e, kParFirstType) != 0) configuredNumbers.insert(firstNumber(e));
  }
  const bool clustered = ctx->partnerHandle != 0;
  const uint32_t slots = cache->containerSlots;
  for (uint32_t k = 0; k < cache->count; ++k) {
    const Element& e = cache->elements[k];
    if (clustered) {
      // In a cluster, elements whose disk set belongs to another adapter stay out of the index.
      // Owner 0 names nobody, so those elements are still considered.
      const uint32_t owner = diskSetWord(e, 64);
      if (owner != 0 && KorGetSerialFromDSOwner(owner) != CT_AdapterSerial(ctx)) continue;
    }
    if (diskSetWord(e, 0) == 0 && diskSetWord(e, 4) == 0) continue;
    if (u32(e, kParDisk) == 0xFFFFFFFFu || isFree(e) || diskSetWord(e, 88) != 1) continue;
    if (!configured(e) && u32(e, kParFirstType) != 0 && configuredNumbers.count(firstNumber(e)) != 0) continue;
    // emplace does not replace an entry, so the first element in list order wins: if elements 2
    // and 7 both name container 5, the index keeps 2.
    auto name = [&](uint32_t number) { cache->byContainer.emplace(number, k); };
    name(firstNumber(e));
    if (secondValid(e)) name(secondNumber(e));
    // 0 is also a container number, so a zero byte counts as a name when the other one is not
    // zero. Bytes 0 and 3 name containers 0 and 3; two zeros name none.
    if (u8(e, kParPairA) != 0 || u8(e, kParPairB) != 0) {
      name(u8(e, kParPairA));
      name(u8(e, kParPairB));
    }
    // The third reference is used when all three bytes lie outside the container range: with 64
    // slots, each must be 64 or more.
    if (u8(e, kParByte90) >= slots && u8(e, kParByte91) >= slots && u8(e, kParByte106) >= slots)
      name(u8(e, kParThirdRef));
  }
}

// Replaces the table that CT_GetStandardID searches, laid out as number, unique id and owner
// serial for each container. The controller is queried before the mutex is taken, so readers of
// the old table are not held up meanwhile.
void rebuildUidTable(KORAPI_CONTEXT* ctx, const std::vector<Element>& elements) {
  struct Pair {
    uint32_t number;
    uint32_t serial;
    const Partition* partition;
    uint32_t level;
  };
  std::vector<Pair> pairs;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const Element& e : elements) {
    if ((u32(e, kParFirstType) == 0 && u32(e, kParSecondType) == 0) || !configured(e)) continue;
    const uint32_t serial = u32(e, kParOwnerSerial);
    // A number and serial pair is listed once, however many partitions share it, and the first
    // partition seen is the one the controller is asked about. The pointers refer to elements,
    // which must outlive the loop below.
    if (seen.emplace(firstNumber(e), serial).second) pairs.push_back({firstNumber(e), serial, &e.partition, 0});
    if (u32(e, kParSecondType) != 0 && seen.emplace(secondNumber(e), serial).second)
      pairs.push_back({secondNumber(e), serial, &e.partition, 1});
  }
  std::vector<uint32_t> table;
  table.reserve(pairs.size() * 3);
  for (const Pair& p : pairs) {
    unsigned uid = 0;
    // One failed query does not stop the build; the container stays in the table with id 0.
    if (CT_GetContainerUIDFromPartition(ctx, p.partition, &uid, p.level) != KOR_STATUS_SUCCESS) uid = 0;
    table.insert(table.end(), {p.number, uid, p.serial});
  }
  MutexHold hold(ctx->partitionIdMutex);
  // Pointer and count are cleared before the new allocation, so a failed malloc leaves an empty
  // table and no dangling pointer.
  std::free(ctx->partitionIds);
  ctx->partitionIds = nullptr;
  ctx->partitionIdCount = 0;
  if (table.empty()) return;
  ctx->partitionIds = static_cast<uint32_t*>(std::malloc(table.size() * sizeof(uint32_t)));
  if (ctx->partitionIds == nullptr) throw KOR_STS_OUT_OF_MEMORY;
  std::memcpy(ctx->partitionIds, table.data(), table.size() * sizeof(uint32_t));
  // Counts records, not words: 4 records take 12 words.
  ctx->partitionIdCount = static_cast<uint32_t>(pairs.size());
}

// Creates the record on first use; it then lives until CT_FreeCache. Failure to allocate it is
// reported as a status like the other errors here.
KorContainerCache* ensureCache(KORAPI_CONTEXT* ctx) {
  if (ctx->containerCache == nullptr) {
    KorContainerCache* cache = new (std::nothrow) KorContainerCache;
    if (cache == nullptr) throw KOR_STS_OUT_OF_MEMORY;
    cache->mutex = faos_CreateMutex("ContainerCacheMutex");
    ctx->containerCache = cache;
  }
  return cacheOf(ctx);
}

}  // namespace

KOR_MUTEX CT_CacheMutex(KORAPI_CONTEXT* ctx) { return ensureCache(ctx)->mutex; }

namespace {

// Runs `visit(cache)` on a valid cache under its mutex.
template <typename Visit>
auto withCache(KORAPI_CONTEXT* ctx, Visit&& visit) -> decltype(visit(static_cast<KorContainerCache*>(nullptr))) {
  // Must run before the cache mutex is taken, since it takes the API mutex first and then this
  // one. If another thread invalidates the cache between the two steps, the list itself stays in
  // place and visit works on the last one built.
  CT_UpdateCache(ctx);
  KorContainerCache* cache = cacheOf(ctx);
  MutexHold hold(cache->mutex);
  return visit(cache);
}

// Uses malloc because the holders of such arrays release them with std::free. Room for at least
// one element is requested, so an empty list still yields a pointer that is not null.
Element* allocCopy(const std::vector<Element>& list) {
  Element* array = static_cast<Element*>(std::malloc(std::max<size_t>(list.size(), 1) * sizeof(Element)));
  if (array == nullptr) throw KOR_STS_OUT_OF_MEMORY;
  if (!list.empty()) std::memcpy(array, list.data(), list.size() * sizeof(Element));
  return array;
}

uint32_t deviceHandle(const KOR_SCSI_DEVICE& d) {
  // Out-of-field parts name no device (never another device's id).
  if (d.bus > 0x3F || d.target > 0xF || d.lun > 7) return 0xFFFF;
  // Bus from bit 7 up, lun in bits 4 to 6, target in bits 0 to 3: bus 1, lun 2, target 3 gives 128
  // + 32 + 3 = 163. The largest result is 8191, so 0xFFFF cannot be mistaken for a device.
  return (static_cast<uint32_t>(d.bus) << 7) | (static_cast<uint32_t>(d.lun) << 4) | d.target;
}

}  // namespace

// ---- Readers ----------------------------------------------------------------------------------

KOR_STATUS CT_GetPartitionsInMemory(KORAPI_CONTEXT* ctx, Partition* out, int n) {
  return readPartitions(ctx, 198, 85, 0, 202, out, n);
}

KOR_STATUS CT_GetDiskPartitions(KORAPI_CONTEXT* ctx, unsigned slice, Partition* out, int n) {
  return readPartitions(ctx, 200, 86, slice, 204, out, n);
}

KOR_STATUS CT_GetPCEsForPartitionsInMemory(KORAPI_CONTEXT* ctx, KOR_PARTITION_CACHE_ELEMENT* pce, int n) {
  return toElements(ctx, true, 0, pce, n);
}

KOR_STATUS CT_GetPCEsForDiskPartitions(KORAPI_CONTEXT* ctx, unsigned slice, KOR_PARTITION_CACHE_ELEMENT* pce,
                                       int n) {
  return toElements(ctx, false, slice, pce, n);
}

// Null brings back the built-in source. A list already built keeps its disk-set data until the
// next build.
void CT_SetDriveInfoSource(KorDriveInfoSource source) {
  driveInfoSource.store(source != nullptr ? source : diskSetModule);
}

namespace {
// Repeats the build as long as it throws Rebuild, with a pause each time so that the table can
// settle. The loop ends because retry grows until placeSlice no longer throws; a caller that
// starts at kMaxRebuilds gets no retry at all.
std::vector<Element> sortedList(KORAPI_CONTEXT* ctx, unsigned retry, uint32_t* tableSize) {
  for (;;) {
    try {
      return buildList(ctx, retry, tableSize);
    } catch (Rebuild) {
      faos_Sleep(200);
      ++retry;
    } catch (const std::bad_alloc&) {
      throw KOR_STS_OUT_OF_MEMORY;
    }
  }
}
}  // namespace

// Builds a new list on each call without looking at the cache or changing its elements. The caller
// owns the array and releases it with std::free.
KOR_PARTITION_CACHE_ELEMENT* CT_GetSortedPartitionList(KORAPI_CONTEXT* ctx, unsigned* count, unsigned retry) {
  uint32_t tableSize = 0;
  const std::vector<Element> list = sortedList(ctx, retry, &tableSize);
  if (count != nullptr) *count = static_cast<unsigned>(list.size());
  return allocCopy(list);
}

// ---- Cluster merge ---------------------------------------------------------------------------

namespace {

// The partner's sorted list, read while the calling thread holds none of this adapter's API
// mutex: a partner that reads this adapter's list at the same moment then cannot hold its own
// mutex and wait for ours while we hold ours and wait for its. The levels held are taken again
// before returning (also when the read fails).
std::atomic<KorRefreshLetGoHook> letGoHook{nullptr};

std::vector<Element> partnerList(KORAPI_CONTEXT* ctx) {
  const uint32_t depth = ctx->apiMutex != nullptr ? faos_MutexDepth(ctx->apiMutex) : 0;
  if (depth != 0) cacheOf(ctx)->letGo.fetch_add(1);
  // The mutex can be held several levels deep by one thread, and it becomes free for others after
  // the last release. A depth of 3 means three releases here and three waits below.
  for (uint32_t k = 0; k < depth; ++k) faos_ReleaseMutex(ctx->apiMutex);
  unsigned count = 0;
  Element* list = nullptr;
  const KOR_STATUS status = KorGetSortedPartitionList(ctx->partnerHandle, &count, &list);
  if (depth != 0) {
    // Runs while the API mutex is still let go, and just when there was a level to let go of.
    if (KorRefreshLetGoHook hook = letGoHook.load()) hook(ctx);
  }
  std::vector<Element> out;
  if (status == KOR_STATUS_SUCCESS && list != nullptr) out.assign(list, list + count);
  std::free(list);
  // Taken back before the status is thrown, so the guards further up the stack find the levels
  // they are going to release.
  for (uint32_t k = 0; k < depth; ++k) faos_WaitForAndGetMutex(ctx->apiMutex);
  if (status != KOR_STATUS_SUCCESS) throw status;
  return out;
}

}  // namespace

// The partner's elements in this adapter's numbering (origin 0; a disk on a bus the two do not
// share, or none, becomes -1), merged into the local list by disk, in-memory-only elements last.
void CT_ClusterModifySortedPartitionList(KORAPI_CONTEXT* ctx, std::vector<Element>* local,
                                         std::vector<Element> partner) {
  for (Element& e : partner) {
    e.origin = 0;
    const uint32_t disk = u32(e, kParDisk);
    uint32_t mapped = 0xFFFFFFFFu;
    // An element on no disk stays on none (-1 is no device id to translate).
    if (disk != 0xFFFFFFFFu) {
      KOR_STORAGE_DEVICE standard = {};
      SCSI_GetStandardID(ctx, &standard, static_cast<int>(disk));
      KOR_STORAGE_DEVICE here = {};
      if (KorMapToLocalPerspective(ctx->handle, &standard, &here) == KOR_STATUS_SUCCESS)
        mapped = static_cast<uint32_t>(SCSI_GetInternalID(ctx, &here));
    }
    put32(e, kParDisk, mapped);
  }
  std::vector<Element> merged;
  merged.reserve(local->size() + partner.size());
  size_t l = 0, p = 0;
  while (l < local->size() || p < partner.size()) {
    // True once the partner's list is used up; once the local list is used up it stays false, and
    // the rest comes from the partner.
    bool takeLocal = p == partner.size();
    if (!takeLocal && l < local->size()) {
      const Element& a = (*local)[l];
      const Element& b = partner[p];
      // On equal disks the partner's element goes first, and a disk of -1 sorts behind the real
      // ones because the comparison is unsigned. Elements on no slice wait until both lists have
      // run out of the others, which relies on each input already having them at its end.
      takeLocal = a.state != KOR_PCE_NOT_ON_SLICE && (b.state == KOR_PCE_NOT_ON_SLICE || u32(a, kParDisk) < u32(b, kParDisk));
    }
    merged.push_back(takeLocal ? (*local)[l++] : partner[p++]);
  }
  local->swap(merged);
}

// Returns with a valid cache or throws. With a partner this can take two passes: the first finds
// the cache invalid and leaves the locked block to read the partner's list, the second builds.
// Without one, the first pass builds.
KOR_STATUS CT_UpdateCache(KORAPI_CONTEXT* ctx) {
  const bool clusterManager = ctx->access == KOR_TUV_CLUSTER_MANAGER || ctx->access == KOR_TUV_LL_CLUSTER_MANAGER;
  if (!clusterManager && ctx->adapterCount >= 2 && ctx->hbrBusy.load() != 0) throw KOR_STS_HBR_BUSY;
  const bool merge = ctx->connectionKind != 1 && ctx->partnerHandle != 0;
  std::vector<Element> partner;
  bool havePartner = false;
  for (;;) {
    {
      CMutexObject guard(ctx, true);
      KorContainerCache* cache = ensureCache(ctx);
      MutexHold hold(cache->mutex);
      // Tested again on the second pass, as another thread may have built the list while the locks
      // were let go; the partner list just read is then dropped.
      if (cache->valid.load() != 0) return KOR_STATUS_SUCCESS;
      if (!merge || havePartner) {
        // Emptied first: a build that throws leaves no array behind for readers.
        std::free(cache->elements);
        cache->elements = nullptr;
        cache->count = 0;
        cache->byContainer.clear();
        cache->rebuildWord = -1;
        if (ctx->connectionKind == 1) throw static_cast<KOR_STATUS>(NetworkGetSortedPartitionList(ctx, &cache->count));
        uint32_t tableSize = 0;
        std::vector<Element> list = sortedList(ctx, 0, &tableSize);
        if (merge) CT_ClusterModifySortedPartitionList(ctx, &list, std::move(partner));
        // Needed before indexContainers, which compares partition bytes with the slot count.
        const uint32_t slots = CT_GetContainerCount(ctx, nullptr, nullptr);
        rebuildUidTable(ctx, list);
        cache->elements = allocCopy(list);
        cache->count = static_cast<uint32_t>(list.size());
        cache->partitionTableSize = tableSize;
        cache->containerSlots = slots;
        indexContainers(ctx, cache);
        // Stored last: if any step above throws, the flag stays 0 and the next call builds again.
        cache->valid.store(1);
        return KOR_STATUS_SUCCESS;
      }
    }
    // An invalid cache of a cluster pair: the partner's list is read with this adapter's locks
    // let go, then the build runs (unless another thread has rebuilt it meanwhile).
    partner = partnerList(ctx);
    // Sends the next pass into the build instead of back here, so the partner is read at most once
    // per call.
    havePartner = true;
  }
}

uint64_t CT_RefreshLetGoCount(KORAPI_CONTEXT* ctx) {
  KorContainerCache* cache = cacheOf(ctx);
  return cache != nullptr ? cache->letGo.load() : 0;
}

void CT_SetRefreshLetGoHook(KorRefreshLetGoHook hook) { letGoHook.store(hook); }

// Takes no mutex and frees nothing: the old elements stay until a build replaces them. Moving the
// generation on also makes a table copy kept by an open scope stale. Before the cache exists there
// is nothing to do.
void CT_InvalidateCache(KORAPI_CONTEXT* ctx) {
  KorContainerCache* cache = cacheOf(ctx);
  if (cache == nullptr) return;
  cache->valid.store(0);
  cache->generation.fetch_add(1);
}

// True means the calling thread now has the scope, or has entered it once more, and must call
// CT_EndTableScope once for it. False means another thread has it, and no end call is due.
bool CT_BeginTableScope(KORAPI_CONTEXT* ctx) {
  CMutexObject guard(ctx, true);
  KorContainerCache* cache = ensureCache(ctx);
  const std::thread::id me = std::this_thread::get_id();
  std::thread::id owner{};
  // If the exchange fails, owner receives the current holder, which is how nesting on the same
  // thread is told from a scope held elsewhere.
  if (cache->scopeOwner.compare_exchange_strong(owner, me)) {
    cache->scopeDepth = 1;
    cache->tableKept = false;
    return true;
  }
  if (owner != me) return false;  // another thread's scope: this one reads the controller
  ++cache->scopeDepth;
  return true;
}

void CT_EndTableScope(KORAPI_CONTEXT* ctx) {
  KorContainerCache* cache = cacheOf(ctx);
  // A call from a thread that does not have the scope is ignored, so the scope has to be closed on
  // the thread that opened it.
  if (cache == nullptr || cache->scopeOwner.load() != std::this_thread::get_id()) return;
  if (--cache->scopeDepth != 0) return;
  cache->tableKept = false;
  // The swap gives the memory back; clear would keep the capacity.
  std::vector<Partition>().swap(cache->table);
  // Must come last: from this store on, another thread may take the scope and use the fields reset
  // above.
  cache->scopeOwner.store(std::thread::id{});
}

// Returns the table size and writes out just when number is below it, so the caller must compare:
// with a size of 10, asking for entry 10 returns 10 and leaves out as it was.
uint32_t CT_ReadPartitionTableEntry(KORAPI_CONTEXT* ctx, unsigned number, Partition* out) {
  KorContainerCache* cache = cacheOf(ctx);
  const bool scoped = cache != nullptr && cache->scopeOwner.load() == std::this_thread::get_id();
  if (scoped && cache->tableKept && cache->tableGeneration == cache->generation.load()) {
    const uint32_t size = static_cast<uint32_t>(cache->table.size());
    if (number < size) *out = cache->table[number];
    return size;
  }
  // Taken before the read: an invalidation while it runs leaves the copy stale.
  const uint64_t generation = scoped ? cache->generation.load() : 0;
  // The firmware hands out the whole table: read it whole, bounded by what we believe.
  const uint32_t size = CT_GetPartitionTableSize(ctx);
  if (size > kCtMaxPartitionTable) throw KOR_STS_CT_COUNT_TOO_LARGE;
  if (number >= size) return size;
  std::vector<Partition> table;
  try {
    table.resize(size);
  } catch (const std::bad_alloc&) {
    throw KOR_STS_OUT_OF_MEMORY;
  }
  const KOR_STATUS status = CT_GetPartitionsInMemory(ctx, table.data(), static_cast<int>(size));
  if (status != KOR_STATUS_SUCCESS) throw status;
  *out = table[number];
  if (scoped) {
    // Later reads in this scope are answered from the copy until an invalidation moves the
    // generation on.
    cache->table.swap(table);
    cache->tableGeneration = generation;
    cache->tableKept = true;
  }
  return size;
}

// Keeps the handle and not the context, since the context may be gone by the time the destructor
// runs. A failure to open is not reported.
KorPartitionTableScope::KorPartitionTableScope(KOR_HANDLE handle) : handle_(handle) {
  try {
    const KorContextHold hold(handle);
    if (hold.context() != nullptr) open_ = CT_BeginTableScope(hold.context());
  } catch (...) {
    open_ = false;  // without a scope every read asks the controller
  }
}

// Looks the context up again, and has nothing to close if it no longer exists. It has to run on
// the constructing thread, because CT_EndTableScope ignores others.
KorPartitionTableScope::~KorPartitionTableScope() {
  if (!open_) return;
  const KorContextHold hold(handle_);
  if (hold.context() != nullptr) CT_EndTableScope(hold.context());
}

// Takes no lock, so no other thread may be using the cache. The array last given out by
// CT_SrvUpdatePartitionList goes with it.
void CT_FreeCache(KORAPI_CONTEXT* ctx) {
  KorContainerCache* cache = cacheOf(ctx);
  if (cache == nullptr) return;
  std::free(cache->elements);
  faos_DestroyMutex(cache->mutex);
  delete cache;
  ctx->containerCache = nullptr;
}

// The caller owns the array and frees it with std::free, even when the count is 0. Copying under
// the mutex keeps a rebuild from freeing the elements midway.
unsigned CT_CopyCache(KORAPI_CONTEXT* ctx, KOR_PARTITION_CACHE_ELEMENT** list) {
  return withCache(ctx, [&](KorContainerCache* cache) {
    Element* array = static_cast<Element*>(std::malloc(std::max<size_t>(cache->count, 1) * sizeof(Element)));
    if (array == nullptr) throw KOR_STS_OUT_OF_MEMORY;
    if (cache->count != 0) std::memcpy(array, cache->elements, cache->count * sizeof(Element));
    *list = array;
    return cache->count;
  });
}

// Returns 1 for the first match in list order, else 0 with found untouched. match runs with the
// cache mutex held, so it should be short.
int CT_FindCacheElement(KORAPI_CONTEXT* ctx, const std::function<bool(const KOR_PARTITION_CACHE_ELEMENT&)>& match,
                        KOR_PARTITION_CACHE_ELEMENT* found) {
  return withCache(ctx, [&](KorContainerCache* cache) {
    for (uint32_t k = 0; k < cache->count; ++k) {
      if (!match(cache->elements[k])) continue;
      if (found != nullptr) *found = cache->elements[k];
      return 1;
    }
    return 0;
  });
}

// Finds the container through the index, so elements that indexContainers passed over are not
// found although they are in the list. pce may be null for a plain existence test and is left
// alone when the result is 0.
int CT_GetCtrPCE(KORAPI_CONTEXT* ctx, unsigned container, KOR_PARTITION_CACHE_ELEMENT* pce) {
  return withCache(ctx, [&](KorContainerCache* cache) {
    auto it = cache->byContainer.find(container);
    if (it == cache->byContainer.end()) return 0;
    if (pce != nullptr) *pce = cache->elements[it->second];
    return 1;
  });
}

// Takes the first element on the device, which can be a gap, since free elements carry the device
// id too.
int CT_GetScsiPCE(KORAPI_CONTEXT* ctx, unsigned device, KOR_PARTITION_CACHE_ELEMENT* pce) {
  return withCache(ctx, [&](KorContainerCache* cache) {
    for (uint32_t k = 0; k < cache->count; ++k) {
      if (u32(cache->elements[k], kParDisk) != device) continue;
      if (pce != nullptr) *pce = cache->elements[k];
      return 1;
    }
    return 0;
  });
}

int CT_DoesCtrExistLocally(KORAPI_CONTEXT* ctx, unsigned container) { return CT_GetCtrPCE(ctx, container, nullptr); }

void CT_GetCtrDiskSetInfo(KORAPI_CONTEXT* ctx, unsigned container, KOR_DISK_SET_INFO* info) {
  Element e;
  if (CT_GetCtrPCE(ctx, container, &e) == 1)
    *info = e.diskSetInfo;
  else
    std::memset(info, 0, sizeof *info);
}

unsigned CT_GetCtrSerialNumber(KORAPI_CONTEXT* ctx, unsigned container) {
  Element e;
  return CT_GetCtrPCE(ctx, container, &e) == 1 ? u32(e, kParOwnerSerial) : 0;
}

// The result 0 covers both a container that is not in the index and a query that failed.
unsigned CT_GetCtrUid(KORAPI_CONTEXT* ctx, unsigned container) {
  Element e;
  if (CT_GetCtrPCE(ctx, container, &e) != 1) return 0;
  unsigned uid = 0;
  return CT_GetContainerUIDFromPartition(ctx, &e.partition, &uid, 1) == KOR_STATUS_SUCCESS ? uid : 0;
}

unsigned CT_GetMaxNumberOfCtrPartitions(KORAPI_CONTEXT* ctx) {
  // Integer division: a table of 100 entries gives 33.
  return withCache(ctx, [](KorContainerCache* cache) { return cache->partitionTableSize / 3; });
}

unsigned CT_GetNumberOfPartitionsAlreadyOnDevice(KORAPI_CONTEXT* ctx, const KOR_SCSI_DEVICE* device) {
  if (device == nullptr) return 0;
  const uint32_t handle = deviceHandle(*device);
  // Fields out of range match no element, so the cache need not be refreshed for them.
  if (handle == 0xFFFF) return 0;
  const uint32_t serial = CT_AdapterSerial(ctx);
  return withCache(ctx, [&](KorContainerCache* cache) {
    unsigned count = 0;
    for (uint32_t k = 0; k < cache->count; ++k) {
      const Element& e = cache->elements[k];
      if (u32(e, kParOwnerSerial) == serial && u32(e, kParDisk) == handle && u32(e, kParStart) != 0) ++count;
    }
    return count;
  });
}

// Adds to the wanted number this adapter's own partitions and every gap in state KOR_PCE_FREE,
// whichever adapter it came from; raw gaps do not count. 2 wanted, 5 owned and 3 gaps make 10. The
// 64-bit total keeps a very large wanted from wrapping past the limit check.
unsigned CT_CheckMaxNumberOfPartitions(KORAPI_CONTEXT* ctx, unsigned wanted) {
  const uint32_t serial = CT_AdapterSerial(ctx);
  const uint64_t sum = withCache(ctx, [&](KorContainerCache* cache) {
    uint64_t total = wanted;
    for (uint32_t k = 0; k < cache->count; ++k) {
      const Element& e = cache->elements[k];
      if (u32(e, kParOwnerSerial) == serial || e.state == KOR_PCE_FREE) ++total;
    }
    return total;
  });
  if (sum > kCtMaxPartitions) throw KOR_STS_TOO_MANY_PARTITIONS;
  return static_cast<unsigned>(sum);
}

// The three routines below run without the entry frame but hold the connection as a frame
// does: a close waits for them.
KOR_STATUS KorGetSortedPartitionList(KOR_HANDLE handle, unsigned* count, KOR_PARTITION_CACHE_ELEMENT** list) {
  // This is the call partnerList makes on the partner's handle. The list is built afresh, not
  // taken from the cache, and the caller frees it; exceptions are turned into a status before they
  // reach the caller.
  try {
    const KorContextHold hold(handle);
    KORAPI_CONTEXT* ctx = hold.context();
    if (ctx == nullptr) return KOR_STS_INVALID_HANDLE;
    if (ctx->access == KOR_ACC_UNKNOWN || ctx->access > KOR_TUV_LL_CLUSTER_MANAGER) return KOR_STS_ACCESS_NOT_READABLE;
    if (count == nullptr || list == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (ctx->connectionKind == 1) return static_cast<KOR_STATUS>(NetworkGetSortedPartitionList(handle, count, list));
    CMutexObject guard(ctx, korFrameTakesMutex(ctx));
    *list = CT_GetSortedPartitionList(ctx, count, 0);
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

// The list still belongs to the cache record: the caller must not free it, and the next call for
// this adapter or CT_FreeCache ends its life. An empty list is handed out as null with count 0.
KOR_STATUS CT_SrvUpdatePartitionList(KOR_HANDLE handle, unsigned* count, void** list) {
  try {
    const KorContextHold hold(handle);
    KORAPI_CONTEXT* ctx = hold.context();
    if (ctx == nullptr) return KOR_STS_INVALID_HANDLE;
    if (count == nullptr || list == nullptr) return KOR_STS_MISSING_ARGUMENT;
    CMutexObject guard(ctx, korFrameTakesMutex(ctx));
    withCache(ctx, [&](KorContainerCache* cache) {
      cache->handedOut.assign(cache->elements, cache->elements + cache->count);
      *count = cache->count;
      *list = cache->handedOut.empty() ? nullptr : cache->handedOut.data();
      return 0;
    });
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

// ---- Identities -------------------------------------------------------------------------------

KOR_STATUS CT_GetContainerSerialNumber(KOR_HANDLE handle, unsigned container, unsigned* uid) {
  try {
    const KorContextHold hold(handle);
    KORAPI_CONTEXT* ctx = hold.context();
    if (ctx == nullptr) return KOR_STS_NO_SUCH_CONTAINER;
    CMutexObject guard(ctx, korFrameTakesMutex(ctx));
    // The container number goes in through p1 and a reply code comes back in it; the id arrives in
    // p2.
    unsigned p1 = container, p2 = 0;
    const KOR_STATUS sent = CT_SendReceiveFIB(ctx, 165, &p1, &p2, nullptr, nullptr, 0, nullptr, 0, 0);
    if (sent != KOR_STATUS_SUCCESS) return sent;
    if (p1 == 12 || p1 == 194) return KOR_STS_NO_SUCH_CONTAINER;
    if (uid != nullptr) *uid = p2;
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

// Failure comes back as the return value whether the exchange returns or throws it, and uid is
// then left unchanged, which is why callers set it to 0 beforehand.
KOR_STATUS CT_GetContainerUIDFromPartition(KORAPI_CONTEXT* ctx, const Partition* partition, unsigned* uid,
                                           unsigned level) {
  unsigned p1 = level, p2 = 0;
  KOR_STATUS sent;
  try {
    sent = CT_SendReceiveFIB(ctx, 167, &p1, &p2, nullptr, partition, sizeof *partition, nullptr, 0, 0);
  } catch (KOR_STATUS thrown) {
    sent = thrown;
  }
  if (sent == KOR_STATUS_SUCCESS && uid != nullptr) *uid = p2;
  return sent;
}

int CTConfigedIn(KORAPI_CONTEXT*, const Partition* partition) {
  return (korGetU32(partition->bytes, kParFlags) & kParFlagConfigured) != 0 ? 1 : 0;
}

// Looks in the table made by the last build and asks the controller just when the container is not
// there. The id is both stored in the structure and returned; 0 means none was found.
unsigned CT_GetStandardID(KORAPI_CONTEXT* ctx, tag_KOR_CONTAINER* id, unsigned container) {
  const uint32_t serial = CT_AdapterSerial(ctx);
  id->containerNumber = container;
  id->adapterIdentifier = serial;
  id->uniqueId = 0;
  {
    // The block ends before CTGetUid is called, because that can rebuild the cache, and
    // rebuildUidTable takes this same mutex.
    MutexHold hold(ctx->partitionIdMutex);
    for (uint32_t k = 0; k < ctx->partitionIdCount; ++k) {
      // Record k starts at word 3k: for k = 2 the number is word 6, the id word 7 and the serial
      // word 8.
      const uint32_t* record = ctx->partitionIds + 3 * k;
      if (record[0] == container && record[2] == serial) {
        id->uniqueId = record[1];
        return record[1];
      }
    }
  }
  unsigned uid = 0;
  CTGetUid(ctx, container, &uid);
  id->uniqueId = uid;
  return uid;
}

int CTGetUid(KORAPI_CONTEXT* ctx, unsigned container, unsigned* uid) {
  *uid = 0;
  if (CT_GetContainerSerialNumber(ctx->handle, container, uid) == KOR_STATUS_SUCCESS) return 1;
  // Firmware without the direct query: ask about a partition that names the container.
  const uint32_t serial = CT_AdapterSerial(ctx);
  Element found;
  unsigned level = 0;
  // Copies the element out so that the query below runs without the cache mutex.
  const bool any = withCache(ctx, [&](KorContainerCache* cache) {
    for (uint32_t k = 0; k < cache->count; ++k) {
      const Element& e = cache->elements[k];
      if (u32(e, kParOwnerSerial) != serial) continue;
      const uint32_t first = firstNumber(e);
      bool other = false;
      // A first-level match is asked about with level 0, the other two kinds with level 2. The
      // pair bytes count when the match bytes differ and the one beside the container equals the
      // first number: first 4, pair B 9, match B 4 and match A 0 name container 9.
      if (first == container) {
        level = 0;
      } else if (u8(e, kParThirdRef) == container && u8(e, kParThirdRef) != u8(e, kParByte91)) {
        other = true;
      } else if (u8(e, kParPairMatchB) != u8(e, kParPairMatchA) &&
                 ((u8(e, kParPairB) == container && u8(e, kParPairMatchB) == first) ||
                  (u8(e, kParPairA) == container && u8(e, kParPairMatchA) == first))) {
        other = true;
      } else {
        continue;
      }
      if (other) level = 2;
      found = e;
      return true;
    }
    return false;
  });
  if (!any) return 0;
  return CT_GetContainerUIDFromPartition(ctx, &found.partition, uid, level) == KOR_STATUS_SUCCESS ? 1 : 0;
}

// Returns the first number that passes three tests, searching down from the highest slot if
// fromTop is set and up from 0 otherwise. It throws when no number is left.
unsigned CT_GetNextFreeContainer(KORAPI_CONTEXT* ctx, int fromTop, int onDiskOnly) {
  const uint32_t slots = CT_GetContainerCount(ctx, nullptr, nullptr);
  if (slots == 0) throw KOR_STS_NO_FREE_CONTAINER;
  // Numbers any partition of the cache names are taken; only the others need asking. With
  // onDiskOnly a partition on no disk of this adapter (one of the partner's on a bus the two do
  // not share) takes no number.
  std::set<uint32_t> named;
  withCache(ctx, [&](KorContainerCache* cache) {
    // The index alone is not enough, as it leaves out elements such as those without a disk set;
    // the loop adds the first-level numbers of these.
    for (const auto& entry : cache->byContainer) named.insert(entry.first);
    for (uint32_t k = 0; k < cache->count; ++k) {
      const Element& e = cache->elements[k];
      if (isFree(e) || u32(e, kParFirstType) == 0) continue;
      if (onDiskOnly != 0 && u32(e, kParDisk) == kNoDisk) continue;
      named.insert(firstNumber(e));
    }
    return 0;
  });
  const int64_t highest = static_cast<int64_t>(slots) - 1;
  for (int64_t k = 0; k <= highest; ++k) {
    // With 64 slots a search from the top tries 63, 62 and so on down to 0.
    const uint32_t number = static_cast<uint32_t>(fromTop != 0 ? highest - k : k);
    if (named.count(number) != 0) continue;
    if (CT_CheckConflicts(ctx, number) != 0) continue;
    if (faos_CtrValid(ctx, number) == 0) continue;
    return number;
  }
  throw KOR_STS_NO_FREE_CONTAINER;
}

// Returns the handle of the other adapter that has the container's serial; 0 means this adapter,
// an unknown serial or no partner.
KOR_HANDLE CTR_GET_RELEVANT_HANDLE(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER* container) {
  if (ctx->partnerHandle == 0 || container == nullptr) return 0;
  // Called just to bring the cache up to date; the answer is not used.
  CT_GetCtrPCE(ctx, container->containerNumber, nullptr);
  // The adapter count is capped at the size of the table so the loop stays inside the array.
  const uint32_t entries = std::min<uint32_t>(ctx->adapterCount, sizeof ctx->adapterTable / sizeof ctx->adapterTable[0]);
  // Entry 0 is passed over: it stands for this adapter, for which the answer is 0 anyway.
  for (uint32_t k = 1; k < entries; ++k)
    if (ctx->adapterTable[k].serialNumber == container->adapterIdentifier) return ctx->adapterTable[k].handle;
  return 0;
}

// The same search for a device, without the partner check or the cache refresh. 0 is returned for
// this adapter and for an unknown serial alike, so the caller cannot tell them apart.
KOR_HANDLE GetRelevantAdapterForScsi(KORAPI_CONTEXT* ctx, const KOR_SCSI_DEVICE* device) {
  if (device == nullptr) return 0;
  const uint32_t entries = std::min<uint32_t>(ctx->adapterCount, sizeof ctx->adapterTable / sizeof ctx->adapterTable[0]);
  for (uint32_t k = 0; k < entries; ++k)
    if (ctx->adapterTable[k].serialNumber == device->adapterSerial) return k == 0 ? 0 : ctx->adapterTable[k].handle;
  return 0;
}
