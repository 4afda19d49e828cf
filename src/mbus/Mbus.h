#pragma once

// The engine of one wired M-Bus line: the serial link, a request queue and one
// worker thread that carries the requests out one at a time, so that no two
// exchanges ever overlap on the line.
//
// Thread contract
// ---------------
// Threads:
//  - owner thread (the GUI thread): constructor, destructor, the setters,
//    start(), stop(), connect(), disconnect(), abort().
//  - any thread: queueRequest(), queueDirectRequest(), scanPrimaryAddresses(),
//    scanSecondaryAddresses(), abort().
//  - worker thread (one per Mbus, exists between a successful start() and
//    stop()): run(), exchange(), sendAndAwaitAck(), searchRange(), probe(),
//    primaryScan(); and the link-error path, which calls abort() and
//    disconnect() on the worker.
//  - callback threads: one short-lived detached thread per finished
//    MbusRequestData, created for that single completion.
//
// Order of requests: one at a time, oldest first, with one exception: frame
// requests queued while a secondary search runs take turns with its probes
// (between two probes, oldest first), so that a gateway it has found is read
// while it goes on. Requests that were already queued when the search began,
// and direct requests, wait for its end. A link error of such a request ends the
// search as an abort does. A request queued while the worker rests is taken at once.
//
// Where callbacks run:
//  - the completion of a queueRequest() runs exactly once: after its exchange on
//    its own detached thread (never the worker, never the GUI thread); after a
//    discard on the thread that discarded the queue (abort()/stop() caller, the
//    worker after a link error, the owner in the destructor). Reply frames
//    belong to the engine and are freed as soon as the completion returns.
//    Completions of successive requests may run concurrently with each other and
//    with the next exchange.
//  - statusCallback, errorCallback, messageErrorCallback, linkRestoredCallback, the functions of
//    direct requests, the scan callbacks (found, done, progress, collided) and a frame
//    request's replyProgress hook run on the worker. A
//    discarded direct request's function runs on the discarding thread with a
//    null handle. A request queued after stop() (until the next start()) is
//    discarded at once, on the queuing thread.
//
// Locks (all non-recursive):
//  - queueMutex guards the queue and searchHeldBack; held only to push, to pop
//    one request (also one taken by a search between its probes) and to take the
//    whole queue out for a discard. Never held while a request runs or a callback
//    is called (discarded requests are cancelled after unlocking).
//  - abortMutex guards abortFlag. Order when nested: queueMutex, then
//    abortMutex (only the worker nests them, when it takes a request). abort()
//    takes them one after the other; the secondary search takes abortMutex alone.
//  - callbackMutex guards the three report callbacks; taken alone, the callback
//    is copied under it and called after unlocking.
//  - wakeMutex guards workQueued; it lets stop() cut the worker's pauses (500 ms
//    idle, 100 ms after a request) short, and a request queued cut the idle pause
//    short; taken alone.
//  - the settings object's own per-property locks, through its getters and
//    setters, in connect(); none of ours is held meanwhile.
//  - a process-wide lock guards the settings provider; held only to copy it.
// No lock of the engine is held while any callback runs.
//
// stop() may also be called from a callback on the worker: it then does not wait
// for the worker (it ends at its next turn) and the next start() or the
// destructor joins it. Never destroy an Mbus from one of its own callbacks.
//
// handle is used by the worker during requests; connect() and disconnect() touch
// it on the owner thread only while no worker runs, and on the worker in the
// link-error path (or in a stop() called from a worker callback). running is written by start()/stop() and read by the worker.
// readTimeoutMs is written by connect() as handle is, and read by the worker (a search's waits).

#include "mbus/BusProgress.h"
#include "mbus/MbusConnectError.h"
#include "mbus/MbusFrameLog.h"
#include "mbus/MbusFrameSequence.h"
#include "mbus/MbusRequest.h"
#include "mbus/MbusResult.h"
#include "mbus/MbusStatus.h"
#include "mbus/ProbeWait.h"
#include "mbus/SearchCoverage.h"
#include "mbus/SerialPortLock.h"
#include "mbus/TaveloEnums.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct _mbus_frame;
struct _mbus_handle;
class TaveloApplicationSettings;

class Mbus
{
public:
    using StatusCallback = std::function<void(MbusStatus)>;
    using ErrorCallback = std::function<void(bool)>;
    using LinkRestoredCallback = std::function<void()>;
    using FrameCallback = std::function<void(MbusResult<_mbus_frame*>)>;
    using DirectFunction = std::function<void(_mbus_handle*)>;
    using FoundCallback = std::function<void(_mbus_handle*, _mbus_frame*)>;
    using ScanDoneCallback = std::function<void(MbusResult<void*>)>;
    using PrimaryScanDoneCallback = std::function<void(MbusResult<std::vector<unsigned char>>)>;
    using ProgressCallback = std::function<void(const BusProgress&)>;
    using CollisionCallback = std::function<void(const std::string& address)>;

    // The mask every secondary search starts from: any identification number,
    // manufacturer QJX (0x4558, low byte first), any version, medium 0x36.
    static constexpr const char* GatewayMask = "FFFFFFFF5845FF36";

    Mbus();
    explicit Mbus(TaveloApplicationSettings* settings);
    ~Mbus();
    Mbus(const Mbus&) = delete;
    Mbus& operator=(const Mbus&) = delete;

    // Where connect() reads the five timeouts from; not owned, and forgotten when
    // it is destroyed. Without one (the usual case) connect() reads the settings
    // the settings provider hands out at that moment.
    void setApplicationSettings(TaveloApplicationSettings* settings);

    // Hands out the application's current settings; the backend installs it, since
    // it may replace its settings object at any time. Called by connect() on the
    // owner thread. Without a provider the settings' defaults are used.
    using SettingsProvider = std::function<TaveloApplicationSettings*()>;
    static void setSettingsProvider(SettingsProvider provider);

    void setDevice(const std::string& device);
    void setBaudrate(uint16_t baudrate);
    void setStatusCallback(StatusCallback callback);
    void setErrorCallback(ErrorCallback callback);
    void setMessageErrorCallback(ErrorCallback callback);
    // Called on the worker when an exchange succeeds after a reported link error.
    void setLinkRestoredCallback(LinkRestoredCallback callback);

    // Connects and starts the worker; true on success. A failed start leaves the engine
    // stopped: the queue is discarded and later requests fail at once until a start succeeds.
    bool start();
    // Stops the worker (after the request in progress), closes the link and
    // discards the queue. Always true.
    bool stop();
    // Raises abortFlag and discards the queue. A request in progress finishes,
    // except a secondary search, which stops at its next abort check.
    void abort();
    // Opens the link with the device, baud rate and timeouts. Used by start(). A serial port is
    // taken for this program alone until disconnect().
    bool connect();
    // Why the last connect() failed (None after a success). Owner thread.
    MbusConnectError lastConnectError() const { return connectError; }
    // Closes the link. Always true.
    bool disconnect();

    // Ownership of the sequence's frames passes to the engine. The callback is
    // called exactly once (see the thread contract above).
    void queueRequest(MbusFrameSequence sequence, FrameCallback callback);
    void queueDirectRequest(DirectFunction function);

    // Pings primary addresses 0..250 on the worker; done gets status 1 and the
    // addresses that answered alone, in increasing order (status 0 and an empty
    // list when the link is closed or the request is discarded, or when answers came
    // that no wait up to the read timeout sorts out: a list that may be shifted).
    // Each address found is pinged once more at the end, once late answers are in.
    void scanPrimaryAddresses(PrimaryScanDoneCallback done);
    // Secondary search from GatewayMask on the worker. knownFirst (16-character
    // addresses) are selected one by one before it, so that known gateways are found
    // at once. found is called for each device that answered alone, once per device,
    // with its reply frame (valid during the call only); done once at the end: status 1
    // when the search ran to its end, status 0 on error, abort, closed link, or when
    // two devices answer to one address (the same identification number: below it no
    // mask separates them). collided hears each such address (as a 16-character mask).
    // progress, if set, hears before every selection what is probed and how far the
    // search has come, and once more at the end (done equal to total then).
    void scanSecondaryAddresses(FoundCallback found, ScanDoneCallback done, ProgressCallback progress = {},
                                std::vector<std::string> knownFirst = {}, CollisionCallback collided = {});

    // Gateway codes of the reception modes: S 1, T 3, C 5, C&T 6. Unknown values
    // are logged and give 0 (to the code) or TransmissionModeT (from a code).
    static uint8_t transmissionModeToCode(TaveloEnums::TransmissionMode mode);
    static TaveloEnums::TransmissionMode codeToTransmissionMode(uint8_t code);

    // ---- Worker thread only (direct request functions may call them) ----

    // Sends frame and receives one answer, at most three attempts. Status 1 when
    // any answer arrived, 0 otherwise; value always null. Does not free frame.
    // sendOnce: a command frame (not a selection) whose first attempt brings no
    // valid answer is not sent again, and the result is 0.
    MbusResult<void*> sendAndAwaitAck(_mbus_frame* frame, bool sendOnce = false);
    // Carries out one frame request. Frames taken out of request.frames are
    // freed; frames left behind after an early stop stay for release().
    MbusResult<_mbus_frame*> exchange(MbusRequestData& request);
    // Depth-first secondary search below mask from position on; 0 or -1.
    int searchRange(_mbus_handle* handle, int position, const char* mask, const FoundCallback& found);
    // One mask: 0 nothing answered, 1 exactly one device (found called),
    // 2 collision, -1 error.
    int probe(_mbus_handle* handle, const char* mask, const FoundCallback& found);
    // Pings primary addresses first..last (the full scan is 0..250).
    MbusResult<std::vector<unsigned char>> primaryScan(_mbus_handle* handle, int first = 0, int last = 250);

private:
    // Quick: a probe waits for an answer until the probe wait (the answer window at first),
    // the selection's acknowledgement is followed by the data request as soon as the line is
    // quiet, and answers that cannot belong where they come make the run unsure.
    // Measured: as quick, at the wait learned from those answers, and after every answer the
    // rest of that wait is listened to, so a late second answer is a collision.
    // Patient: after every frame all answers are taken in, late ones too (the line quiet for
    // two read timeouts), so none can land in a later frame's window.
    enum class ProbePace { Quick, Measured, Patient };
    struct Answers
    {
        int frames = 0;      // valid frames received
        bool garbled = false; // bytes that formed no valid frame
        bool brokenLink = false;
    };
    // One search or primary scan on the worker: its pace and wait, and the answers that came
    // where none belonged.
    struct ProbeRun
    {
        ProbeRun(long baudrate, int readTimeoutMs)
            : wait(baudrate, readTimeoutMs)
        {
        }
        ProbeWait wait;
        ProbePace pace = ProbePace::Quick;
        bool unsure = false;
        long long strayLateUs = 0;     // the latest stray answer, after the frame it may answer
        long long lastFrameEnd = 0;    // when the last frame sent left the port (steady clock, us)
        long long earlierFrameEnd = 0; // and the one before it
    };
    int probe(_mbus_handle* handle, const char* mask, const FoundCallback& found, std::string& address);
    int probeOnce(_mbus_handle* handle, const char* mask, const FoundCallback& found, std::string& address);
    // One selection of mask: as mbus_select_secondary_address, at the run's pace.
    int select(_mbus_handle* handle, const char* mask);
    // Selects each of the addresses on its own, before the search.
    int searchKnown(_mbus_handle* handle, const std::vector<std::string>& addresses, const FoundCallback& found);
    // Runs the search again, at a pace that takes late answers in, while the last one was unsure.
    int searchAgainWhileUnsure(_mbus_handle* handle, const FoundCallback& found, int result);
    // Two devices answer to this address: reported once, and the search does not succeed.
    void collisionAt(const std::string& address);
    // One ping of the primary scan, waited for waitUs and repeated as the search retry limit
    // allows: an MBUS_PROBE_*; *delayUs as for receiveAnswer.
    int ping(_mbus_handle* handle, int address, long long waitUs, long long* delayUs = nullptr);
    // The primary scan at the run's pace.
    std::vector<unsigned char> primaryScanPass(_mbus_handle* handle, int first, int last);
    // After a pass: the run is unsure when answers still come, or an address found does not
    // answer again within the pass's wait.
    void verifyPrimaryScan(_mbus_handle* handle, const std::vector<unsigned char>& addresses);
    // The run's bookkeeping of a frame just sent.
    void sentProbeFrame(_mbus_handle* handle);
    // An answer came where none of the frames just sent can have one: the run is unsure, and
    // learns how late the line may answer (lateUs, or else from when the frames were sent).
    void strayAnswer(long long lateUs = -1);
    // Bytes that came before a probe is even sent are a stray answer. True when there were.
    bool strayWaiting(_mbus_handle* handle);
    // The answer to a probe frame just sent, its first byte waited for waitUs; how soon it
    // came is heard by the run's wait, and set in *delayUs if given (-1: nothing came).
    // MBUS_RECV_RESULT_*.
    int receiveAnswer(_mbus_handle* handle, _mbus_frame* frame, long long waitUs, long long* delayUs = nullptr);
    // Reads every frame whose first byte comes within waitUs after the last frame sent left.
    Answers listenWithin(_mbus_handle* handle, long long waitUs);
    // Reads until the line stays quiet for two read timeouts; the first valid frame into first.
    Answers listenUntilQuiet(_mbus_handle* handle, _mbus_frame* first);
    void drain(_mbus_handle* handle);
    // Carries out the frame requests queued since the search began, between two of its probes.
    // False when the search must end: an abort, or a link error closed its link.
    bool serveRequestsQueuedDuringSearch(_mbus_handle* handle);
    // Carries out one request taken from the queue and destroys it.
    void carryOut(AbstractMbusRequest* request);
    // Waits until the line has been quiet for the pause between requests (or stop()).
    void pauseBetweenRequests();
    // mbus_recv_frame, with a second read timeout before giving up on an answer.
    int receiveOrLateAnswer(_mbus_frame* frame);
    int receiveOrLateAnswer(_mbus_handle* link, _mbus_frame* frame);
    void run();
    void reportStatus(MbusStatus status);
    void reportLinkError();
    void reportLinkRestored();
    void reportMessageError();
    void discardQueue();
    bool abortRequested();
    void enqueue(AbstractMbusRequest* request);
    bool onWorker() const;
    // When the line last carried a byte (now if there is no link or no traffic yet).
    std::chrono::steady_clock::time_point lineQuietSince() const;
    void completeInNewThread(FrameCallback callback, MbusResult<_mbus_frame*> result);
    // The search's progress before probing mask (null: the search has ended).
    void reportSearchProgress(const char* mask);

    std::string device;
    uint16_t baudrate = 0;
    StatusCallback statusCallback;
    ErrorCallback errorCallback;
    ErrorCallback messageErrorCallback;
    LinkRestoredCallback linkRestoredCallback;
    std::atomic<bool> linkFailed{false}; // a link error was reported, no exchange succeeded since
    int lastStatus = -1; // none reported yet; worker only
    _mbus_handle* handle = nullptr;
    SerialPortLock portLock; // held while handle is open on a serial port
    MbusConnectError connectError = MbusConnectError::None;
    std::deque<AbstractMbusRequest*> queue;
    std::mutex queueMutex;
    bool abortFlag = false;
    std::mutex abortMutex;
    std::atomic<bool> running{false};
    std::atomic<bool> stopped{false};
    std::thread worker;
    std::atomic<std::thread::id> workerId{}; // set by the worker itself

    std::mutex callbackMutex;
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool workQueued = false; // a request came since the worker last looked; guarded by wakeMutex
    QPointer<TaveloApplicationSettings> settings;
    int readTimeoutMs = 0; // of the open link
    FrameLogRedactor frameLog; // the link's log hooks reach it through the handle's user_data
    // The search or primary scan in progress; worker only.
    ProbeRun* probeRun = nullptr;
    // While a search runs: how many requests at the front of the queue were queued before it
    // began (they wait for its end). Guarded by queueMutex.
    std::size_t searchHeldBack = 0;
    bool searching = false; // worker only

    // The secondary search in progress (worker only; no coverage while none runs).
    SearchCoverage* searchCoverage = nullptr;
    ProgressCallback searchProgress;
    CollisionCallback searchCollided;
    std::set<std::string> searchCollisions; // the addresses reported
    int searchResolved = 0;                 // devices found and collisions reported so far
    std::chrono::steady_clock::time_point searchStart;
    // Time the search spent on requests between its probes: not its own, for its time left.
    std::chrono::steady_clock::duration searchLent{};
    ProgressRatchet searchRatchet;
};
