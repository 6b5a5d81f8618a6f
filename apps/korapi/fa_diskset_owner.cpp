// Who owns a disk set, whether its owner has it attached, and its attributes: the ownership,
// label, spare-pool, host-management, attach and detach operations of KorDiskSet, the routines
// that change several at once, and the disk-set events.
#include <cstring>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_disks.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_pck.h"

// Changes a disk set by reading its record or info, settling which controller may act, and sending
// a request built from what was read. The attribute, release, attach and detach operations hand a
// present set owned by the partner to that partner. Requests built from a record carry its
// sequence, so a record must be read again once a request has changed the set. Going online
// attaches the set, brings its containers online and links them to the host; going offline drains
// them, detaches, then takes them offline. KorDiskSetSetAttributes chains these steps as detach,
// move, parameters, attach.
int NetworkSetDiskSetParameters(...);
int NetworkDiskSetSetAttributes(...);
int FaclPrepareCtrForOffline(...);
int FaclExposeContainers(...);
extern "C" KOR_STATUS KorEnableContainerByDiskSet(...);

namespace {

// The host's OS type that has the containers of a host-managed set enabled by the host.
constexpr uint32_t kOsTypeClusterHost = 10;

bool flagged(const uint8_t* record, uint32_t flag) { return (korGetU32(record, kDsRecFlags) & flag) != 0; }
uint64_t ownerOf(const uint8_t* record) { return korGetU64(record, kDsRecOwner); }
uint32_t attributesOf(const uint8_t* record) { return korGetU32(record, kDsRecAttributes); }
bool osManaged(const uint8_t* record) { return (attributesOf(record) & kDsAttrOsManaged) != 0; }


uint32_t infoWord(const KOR_DISK_SET_INFO& info, size_t offset) { return DS_InfoWord(info, offset); }
// State 1 is the only one that counts as present. For any other state the attach and detach code
// skips its ownership checks and works with the recorded owner.
bool present(const KOR_DISK_SET_INFO& info) { return infoWord(info, kDsInfoState) == 1; }

// An update of the set: its id, the label (the record's unless one is given), the record's
// sequence + 1, its owner and the attributes; the partner rescans after it.
KOR_STATUS update(KORAPI_CONTEXT* context, const uint8_t* record, const char* label, uint32_t attributes) {
  uint8_t request[kDiskSetUpdateSize];
  // Builds the whole request first; the label and attributes written below replace whatever it put
  // in those two fields, so the order matters.
  DS_UpdateRequest(record, request, ownerOf(record));
  // The label field holds 32 bytes and needs no terminator: a label of 32 characters fills it, and
  // a longer one is cut there.
  if (label != nullptr) {
    std::memcpy(request + kDsRecLabel, label, strnlen(label, 32));
  } else {
    std::memcpy(request + kDsRecLabel, record + kDsRecLabel, 32);
  }
  korPutU32(request, kDsRecAttributes, attributes);
  const KOR_STATUS status = DS_SendReceiveFIB(context, CL_UPDATE_DISK_SET, request, sizeof request, nullptr, 0);
  if (status != KOR_STATUS_SUCCESS) return status;
  DS_PartnerRescan(context);
  return KOR_STATUS_SUCCESS;
}

// An ownership request (take, release, force) with the record's sequence + 1 and `owner`.
KOR_STATUS ownershipRequest(KORAPI_CONTEXT* context, uint32_t subCommand, const uint8_t* record, uint64_t owner) {
  uint8_t request[kDiskSetUpdateSize];
  DS_UpdateRequest(record, request, owner);
  return DS_SendReceiveFIB(context, subCommand, request, sizeof request, nullptr, 0);
}

// The id and the owner: the attach and detach requests.
KOR_STATUS attachRequest(KORAPI_CONTEXT* context, uint32_t subCommand, const KOR_DISK_SET* diskSet, uint64_t owner) {
  uint8_t request[kDiskSetUpdateSize] = {};
  std::memcpy(request + kDsRecId, diskSet, 16);
  korPutU64(request, kDsRecOwner, owner);
  return DS_SendReceiveFIB(context, subCommand, request, sizeof request, nullptr, 0);
}

// Whether an attribute change goes on here: `*local` true, or the status to return (the
// partner's answer, or a refusal).
KOR_STATUS ownerForChange(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, const uint8_t* record, uint32_t operation,
                          void* args, bool* local) {
  *local = false;
  // A set that is not present is changed here whoever its record names. A present one is changed
  // here only if it is ours, is forwarded if it is the partner's, and is refused for any other
  // owner.
  const uint64_t owner = ownerOf(record);
  if (!flagged(record, kDsFlagPresent) || DS_OwnedHere(context, owner)) {
    *local = true;
    return KOR_STATUS_SUCCESS;
  }
  if (!DS_OwnedByPartner(context, owner)) return KOR_STS_NOT_DISK_SET_OWNER;
  const KOR_STATUS status = DS_Forward(context, diskSet, operation, args);
  // The partner made the change, so this side has to rescan before its own view of the set shows
  // it.
  if (status == KOR_STATUS_SUCCESS) DS_LocalRescan(context);
  return status;
}

// The details carry the event code and the low 32 bits of this controller's owner id; the rest of
// the buffer stays zero.
void sendEvent(KORAPI_CONTEXT* context, uint32_t code) {
  uint8_t details[320] = {};
  korPutU32(details, kDsEventCode, code);
  korPutU32(details, kDsEventOwner, static_cast<uint32_t>(DS_OwnOwnerId(context)));
  try {
    AIF_SendEventToAllClients(context, kKorEventDiskSet, details);
  } catch (...) {
    // the event is news for other clients; the call's work does not depend on it
  }
}

}  // namespace

// ---- Ownership --------------------------------------------------------------------------------

namespace {

// A take-over asked of the partner: made there (never forwarded back), then a rescan here.
KOR_STATUS takenOverByPartner(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, uint32_t operation, uint32_t override,
                              uint32_t rescanMode) {
  if (context->partnerHandle == 0) return KOR_STS_NOT_FOUND;
  // Only the override travels on. The caller's other arguments are replaced by zeros, which keeps
  // the partner from sending the request back here.
  KOR_DISKSET_OWNERSHIP_ARGS forwarded = {0, override, 0};
  const KOR_STATUS status = DS_Forward(context, diskSet, operation, &forwarded);
  if (status != KOR_STATUS_SUCCESS) return status;
  // The caller picks the mode: a take rescans with kDsRescanChanged, a forced take with
  // kDsRescanTakeOver.
  DS_Rescan(context, rescanMode);
  return KOR_STATUS_SUCCESS;
}

// The record a take-over starts from, read after the rescan that comes before one: 1 and
// `*done` when there is nothing to take (the set is ours), 1 to go on, or the refusal.
KOR_STATUS recordForTakeOver(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, uint8_t* record, bool* done) {
  *done = false;
  // The rescan has to come before the read, so that the owner and flags tested below are current
  // ones. A locked set is refused before ownership is looked at, even when it is already ours.
  DS_Rescan(context, kDsRescanTakeOver);
  if (DS_ReadRecord(context, diskSet, record) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  if (flagged(record, kDsFlagLocked)) return KOR_STS_DISK_SET_MIXED_CHANNELS;
  *done = DS_OwnedHere(context, ownerOf(record));
  return KOR_STATUS_SUCCESS;
}

}  // namespace

// Takes a set that nobody owns, or one that is not present but still has an owner recorded. In the
// second case the old owner is released first and the take follows as a separate request.
KOR_STATUS DS_DiskSetTakeOwnership(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_OWNERSHIP_ARGS* args) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  if (args->viaPartner == 1)
    return takenOverByPartner(context, diskSet, KOR_DS_TAKEOWNERSHIP, args->override, kDsRescanChanged);
  uint8_t record[kDiskSetRecordSize];
  bool done = false;
  const KOR_STATUS read = recordForTakeOver(context, diskSet, record, &done);
  if (read != KOR_STATUS_SUCCESS || done) return read;
  const uint64_t owner = ownerOf(record);
  // Our own sets have already returned through `done`, so an owner found here is somebody else.
  // Such a set, while present, can only be had through DS_DiskSetForceOwnership.
  if (flagged(record, kDsFlagPresent) && owner != 0) return KOR_STS_DISK_SET_OWNED;
  // Refused before anything is released.
  if (args->override == 0 && osManaged(record)) return KOR_STS_DISK_SET_OS_MANAGED;
  if (owner != 0) {
    // The release is sent in the recorded owner's name, not ours. If the record's sequence is 7 it
    // goes out with 8, and a take built from the same old record would carry 8 again, hence the
    // second read before the take.
    if (ownershipRequest(context, CL_RELEASE_OWNERSHIP, record, owner) != KOR_STATUS_SUCCESS)
      return KOR_STS_DISK_SET_OWNED;
    // The release moved the sequence on.
    if (DS_ReadRecord(context, diskSet, record) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  }
  const KOR_STATUS taken = ownershipRequest(context, CL_TAKE_OWNERSHIP, record, DS_OwnOwnerId(context));
  if (taken != KOR_STATUS_SUCCESS) return taken;
  DS_PartnerRescan(context);
  return KOR_STATUS_SUCCESS;
}

// Unlike a plain take, this sends one request without a release before it, and it accepts a
// present set that belongs to another owner. Locked sets are still refused, and host-managed ones
// need the override.
KOR_STATUS DS_DiskSetForceOwnership(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_OWNERSHIP_ARGS* args) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  if (args->viaPartner == 1)
    return takenOverByPartner(context, diskSet, KOR_DS_FORCEOWNERSHIP, args->override, kDsRescanTakeOver);
  uint8_t record[kDiskSetRecordSize];
  bool done = false;
  const KOR_STATUS read = recordForTakeOver(context, diskSet, record, &done);
  if (read != KOR_STATUS_SUCCESS || done) return read;
  const uint64_t owner = ownerOf(record);
  if (args->override == 0 && osManaged(record)) return KOR_STS_DISK_SET_OS_MANAGED;
  // Ownership by the partner blocks the force only while the partner answers for the set. If it no
  // longer does, the set may be taken from it, which is how a set is recovered from a partner that
  // has gone.
  if (DS_OwnedByPartner(context, owner) && DS_PartnerAnswersFor(context, diskSet)) return KOR_STS_DISK_SET_PEER_OWNS;
  const KOR_STATUS forced = ownershipRequest(context, CL_FORCE_OWNERSHIP, record, DS_OwnOwnerId(context));
  if (forced != KOR_STATUS_SUCCESS) return forced;
  DS_PartnerRescan(context, kDsRescanTakeOver);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS DS_DiskSetReleaseOwnership(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet,
                                      KOR_DISKSET_OWNERSHIP_ARGS* args) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  DS_LocalRescan(context);
  uint8_t record[kDiskSetRecordSize];
  if (DS_ReadRecord(context, diskSet, record) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  const uint64_t owner = ownerOf(record);
  // A set without an owner is already released, so this counts as success, and it is tested before
  // the lock so that a locked set nobody owns succeeds too.
  if (owner == 0) return KOR_STATUS_SUCCESS;
  if (flagged(record, kDsFlagLocked)) return KOR_STS_DISK_SET_MIXED_CHANNELS;
  // The partner releases its own set and gets the arguments unchanged, override included, so the
  // host-management and attached checks are made there and not here.
  if (flagged(record, kDsFlagPresent) && DS_OwnedByPartner(context, owner)) {
    const KOR_STATUS released = DS_Forward(context, diskSet, KOR_DS_RELEASEOWNERSHIP, args);
    if (released == KOR_STATUS_SUCCESS) DS_LocalRescan(context);
    return released;
  }
  // Past this point the set is either ours or not present. One that is not present is released in
  // the name of whatever owner its record holds.
  if (flagged(record, kDsFlagPresent) && !DS_OwnedHere(context, owner)) return KOR_STS_NOT_DISK_SET_OWNER;
  // Without the override a host-managed or attached set is refused. With it, host management is
  // ignored and an attached set is first taken offline by force.
  if (args->override == 0) {
    if (osManaged(record)) return KOR_STS_DISK_SET_OS_MANAGED;
    if (flagged(record, kDsFlagAttached)) return KOR_STS_DISK_SET_STILL_ATTACHED;
  } else if (flagged(record, kDsFlagAttached)) {
    KOR_DISKSET_ONLINE_OFFLINE_ARGS force = {1};
    // The result is not used: the record read next decides whether the set really was detached.
    // That read also refreshes the sequence for the release request.
    DS_ResourceOffline(context, diskSet, &force);
    // A set still attached is never released: another host could take it and write its drives.
    if (DS_ReadRecord(context, diskSet, record) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
    if (flagged(record, kDsFlagAttached)) return KOR_STS_DISK_SET_STILL_ATTACHED;
  }
  // The owner comes from the record and not from the earlier local, because the record may have
  // been read again after the forced offline.
  const KOR_STATUS released = ownershipRequest(context, CL_RELEASE_OWNERSHIP, record, ownerOf(record));
  if (released != KOR_STATUS_SUCCESS) return released;
  DS_PartnerRescan(context);
  return KOR_STATUS_SUCCESS;
}

// ---- Attributes -------------------------------------------------------------------------------

KOR_STATUS DS_DiskSetChangeLabel(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_CHANGE_LABEL_ARGS* args) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  DS_LocalRescan(context);
  // The 33rd byte stays zero, so a label that fills all 32 bytes is still terminated for the name
  // check.
  char label[33] = {};
  std::memcpy(label, args->label, sizeof args->label);
  // The name is checked before the record is read or anything is forwarded, so a bad label is
  // refused here even when the partner owns the set.
  const KOR_STATUS named = DS_CheckDiskSetName(context, label);
  if (named != KOR_STATUS_SUCCESS) return named;
  uint8_t record[kDiskSetRecordSize];
  if (DS_ReadRecord(context, diskSet, record) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  if (flagged(record, kDsFlagLocked)) return KOR_STS_DISK_SET_MIXED_CHANNELS;
  bool local = false;
  const KOR_STATUS owner = ownerForChange(context, diskSet, record, KOR_DS_CHANGE_LABEL, args, &local);
  if (!local) return owner;
  if (args->override == 0 && osManaged(record)) return KOR_STS_DISK_SET_OS_MANAGED;
  // The attributes are sent back as they were read, since an update writes the whole attribute
  // word and a rename must not clear them.
  return update(context, record, label, attributesOf(record));
}

KOR_STATUS DS_DiskSetChangeSparePool(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet,
                                     KOR_DISKSET_CHANGE_SPARE_POOL_ARGS* args) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  DS_LocalRescan(context);
  uint8_t record[kDiskSetRecordSize];
  if (DS_ReadRecord(context, diskSet, record) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  if (flagged(record, kDsFlagLocked)) return KOR_STS_DISK_SET_MIXED_CHANNELS;
  bool local = false;
  const KOR_STATUS owner = ownerForChange(context, diskSet, record, KOR_DS_CHANGE_SPARE_POOL, args, &local);
  if (!local) return owner;
  // A set the host manages is never a spare pool.
  if (osManaged(record)) return KOR_STS_DISK_SET_OS_MANAGED;
  // The attribute word is replaced as a whole: enabling leaves just the spare-pool bit and
  // disabling leaves 0. Host management cannot be lost this way, because such sets were refused
  // above.
  return update(context, record, nullptr, args->enable != 0 ? kDsAttrSparePool : 0);
}

KOR_STATUS DS_ChangeOsManaged(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_CHANGE_OS_MANAGED_ARGS* args) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  DS_LocalRescan(context);
  uint8_t record[kDiskSetRecordSize];
  if (DS_ReadRecord(context, diskSet, record) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  if (flagged(record, kDsFlagLocked)) return KOR_STS_DISK_SET_MIXED_CHANNELS;
  bool local = false;
  const KOR_STATUS owner = ownerForChange(context, diskSet, record, KOR_DS_CHANGE_OS_MANAGED, args, &local);
  if (!local) return owner;
  // Enabling takes the spare pool away (never both); disabling leaves it as it is.
  const uint32_t attributes = args->enable != 0 ? kDsAttrOsManaged : attributesOf(record) & ~kDsAttrOsManaged;
  // A null label keeps the one in the record.
  return update(context, record, nullptr, attributes);
}

// ---- Attach and detach ------------------------------------------------------------------------

KOR_STATUS DS_Online(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet) {
  // Works from the info and not the record, because an attach request carries just the id and the
  // owner and needs no sequence.
  KOR_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(context, diskSet, &info) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  // Online word 2 means attached and 1 means detached. Repeating an attach is therefore a success
  // and sends nothing.
  if (infoWord(info, kDsInfoOnline) == 2) return KOR_STATUS_SUCCESS;
  const uint64_t owner = DS_InfoOwner(info);
  if (present(info)) {
    if (owner == 0) return KOR_STS_NOT_DISK_SET_OWNER;
    if (DS_OwnedByPartner(context, owner)) return DS_Forward(context, diskSet, KOR_DS_ATTACH, nullptr);
    if (!DS_OwnedHere(context, owner)) return KOR_STS_DISK_SET_OWNED;
  }
  // Reached for our own set or for one that is not present; the latter is attached under the owner
  // its info gives.
  return attachRequest(context, CL_ATTACH, diskSet, owner);
}

KOR_STATUS DS_Offline(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet) {
  // Rescans before looking, so that the early return for a detached set rests on current
  // information.
  DS_LocalRescan(context);
  KOR_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(context, diskSet, &info) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  if (infoWord(info, kDsInfoOnline) == 1) return KOR_STATUS_SUCCESS;
  const uint64_t owner = DS_InfoOwner(info);
  if (present(info)) {
    if (owner == 0) return KOR_STS_NOT_DISK_SET_OWNER;
    if (DS_OwnedByPartner(context, owner)) return DS_Forward(context, diskSet, KOR_DS_DETACH, nullptr);
    if (!DS_OwnedHere(context, owner)) return KOR_STS_NOT_DISK_SET_OWNER;
  }
  // The host's outstanding tasks are ended before the detach. If that fails the set stays
  // attached, as detaching would cut commands off midway.
  const KOR_STATUS stopped = DS_TerminateScsiTasks(context, diskSet);
  if (stopped != KOR_STATUS_SUCCESS) return stopped;
  return attachRequest(context, CL_DETACH, diskSet, owner);
}

// A count of 0 is allowed, with or without an array, and sends a request of zeros.
KOR_STATUS DS_BringContainersOnline(KORAPI_CONTEXT* context, uint32_t count, const KOR_DISK_SET* diskSets) {
  if (count > kDsContainersOnlineMaxSets || (count != 0 && diskSets == nullptr)) return KOR_STS_MISSING_ARGUMENT;
  uint8_t request[kDsContainersOnlineSize] = {};
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* id = reinterpret_cast<const uint8_t*>(&diskSets[k]);
    // Each 16-byte id is split: first halves start at byte 0, second halves at byte 128, and the
    // count is at 256. Set 3 therefore lands at 24 and 152. Each block has room for 16 halves, so
    // the maximum count must not exceed that.
    std::memcpy(request + 8 * k, id, 8);
    std::memcpy(request + 128 + 8 * k, id + 8, 8);
  }
  korPutU32(request, 256, count);
  return DS_SendReceiveFIB(context, CL_CONTAINERS_ONLINE, request, sizeof request, nullptr, 0);
}

// The rescan consists of a pause followed at once by its release. An adapter that is already
// paused gets neither and reports success.
KOR_STATUS DS_AdapterRescan(KORAPI_CONTEXT* context) {
  try {
    // I/O paused by someone else stays paused: only a pause made here is released.
    if (context->paused.load() != 0 || KorIsAdapterPaused(context) != 0) return KOR_STATUS_SUCCESS;
    CT_PauseIo(context, 0, 0, 1);
    CT_ReleaseIo(context);
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

// Makes the containers of an attached set visible to the host. For a host-managed set a failure is
// returned; for any other set the linking is best effort and the answer is success.
KOR_STATUS DS_LinkToHost(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, uint32_t hostManaged) {
  // On this OS type the host enables a host-managed set's containers by disk set, so they are
  // neither listed nor exposed below.
  if (hostManaged != 0 && korGetU32(context->generalInfo.bytes, kGiOsType) == kOsTypeClusterHost)
    return KorEnableContainerByDiskSet(context->handle, diskSet, 1);
  tag_KOR_CONTAINER containers[kDsMaxDiskSets];
  uint32_t count = 0;
  const KOR_STATUS listed = DS_GetContainersByDiskSet(context, diskSet, &count, containers, 0);
  if (listed != KOR_STATUS_SUCCESS) return hostManaged != 0 ? listed : KOR_STATUS_SUCCESS;
  KOR_STATUS status = KOR_STATUS_SUCCESS;
  if (count != 0) status = static_cast<KOR_STATUS>(FaclExposeContainers(context->handle));
  if (hostManaged == 0) {
    // Drive letters are restored only for sets the host does not manage, and even if exposing the
    // containers failed.
    for (uint32_t k = 0; k < count; ++k) faos_RestoreDriveLetters(context, &containers[k]);
    return KOR_STATUS_SUCCESS;
  }
  return status;
}

// Ownership is settled first, then the steps run in a fixed order: attach, containers online, link
// to host. Nothing is undone when a later step fails, so the set can be attached although an error
// is returned.
KOR_STATUS DS_ResourceOnline(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_ONLINE_OFFLINE_ARGS* args) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  KOR_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(context, diskSet, &info) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  const uint64_t owner = DS_InfoOwner(info);
  if (present(info)) {
    if (owner == 0) return KOR_STS_NOT_DISK_SET_OWNER;
    if (DS_OwnedByPartner(context, owner)) return DS_Forward(context, diskSet, KOR_DS_ONLINE, args);
    if (!DS_OwnedHere(context, owner)) return KOR_STS_NOT_DISK_SET_OWNER;
  }
  // Already attached means there is nothing to do, and this comes before the host-management
  // check: such a set succeeds even without force.
  if (infoWord(info, kDsInfoOnline) == 2) return KOR_STATUS_SUCCESS;
  const bool hostManaged = infoWord(info, kDsInfoOsManaged) != 0;
  if (args->force == 0 && hostManaged) return KOR_STS_DISK_SET_OS_MANAGED;
  // Whatever stopped the attach, the caller sees the one attach-failed status.
  if (DS_Online(context, diskSet) != KOR_STATUS_SUCCESS) return KOR_STS_DISK_SET_ATTACH_FAILED;
  KOR_STATUS status = DS_BringContainersOnline(context, 1, diskSet);
  // This one status leads to an adapter rescan in place of the containers request, and the
  // rescan's result then decides. Other failures end the call.
  if (status == KOR_STS_DISK_SET_550) status = DS_AdapterRescan(context);
  if (status != KOR_STATUS_SUCCESS) return status;
  // A host-managed set gets this far only with force, so the argument is 1 exactly for
  // host-managed sets.
  const KOR_STATUS linked = DS_LinkToHost(context, diskSet, args->force != 0 && hostManaged ? 1 : 0);
  if (linked == KOR_STATUS_SUCCESS) return KOR_STATUS_SUCCESS;
  return hostManaged ? linked : KOR_STATUS_SUCCESS;
}

// Prepares every container first and stops I/O only afterwards, so that without force one refusal
// leaves the set attached. With force the set is detached whatever the preparation said.
KOR_STATUS DS_ResourceOffline(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_ONLINE_OFFLINE_ARGS* args) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  KOR_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(context, diskSet, &info) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  const uint64_t owner = DS_InfoOwner(info);
  if (present(info)) {
    // A present set that is detached or has no owner is already offline.
    if (infoWord(info, kDsInfoOnline) == 1 || owner == 0) return KOR_STATUS_SUCCESS;
    if (DS_OwnedByPartner(context, owner)) return DS_Forward(context, diskSet, KOR_DS_OFFLINE, args);
    if (!DS_OwnedHere(context, owner)) return KOR_STS_DISK_SET_OWNED;
  }
  const bool hostManaged = infoWord(info, kDsInfoOsManaged) != 0;
  if (args->force == 0 && hostManaged) return KOR_STS_DISK_SET_OS_MANAGED;
  tag_KOR_CONTAINER containers[kDsMaxDiskSets];
  uint32_t count = 0;
  KOR_STATUS status = DS_GetContainersByDiskSet(context, diskSet, &count, containers, 1);
  if (status != KOR_STATUS_SUCCESS) {
    UtilPrintDebugFormatted("DS_ResourceOffline: can't get containers by diskset, status = %d\n", static_cast<int>(status));
    // No containers are known, so the loops below do nothing, but the listing error stays in
    // `status`. Without force the set then stays attached; with force it is still detached and the
    // error is returned at the end.
    count = 0;
  }
  for (uint32_t k = 0; k < count; ++k) {
    KOR_STATUS prepared =
        static_cast<KOR_STATUS>(FaclPrepareCtrForOffline(context->handle, hostManaged ? 1 : 0, &containers[k]));
    // Without force, a container the host holds open stays with it.
    if (prepared == KOR_STATUS_SUCCESS && args->force == 0 &&
        faos_CtrGetUsage(context, containers[k].containerNumber) == KOR_CU_UX_OPEN)
      prepared = kKorStsUxDiskOpen;
    if (prepared != KOR_STATUS_SUCCESS) {
      // The loop goes on after a failure, so the last one is kept. If container 0 is held open and
      // container 1 is prepared, the status is still the open one and an unforced call detaches
      // nothing.
      status = prepared;
      UtilPrintDebugFormatted("DS_ResourceOffline: failed FaclPrepareCtrForOffline, status = %d\n",
                              static_cast<int>(prepared));
    }
  }
  if (args->force != 0 || status == KOR_STATUS_SUCCESS) {
    // The order matters: containers are drained while the set is still attached, then the set is
    // detached, and only then is each container taken offline. A container that fails is logged
    // and does not stop the others.
    for (uint32_t k = 0; k < count; ++k) {
      try {
        CT_LockDrainContainer(context, containers[k].containerNumber);
      } catch (...) {
        UtilPrintDebugFormatted("DS_ResourceOffline: failed drain container %d. status\n",
                                static_cast<int>(containers[k].containerNumber));
      }
    }
    DS_Offline(context, diskSet);
    for (uint32_t k = 0; k < count; ++k)
      if (DS_TakeContainerOffline(context, containers[k].containerNumber) != KOR_STATUS_SUCCESS)
        UtilPrintDebugFormatted("DS_ResourceOffline: failed offline container %d\n",
                                static_cast<int>(containers[k].containerNumber));
  }
  try {
    // Runs whether or not the set was detached, and a failure here does not change the result.
    CT_ReConfig(context, 1);
  } catch (...) {
  }
  // The status tells of the listing and the preparation, not of the detach. A caller that must
  // know whether the set is detached has to read it again, as DS_DiskSetReleaseOwnership does.
  return status;
}

// ---- Several changes at once --------------------------------------------------------------------

namespace {

// The update of KorSetDiskSetParameters inside its frame.
KOR_STATUS setParameters(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, const char* label, uint32_t flags) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  uint8_t record[kDiskSetRecordSize];
  if (DS_ReadRecord(context, diskSet, record) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  if (flagged(record, kDsFlagLocked)) return KOR_STS_DISK_SET_MIXED_CHANNELS;
  const uint64_t owner = ownerOf(record);
  // Follows the same rule as ownerForChange, but with its own refusal status and the network call,
  // which takes the partner's context and not its handle.
  if (flagged(record, kDsFlagPresent) && !DS_OwnedHere(context, owner)) {
    const uint64_t partner = DS_PartnerOwnerId(context);
    if (partner == 0 || owner != partner) return KOR_STS_DISK_SET_NO_PARTNER_OWNER;
    KORAPI_CONTEXT* partnerContext = UtilGetContextFromHandle(context->partnerHandle);
    if (partnerContext == nullptr) return KOR_STS_INVALID_HANDLE;
    const KOR_STATUS status =
        static_cast<KOR_STATUS>(NetworkSetDiskSetParameters(partnerContext, diskSet, label, flags));
    if (status == KOR_STATUS_SUCCESS) DS_LocalRescan(context);
    return status;
  }
  // The flags are the complete new setting, not a change to the old one: a call with a label and
  // flags 0 clears both attributes. Other bits in the flags are dropped.
  return update(context, record, label, flags & (kDsAttrSparePool | kDsAttrOsManaged));
}

// What the caller asks for, unpacked from the wanted info. There the owner field holds a selector
// and not an owner id: 0 is this controller, 1 the partner, 2 nobody. Online is 2 to attach and 1
// to detach, and state 2 acts like force.
struct Wanted {
  uint32_t selector;
  uint32_t online;
  uint32_t state;
  char label[33];
  bool sparePool;
  bool osManaged;
};

// Runs the ownership operation through the dispatcher, as a caller would.
KOR_STATUS ownership(KOR_HANDLE handle, KOR_DISK_SET* diskSet, uint32_t operation, uint32_t selector) {
  // The override is always set, because KorDiskSetSetAttributes has made its own host-management
  // check before any move begins.
  KOR_DISKSET_OWNERSHIP_ARGS args = {0, 1, selector};
  return KorDiskSet(handle, diskSet, operation, &args);
}

}  // namespace

extern "C" {

// A lost event is not reported: sendEvent swallows the exception, so the status says only whether
// the call itself could run.
KOR_STATUS KorSendAifDSStartEvent(KOR_HANDLE handle) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorSendAifDSStartEvent", [&](KORAPI_CONTEXT* ctx) {
    sendEvent(ctx, kDsEventStart);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorSendAifDSFinishEvent(KOR_HANDLE handle) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorSendAifDSFinishEvent", [&](KORAPI_CONTEXT* ctx) {
    sendEvent(ctx, kDsEventFinish);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorSetDiskSetParameters(KOR_HANDLE handle, KOR_DISK_SET* diskSet, const char* label, uint32_t flags) {
  // With no label and no flags there is nothing to change, so this succeeds before the handle or
  // the set is looked at. Asking for spare pool and host management together is refused, since a
  // set is never both.
  if (label == nullptr && flags == 0) return KOR_STATUS_SUCCESS;
  if ((flags & (kDsAttrSparePool | kDsAttrOsManaged)) == (kDsAttrSparePool | kDsAttrOsManaged))
    return KOR_STS_MISSING_ARGUMENT;
  return korApiFrame(handle, KOR_FRAME_CLUSTER_ACCESS, "KorSetDiskSetParameters",
                     [&](KORAPI_CONTEXT* ctx) { return setParameters(ctx, diskSet, label, flags); });
}

KOR_STATUS KorDiskSetSetAttributes(KOR_HANDLE handle, KOR_DISK_SET* diskSet, const KOR_DISK_SET_INFO* wantedInfo,
                                   int force) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  if (handle == 0) return KOR_STS_INVALID_HANDLE;
  return korApiFrame(handle, KOR_FRAME_CLUSTER_ACCESS, "KorDiskSetSetAttributes", [&](KORAPI_CONTEXT* ctx) {
    // Cached state is dropped first, so that the comparisons below are made with what the adapter
    // reports now.
    CT_InvalidateCache(ctx);
    // On this kind of connection the whole job is done at the other end, including the handling of
    // a null info.
    if (ctx->connectionKind == 1)
      return static_cast<KOR_STATUS>(NetworkDiskSetSetAttributes(ctx, diskSet, wantedInfo, force));
    if (wantedInfo == nullptr) return KOR_STS_MISSING_ARGUMENT;
    KOR_DISK_SET_INFO current;
    if (DS_GetDiskSetInfo(ctx, diskSet, &current) != KOR_STATUS_SUCCESS) return KOR_STS_MISSING_ARGUMENT;

    // The finish event follows the start event on every way out.
    struct Events {
      // The destructor sends the finish event, which covers the many early returns below. No
      // events are sent for a set whose current state is 2.
      KOR_HANDLE handle;
      bool sent;
      ~Events() {
        if (sent) KorSendAifDSFinishEvent(handle);
      }
    } events{handle, infoWord(current, kDsInfoState) != 2};
    if (events.sent) KorSendAifDSStartEvent(handle);

    Wanted wanted = {};
    wanted.selector = static_cast<uint32_t>(DS_InfoOwner(*wantedInfo));
    wanted.online = infoWord(*wantedInfo, kDsInfoOnline);
    wanted.state = infoWord(*wantedInfo, kDsInfoState);
    // At most 32 bytes are copied into a zeroed array of 33, so the label is terminated for the
    // comparison and the name check.
    std::memcpy(wanted.label, wantedInfo->bytes + kDsInfoLabel, 32);
    wanted.sparePool = infoWord(*wantedInfo, kDsInfoSparePool) != 0;
    wanted.osManaged = infoWord(*wantedInfo, kDsInfoOsManaged) != 0;

    uint64_t selected = 0;
    // Turns the selector into the owner id the set should end up with. It is compared with the
    // current owner below, so asking for the owner it already has moves nothing.
    switch (wanted.selector) {
      case 0:
        selected = DS_OwnOwnerId(ctx);
        break;
      case 1:
        selected = DS_PartnerOwnerId(ctx);
        if (selected == 0) return KOR_STS_DISK_SET_NO_PARTNER_OWNER;
        break;
      case 2:
        selected = 0;
        break;
      default:
        return KOR_STS_NOT_DISK_SET_OWNER;
    }
    const uint64_t owner = DS_InfoOwner(current);
    const bool attached = infoWord(current, kDsInfoOnline) == 2;
    const bool osNow = infoWord(current, kDsInfoOsManaged) != 0;
    const bool spareNow = infoWord(current, kDsInfoSparePool) != 0;

    // A refused label does not stop the other changes. The old label is kept, the rest is carried
    // out, and the label's status is returned at the end if everything else succeeded.
    KOR_STATUS heldLabel = KOR_STATUS_SUCCESS;
    bool labelChange = std::strncmp(wanted.label, reinterpret_cast<const char*>(current.bytes + kDsInfoLabel), 32) != 0;
    if (labelChange) {
      heldLabel = DS_CheckDiskSetName(ctx, wanted.label);
      if (heldLabel != KOR_STATUS_SUCCESS) labelChange = false;
    }
    const bool paramsChange = labelChange || wanted.sparePool != spareNow || wanted.osManaged != osNow;
    // Attach is asked for even if the set is attached now, because a move below detaches it first.
    // When nothing moved, DS_ResourceOnline finds it attached and returns success.
    const bool attach = wanted.online == 2;
    const bool detach = wanted.online == 1 && attached;
    const bool forced = force != 0 || wanted.state == 2;
    // Without force a set that is and stays host-managed is left alone. A request that turns host
    // management off passes this check.
    if (!forced && osNow && wanted.osManaged) return KOR_STS_DISK_SET_OS_MANAGED;

    // Sends label and both attributes together through the public entry, so this frame has another
    // one inside it. An unchanged or refused label is filled in from the current info. Any failure
    // there becomes KOR_STS_DISK_SET_FAILED.
    auto applyParameters = [&]() -> KOR_STATUS {
      if (wanted.sparePool && wanted.osManaged) return osNow ? KOR_STS_DISK_SET_OS_MANAGED : KOR_STS_MISSING_ARGUMENT;
      char label[33] = {};
      std::memcpy(label, labelChange ? wanted.label : reinterpret_cast<const char*>(current.bytes + kDsInfoLabel), 32);
      const uint32_t flags = (wanted.sparePool ? kDsAttrSparePool : 0) | (wanted.osManaged ? kDsAttrOsManaged : 0);
      return KorSetDiskSetParameters(handle, diskSet, label, flags) == KOR_STATUS_SUCCESS ? KOR_STATUS_SUCCESS
                                                                                         : KOR_STS_DISK_SET_FAILED;
    };

    bool paramsDone = false;
    if (selected != owner) {
      if (attached) {
        // An attached set is always taken offline with force before it changes hands, even if the
        // caller did not ask for force.
        KOR_DISKSET_ONLINE_OFFLINE_ARGS offline = {1};
        if (DS_ResourceOffline(ctx, diskSet, &offline) != KOR_STATUS_SUCCESS) return KOR_STS_DISK_SET_STILL_ATTACHED;
      }
      // Parameters go first when the set is about to lose its owner or is ours now. For a release
      // a failure ends the call; for a move it is tolerated and the parameters are tried again
      // under the new owner.
      if (paramsChange && (wanted.selector == 2 || DS_OwnedHere(ctx, owner))) {
        const KOR_STATUS set = applyParameters();
        if (set != KOR_STATUS_SUCCESS && wanted.selector == 2) return set;
        paramsDone = set == KOR_STATUS_SUCCESS;
      }
      KOR_STATUS moved;
      if (wanted.selector == 2) {
        // A release ends here: with no owner left there is nobody to attach the set for, so the
        // wanted online word is not looked at.
        moved = ownership(handle, diskSet, KOR_DS_RELEASEOWNERSHIP, wanted.selector);
        if (moved != KOR_STATUS_SUCCESS) return moved;
        return heldLabel;
      }
      // The gentlest way comes first. An unowned set is simply taken; one held by this controller
      // or the partner is released and taken, with force if either step fails; one held by anyone
      // else goes straight to force.
      if (owner == 0) {
        moved = ownership(handle, diskSet, KOR_DS_TAKEOWNERSHIP, wanted.selector);
      } else if (DS_OwnedHere(ctx, owner) || DS_OwnedByPartner(ctx, owner)) {
        moved = ownership(handle, diskSet, KOR_DS_RELEASEOWNERSHIP, wanted.selector);
        if (moved == KOR_STATUS_SUCCESS) moved = ownership(handle, diskSet, KOR_DS_TAKEOWNERSHIP, wanted.selector);
        if (moved != KOR_STATUS_SUCCESS) moved = ownership(handle, diskSet, KOR_DS_FORCEOWNERSHIP, wanted.selector);
      } else {
        moved = ownership(handle, diskSet, KOR_DS_FORCEOWNERSHIP, wanted.selector);
      }
      if (moved != KOR_STATUS_SUCCESS) return moved;
    }
    if (paramsChange && !paramsDone) {
      const KOR_STATUS set = applyParameters();
      if (set != KOR_STATUS_SUCCESS) return set;
    }
    // Wanted state 2 counts as force here too, so a host-managed set can be attached or detached
    // by either route.
    KOR_DISKSET_ONLINE_OFFLINE_ARGS online = {forced ? 1u : 0u};
    KOR_STATUS status = KOR_STATUS_SUCCESS;
    if (attach) {
      status = DS_ResourceOnline(ctx, diskSet, &online);
    } else if (detach) {
      status = DS_ResourceOffline(ctx, diskSet, &online);
    }
    if (status != KOR_STATUS_SUCCESS) return status;
    return heldLabel;
  });
}

}  // extern "C"
