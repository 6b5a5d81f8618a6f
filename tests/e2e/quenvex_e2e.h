/* The simulator's side of libquenvex_e2e.so, the test library of the end-to-end sessions.
 *
 * The library is libquenvex.so's own objects (the same entry points: korExecute, the korx family,
 * the JNI natives) with a simulated host of controllers behind the driver seam. Loading it makes
 * a scratch directory of its own that stands for "/" (removed when the library is unloaded) and
 * installs a host without controllers there, so nothing of the machine's own is ever reached.
 * A session chooses a scenario, then drives the library through its entry points and the host
 * through these functions: events, jobs and the host's clock, a controller that vanishes; and
 * reads back what the host was asked.
 *
 *   quenvexE2eScenario("two-controllers");
 *   korExecute("<exec method=\"buildConfig\"/>" ...);
 *   quenvexE2eRequests(text, &length);        // "0 Open", "0 SendFib 704", ...
 *   korFinish();
 *   quenvexE2eOpenDescriptors();              // 0: every connection was closed
 *
 * Every function answers one of the codes below unless it says otherwise. Test support only:
 * never installed, never part of libquenvex.so. */
#ifndef QUENVEX_E2E_H
#define QUENVEX_E2E_H

#ifdef __cplusplus
extern "C" {
#endif

#define QUENVEX_E2E_OK 0
#define QUENVEX_E2E_UNKNOWN (-1)   /* no such scenario, controller or job */
#define QUENVEX_E2E_BUSY (-2)      /* the library still holds connections to the host */
#define QUENVEX_E2E_FAILED (-3)    /* a bad argument, or the host refused */
#define QUENVEX_E2E_TOO_SMALL (-4) /* the text does not fit: *length says what it needs */

/* The scenarios, one name a line. Names and what they hold: tests/e2e/scenarios.cpp. */
int quenvexE2eScenarios(char* out, unsigned long* length);
/* Builds the named scenario and installs it in place of the current host, whose records and
 * counts go with it. Refused (BUSY) while the library holds connections to the current host. */
int quenvexE2eScenario(const char* name);
/* The current scenario's name. */
const char* quenvexE2eScenarioName(void);
/* The scratch directory standing for "/": the library's fixed paths (/dev, /tmp, /var/log) and
 * the file names callers give it lie under it. */
const char* quenvexE2eRoot(void);

/* An event notification of `kind` raised on the controller: its payload words after the kind
 * are `words` (count of them, at most 117). */
int quenvexE2eRaiseNotify(int adapter, unsigned kind, const unsigned* words, unsigned count);
/* The controller vanishes: its node no longer opens and its open descriptors fail. */
int quenvexE2eRemoveController(int adapter);

/* A job in the controller's task list (running, nothing done yet). */
int quenvexE2eAddJob(int adapter, unsigned id, unsigned code, unsigned object, unsigned total);
/* The job runs by itself on the host's clock, perSecond done a second, with a progress report
 * (a job-progress event) every reportEveryMs; it ends done, with a last report. */
int quenvexE2eRunJob(int adapter, unsigned id, unsigned perSecond, unsigned reportEveryMs);
/* What the job has done, and its status (102 running, 1 done, ...). */
int quenvexE2eJob(int adapter, unsigned id, unsigned* done, unsigned* status);
/* The host's clock moves on, and the running jobs with it. */
int quenvexE2eAdvance(unsigned long milliseconds);
/* The wall clock the library reads shows `seconds` since 1970 from now on and stands there, so
 * the times it writes (the events' dates) are the same in every run; the host's clock, which
 * runs the jobs, goes on. */
int quenvexE2eHoldWallClock(unsigned long seconds);

/* Firmware: UFI part files <root>/<base>01.ufi ... made for the controller (its PCI ids), with
 * a BIOS image and a main image of `mainSize` bytes, both filled from `seed`. */
int quenvexE2eWriteFirmwareFiles(int adapter, const char* base, unsigned seed, unsigned long mainSize);
/* The controller's flash is filled from `seed` (the same images the files of that seed hold). */
int quenvexE2eFillFlash(int adapter, unsigned seed, unsigned long mainSize);
/* 1 when the controller's flash holds the images of `seed` exactly, 0 when not; *committed (if
 * given) is the number of flash transfers it completed. */
int quenvexE2eFlashHolds(int adapter, unsigned seed, unsigned long mainSize, unsigned long* committed);

/* The driver requests the host received since the scenario was installed or the last reset,
 * oldest first, one a line: the adapter (-1 none), the request, and for a FIB its command with
 * the fields it is routed by, e.g. "0 SendFib 500 class=2 sub=73", "0 GetNextAdapterFib
 * channel=256". The text is NUL-terminated; *length gives the block's size and comes back as
 * the text's length (without the NUL), or as the size needed (TOO_SMALL). The event threads'
 * polls (GetNextAdapterFib) are among them. */
int quenvexE2eRequests(char* out, unsigned long* length);
/* Forgets the requests received so far. */
void quenvexE2eResetRequests(void);
/* Connections the library opened to the adapter and closed again since the scenario was
 * installed (a connection: a descriptor on which an open asked whether the controller is
 * paused, as opposed to the enumeration's short looks). */
int quenvexE2eConnections(int adapter, unsigned long* opened, unsigned long* closed);
/* Descriptors of the host's device nodes still open. */
int quenvexE2eOpenDescriptors(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUENVEX_E2E_H */
