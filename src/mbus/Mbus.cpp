#include "mbus/Mbus.h"

#include "app/TaveloApplicationSettings.h"
#include "mbus/MbusFrameLog.h"
#include "mbuslink/mbus.h"
#include "mbuslink/tcp.h"

#include <QDebug>
#include <QMetaEnum>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace {

constexpr auto IdlePause = std::chrono::milliseconds(500);
constexpr auto RequestPause = std::chrono::milliseconds(100);
constexpr auto AckRetryPause = std::chrono::milliseconds(125);
constexpr int AckAttempts = 3;
constexpr int MaxReplyFrames = 16;
constexpr int MinimumTimeout = 300;
constexpr int SelectedDevice = 0xFD;
constexpr int LastPrimaryAddress = 250;

void logFrame(mbus_handle* handle, const char* direction, const unsigned char* buf, size_t len)
{
    const auto* redactor = handle ? static_cast<const FrameLogRedactor*>(handle->user_data) : nullptr;
    qDebug() << direction;
    qDebug().noquote() << (redactor ? redactor->text(buf, len) : frameLogText(buf, len));
}

void logSentFrame(mbus_handle* handle, const unsigned char* buf, size_t len)
{
    // Remembered before anything is logged: the echo of this frame may come back damaged.
    if (auto* redactor = handle ? static_cast<FrameLogRedactor*>(handle->user_data) : nullptr)
        redactor->rememberKeys(buf, len);
    logFrame(handle, "sending:", buf, len);
}

void logReceivedFrame(mbus_handle* handle, const unsigned char* buf, size_t len)
{
    logFrame(handle, "receiving:", buf, len);
}

bool isSelection(const mbus_frame* frame)
{
    return frame && frame->type == MBUS_FRAME_TYPE_LONG && frame->control_information == MBUS_CONTROL_INFO_SELECT_SLAVE;
}

void destroyFrame(mbus_frame* frame)
{
    qDebug() << "destroying mbus frame";
    mbus_frame_free(frame);
}

// Values from 0 to 299 are raised to the minimum; negative values pass unchanged.
bool belowMinimum(int timeout)
{
    return timeout >= 0 && timeout < MinimumTimeout;
}

std::mutex& settingsProviderMutex()
{
    static std::mutex mutex;
    return mutex;
}

Mbus::SettingsProvider& settingsProvider()
{
    static Mbus::SettingsProvider provider;
    return provider;
}

} // namespace

void Mbus::setSettingsProvider(SettingsProvider provider)
{
    std::lock_guard<std::mutex> lock(settingsProviderMutex());
    settingsProvider() = std::move(provider);
}

Mbus::Mbus() = default;

Mbus::Mbus(TaveloApplicationSettings* settings)
    : settings(settings)
{
}

Mbus::~Mbus()
{
    qDebug() << "deleting mbus";
    if (worker.joinable() && !onWorker()) {
        stop();
    } else {
        if (handle)
            disconnect();
        // Requesters may wait on these completions: they are told, not forgotten.
        discardQueue();
    }
    std::lock_guard<std::mutex> lock(callbackMutex);
    statusCallback = nullptr;
    errorCallback = nullptr;
    messageErrorCallback = nullptr;
}

void Mbus::setApplicationSettings(TaveloApplicationSettings* value)
{
    settings = value;
}

void Mbus::setDevice(const std::string& value)
{
    device = value;
}

void Mbus::setBaudrate(uint16_t value)
{
    baudrate = value;
}

void Mbus::setStatusCallback(StatusCallback callback)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    statusCallback = std::move(callback);
}

void Mbus::setErrorCallback(ErrorCallback callback)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    errorCallback = std::move(callback);
}

void Mbus::setMessageErrorCallback(ErrorCallback callback)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    messageErrorCallback = std::move(callback);
}

void Mbus::setLinkRestoredCallback(LinkRestoredCallback callback)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    linkRestoredCallback = std::move(callback);
}

bool Mbus::start()
{
    qDebug() << "starting";
    // A second worker would overlap the first on the line; a running one is stopped first.
    if (onWorker()) {
        qDebug() << "could not start, aborting";
        return false;
    }
    if (worker.joinable())
        stop();
    stopped = false;
    running = true;
    if (!connect()) {
        qDebug() << "could not start, aborting";
        // No worker will take a request: the engine is stopped, and what was queued for this
        // start, or is queued until the next one, fails at once instead of waiting.
        running = false;
        stopped = true;
        discardQueue();
        return false;
    }
    worker = std::thread(&Mbus::run, this);
    qDebug() << "started";
    return true;
}

bool Mbus::stop()
{
    qDebug() << "stopping";
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        running = false;
    }
    stopped = true;
    // A search in progress stops at its next check instead of using the link closed below
    // (stop() may come from the search's own found callback).
    {
        std::lock_guard<std::mutex> lock(abortMutex);
        abortFlag = true;
    }
    wake.notify_all();
    // Called from a callback on the worker itself, a join would never return; the
    // loop ends at its next turn and the next start() or the destructor joins it.
    if (!onWorker() && worker.joinable())
        worker.join();
    disconnect();
    discardQueue();
    qDebug() << "stopped";
    return true;
}

void Mbus::abort()
{
    {
        std::lock_guard<std::mutex> lock(abortMutex);
        abortFlag = true;
    }
    discardQueue();
}

bool Mbus::connect()
{
    qDebug() << "connecting to device" << device.c_str() << "with baudrate" << baudrate;
    // Never drop an open link on the floor.
    if (handle)
        disconnect();
    handle = nullptr;
    connectError = MbusConnectError::None;
    if (device.empty()) {
        qDebug() << "device string was empty";
        connectError = MbusConnectError::NoPort;
        return false;
    }
    handle = mbus_context_serial(device.c_str());
    if (!handle) {
        std::printf("Could not initialize M-Bus context: %s\n", mbus_error_str());
        std::fflush(stdout);
        return false;
    }
    handle->user_data = &frameLog;
    mbus_register_send_event(handle, &logSentFrame);
    mbus_register_recv_event(handle, &logReceivedFrame);

    TaveloApplicationSettings* settings = this->settings.data();
    if (!settings) {
        SettingsProvider provider;
        {
            std::lock_guard<std::mutex> lock(settingsProviderMutex());
            provider = settingsProvider();
        }
        if (provider)
            settings = provider();
    }
    const TaveloApplicationSettings defaults;
    int interByteTimeout = defaults.interByteTimeout();
    int readTimeout = defaults.readTimeout();
    int readTimeoutMultiplier = defaults.readTimeoutMultiplier();
    int writeTimeout = defaults.writeTimeout();
    int writeTimeoutMultiplier = defaults.writeTimeoutMultiplier();
    if (settings) {
        interByteTimeout = settings->interByteTimeout();
        readTimeout = settings->readTimeout();
        if (belowMinimum(readTimeout)) {
            settings->setReadTimeout(MinimumTimeout);
            readTimeout = MinimumTimeout;
        }
        writeTimeout = settings->writeTimeout();
        if (belowMinimum(writeTimeout)) {
            settings->setWriteTimeout(MinimumTimeout);
            writeTimeout = MinimumTimeout;
        }
        readTimeoutMultiplier = settings->readTimeoutMultiplier();
        writeTimeoutMultiplier = settings->writeTimeoutMultiplier();
    } else {
        qDebug() << "no application settings, using default timeouts";
    }
    if (interByteTimeout < 1)
        interByteTimeout = -1;

    qDebug("Using read timeout: %d", readTimeout);
    qDebug("Using write timeout: %d", writeTimeout);
    qDebug("Using inter_byte_timeout: %d", interByteTimeout);

    readTimeoutMs = readTimeout;
    const bool network = mbus_tcp_device(device.c_str()) != 0;
    const int portError = network ? 0 : portLock.take(device);
    if (portError != 0) {
        qDebug() << "Failed to setup connection to M-bus gateway";
        qDebug().noquote() << "port" << device.c_str() << "could not be opened:" << std::strerror(portError);
        connectError = connectErrorOf(portError, false);
    } else if (mbus_serial_connect_with_timeout(handle, baudrate, interByteTimeout, readTimeout, readTimeoutMultiplier,
                                                writeTimeout, writeTimeoutMultiplier)
               != 0) {
        qDebug() << "Failed to setup connection to M-bus gateway";
        qDebug().noquote() << QString::fromLocal8Bit(mbus_error_str());
        connectError = connectErrorOf(mbus_error_errno(), network);
    } else if (mbus_serial_set_baudrate(handle, baudrate) == -1) {
        qDebug() << "Failed to set baud rate.";
        mbus_disconnect(handle);
        connectError = MbusConnectError::Other;
    } else {
        qDebug() << "connected";
        return true;
    }
    portLock.release();
    mbus_context_free(handle);
    handle = nullptr;
    return false;
}

bool Mbus::disconnect()
{
    qDebug() << "disconnecting";
    if (handle) {
        mbus_disconnect(handle);
        mbus_context_free(handle);
        handle = nullptr;
    } else {
        qDebug() << "already disconnected";
    }
    portLock.release();
    qDebug() << "disconnected";
    return true;
}

void Mbus::queueRequest(MbusFrameSequence sequence, FrameCallback callback)
{
    auto* request = new MbusRequestData(std::move(sequence.frames), sequence.expectResponse, std::move(callback),
                                        sequence.sendOnce);
    request->replyProgress = std::move(sequence.replyProgress);
    enqueue(request);
}

void Mbus::queueDirectRequest(DirectFunction function)
{
    qDebug() << "queue request";
    enqueue(new MbusDirectRequest(std::move(function)));
}

void Mbus::enqueue(AbstractMbusRequest* request)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(request);
    }
    // An idle worker takes it at once rather than at its next look at the queue.
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        workQueued = true;
    }
    wake.notify_all();
    // No worker takes it after a stop until the next start: fail it now instead of leaving its
    // requester waiting for an answer that never comes. (Before the first start requests wait.)
    if (stopped)
        discardQueue();
}

void Mbus::scanPrimaryAddresses(PrimaryScanDoneCallback done)
{
    queueDirectRequest([this, done = std::move(done)](mbus_handle* link) {
        MbusResult<std::vector<unsigned char>> result = primaryScan(link);
        if (done)
            done(std::move(result));
    });
}

void Mbus::scanSecondaryAddresses(FoundCallback found, ScanDoneCallback done, ProgressCallback progress,
                                  std::vector<std::string> knownFirst, CollisionCallback collided)
{
    queueDirectRequest([this, found = std::move(found), done = std::move(done), progress = std::move(progress),
                        knownFirst = std::move(knownFirst), collided = std::move(collided)](mbus_handle* link) {
        // A gateway found twice (known first, in a rerun) is reported once.
        std::set<std::string> reported;
        FoundCallback once;
        if (found)
            once = [&reported, &found](_mbus_handle* h, _mbus_frame* frame) {
                const char* text = mbus_frame_get_secondary_address(frame);
                if (reported.insert(text ? text : "").second)
                    found(h, frame);
            };
        // One count over all passes: a rerun adds its selections, the bar never moves back.
        SearchCoverage coverage;
        coverage.expect(knownFirst);
        ProbeRun run(baudrate, readTimeoutMs);
        if (link) {
            searchCoverage = &coverage;
            searchProgress = progress;
            searchStart = std::chrono::steady_clock::now();
            searchLent = {};
            searchRatchet.reset();
            probeRun = &run;
            searchCollided = collided;
            searchCollisions.clear();
            searchResolved = 0;
            searching = true;
            std::lock_guard<std::mutex> lock(queueMutex);
            searchHeldBack = queue.size();
        }
        int result = searchKnown(link, knownFirst, once);
        if (result == 0)
            result = searchRange(link, 0, GatewayMask, once);
        result = searchAgainWhileUnsure(link, once, result);
        const bool unsure = run.unsure;
        if (link) {
            reportSearchProgress(nullptr);
            searchCoverage = nullptr;
            searchProgress = nullptr;
            searchCollided = nullptr;
            probeRun = nullptr;
            searching = false;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const bool collided = !searchCollisions.empty();
        if (result == 0 && !unsure && !collided) {
            qDebug() << "scan success";
            if (done)
                done(MbusResult<void*>{1, nullptr});
        } else {
            qDebug() << "scan error";
            if (done)
                done(MbusResult<void*>{0, nullptr});
        }
    });
}

int Mbus::searchKnown(_mbus_handle* link, const std::vector<std::string>& addresses, const FoundCallback& found)
{
    if (addresses.empty() || !link)
        return 0;
    struct Level
    {
        SearchCoverage* coverage;
        ~Level() { coverage->endLevel(); }
    } level{searchCoverage};
    searchCoverage->beginKnownLevel(int(addresses.size()));
    for (const std::string& address : addresses) {
        if (!serveRequestsQueuedDuringSearch(link) || probeRun->unsure)
            return -1;
        reportSearchProgress(address.c_str());
        std::string answered;
        const int outcome = probe(link, address.c_str(), found, answered);
        if (!(outcome == MBUS_PROBE_ERROR && abortRequested()))
            searchCoverage->probed(outcome);
        if (outcome == MBUS_PROBE_COLLISION)
            collisionAt(address);
        else if (outcome == MBUS_PROBE_ERROR)
            return -1;
    }
    return 0;
}

int Mbus::searchAgainWhileUnsure(_mbus_handle* link, const FoundCallback& found, int result)
{
    ProbeRun* run = probeRun;
    while (run && run->unsure && run->pace != ProbePace::Patient && !abortRequested()) {
        // Answers came where none belonged: a slave answers late, and a late answer may have hidden
        // a gateway. The whole search again, taking late answers in: at a longer wait when one up to
        // the read timeout covers them, else after every frame until the line is quiet.
        const bool covered = run->pace == ProbePace::Quick && run->wait.strayAfter(run->strayLateUs);
        run->pace = covered ? ProbePace::Measured : ProbePace::Patient;
        if (covered)
            qDebug("late answers during the search, searching again waiting %lld ms for each answer",
                   run->wait.waitUs() / 1000);
        else
            qDebug() << "late answers during the search, searching again at the pace of the line";
        drain(link);
        run->unsure = false;
        result = searchRange(link, 0, GatewayMask, found);
    }
    return result;
}

void Mbus::collisionAt(const std::string& address)
{
    // Found again by a later pass: told once.
    if (!searchCollisions.insert(address).second)
        return;
    qWarning("two devices answer to secondary address %s", address.c_str());
    std::fprintf(stderr, "Collision at secondary address %s\n", address.c_str());
    ++searchResolved;
    if (searchCollided)
        searchCollided(address);
}

uint8_t Mbus::transmissionModeToCode(TaveloEnums::TransmissionMode mode)
{
    switch (mode) {
    case TaveloEnums::TransmissionModeS:
        return 1;
    case TaveloEnums::TransmissionModeT:
        return 3;
    case TaveloEnums::TransmissionModeC:
        return 5;
    case TaveloEnums::TransmissionModeCaT:
        return 6;
    }
    const char* name = QMetaEnum::fromType<TaveloEnums::TransmissionMode>().valueToKey(mode);
    if (name)
        qDebug() << "unhandled mode mode:" << name;
    else
        qDebug() << "unhandled mode mode:" << static_cast<int>(mode);
    return 0;
}

TaveloEnums::TransmissionMode Mbus::codeToTransmissionMode(uint8_t code)
{
    switch (code) {
    case 1:
        return TaveloEnums::TransmissionModeS;
    case 3:
        return TaveloEnums::TransmissionModeT;
    case 5:
        return TaveloEnums::TransmissionModeC;
    case 6:
        return TaveloEnums::TransmissionModeCaT;
    default:
        qDebug() << "unhandled mode mode:" << static_cast<int>(code);
        return TaveloEnums::TransmissionModeT;
    }
}

// ---- worker ----

void Mbus::reportSearchProgress(const char* mask)
{
    if (!searchCoverage || !searchProgress)
        return;
    BusProgress progress;
    progress.phase = mask ? BusProgress::Phase::Searching : BusProgress::Phase::Idle;
    progress.subject = mask ? mask : "";
    progress.done = searchCoverage->probes();
    progress.total = searchCoverage->expectedTotal();
    progress.found = searchCoverage->found();
    progress.coveredShare = searchCoverage->covered();
    progress.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - searchStart - searchLent).count();
    progress.remainingSeconds =
        estimateRemainingSeconds(progress.elapsedSeconds, progress.done, searchCoverage->pending());
    progress.fraction = searchRatchet.next(progress.done, progress.total);
    searchProgress(progress);
}

std::chrono::steady_clock::time_point Mbus::lineQuietSince() const
{
    const auto now = std::chrono::steady_clock::now();
    const long long quietSince = handle ? mbus_line_quiet_since_us(handle) : 0;
    if (quietSince <= 0)
        return now;
    return std::min(now, std::chrono::steady_clock::time_point(std::chrono::microseconds(quietSince)));
}

bool Mbus::onWorker() const
{
    return workerId.load() == std::this_thread::get_id();
}

void Mbus::run()
{
    workerId = std::this_thread::get_id();
    while (running) {
        AbstractMbusRequest* request = nullptr;
        {
            std::lock_guard<std::mutex> queueLock(queueMutex);
            if (!queue.empty()) {
                {
                    std::lock_guard<std::mutex> abortLock(abortMutex);
                    abortFlag = false;
                }
                request = queue.front();
                queue.pop_front();
            }
        }
        if (!request) {
            reportStatus(MbusStatusIdle);
            std::unique_lock<std::mutex> lock(wakeMutex);
            wake.wait_for(lock, IdlePause, [this] { return !running || workQueued; });
            workQueued = false;
            continue;
        }

        reportStatus(MbusStatusBusy);
        carryOut(request);
        pauseBetweenRequests();
    }
    // Thread ids are reused: a later thread must not pass for this worker.
    workerId = std::thread::id();
}

void Mbus::carryOut(AbstractMbusRequest* request)
{
    if (auto* data = dynamic_cast<MbusRequestData*>(request)) {
        MbusResult<_mbus_frame*> result = exchange(*data);
        if (result.status == 4)
            reportMessageError();
        else if (result.status != 1)
            reportLinkError();
        else if (linkFailed.exchange(false))
            reportLinkRestored();
        completeInNewThread(std::move(data->callback), result);
    } else if (auto* direct = dynamic_cast<MbusDirectRequest*>(request)) {
        if (direct->function)
            direct->function(handle);
    } else {
        qDebug() << "unhandled request type";
    }
    request->release();
    delete request;
    frameLog.forget();
}

void Mbus::pauseBetweenRequests()
{
    // The pause keeps the line quiet between requests: the time it has already been quiet
    // (the final purge) counts toward it.
    const auto pauseEnd = lineQuietSince() + RequestPause;
    std::unique_lock<std::mutex> lock(wakeMutex);
    wake.wait_until(lock, pauseEnd, [this] { return !running; });
}

bool Mbus::serveRequestsQueuedDuringSearch(_mbus_handle* link)
{
    if (!searching)
        return !abortRequested();
    bool first = true;
    for (;;) {
        if (abortRequested() || handle != link)
            return false;
        AbstractMbusRequest* request = nullptr;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            const auto since = queue.begin() + std::ptrdiff_t(std::min(searchHeldBack, queue.size()));
            const auto it = std::find_if(since, queue.end(), [](AbstractMbusRequest* queued) {
                return dynamic_cast<MbusRequestData*>(queued) != nullptr;
            });
            if (it != queue.end()) {
                request = *it;
                queue.erase(it);
            }
        }
        if (!request)
            return true;
        // Spaced from each other as requests are; from the probes, by the quiet the probes keep.
        const auto lent = std::chrono::steady_clock::now();
        if (!first)
            pauseBetweenRequests();
        first = false;
        carryOut(request);
        searchLent += std::chrono::steady_clock::now() - lent;
    }
}

void Mbus::completeInNewThread(FrameCallback callback, MbusResult<_mbus_frame*> result)
{
    auto task = std::make_shared<std::function<void()>>([callback = std::move(callback), result]() {
        if (callback)
            callback(result);
        mbus_frame_free(result.value);
        qDebug() << "frame should be deleted now";
    });
    try {
        std::thread([task] { (*task)(); }).detach();
    } catch (const std::system_error& error) {
        // Without a thread the completion still has to happen exactly once.
        qDebug() << "could not start completion thread:" << error.what();
        (*task)();
    }
}

void Mbus::reportStatus(MbusStatus status)
{
    if (lastStatus == static_cast<int>(status))
        return;
    lastStatus = static_cast<int>(status);
    StatusCallback callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        callback = statusCallback;
    }
    if (callback)
        callback(status);
    else
        qDebug() << "no callback set";
}

void Mbus::reportLinkError()
{
    // The transport's own words tell an unplugged converter from a silent gateway.
    qDebug().noquote() << "link error:" << QString::fromLocal8Bit(mbus_error_str());
    ErrorCallback callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        callback = errorCallback;
    }
    if (!callback)
        return;
    linkFailed = true;
    abort();
    disconnect();
    callback(true);
}

void Mbus::reportLinkRestored()
{
    LinkRestoredCallback callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        callback = linkRestoredCallback;
    }
    if (callback)
        callback();
}

void Mbus::reportMessageError()
{
    ErrorCallback callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        callback = messageErrorCallback;
    }
    if (callback)
        callback(true);
}

void Mbus::discardQueue()
{
    std::deque<AbstractMbusRequest*> discarded;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        discarded.swap(queue);
        searchHeldBack = 0;
    }
    // Cancelled outside the lock: a requester may queue again from its callback.
    for (AbstractMbusRequest* request : discarded) {
        request->release();
        request->cancel();
        delete request;
    }
}

bool Mbus::abortRequested()
{
    std::lock_guard<std::mutex> lock(abortMutex);
    return abortFlag;
}

int Mbus::receiveOrLateAnswer(_mbus_frame* frame)
{
    return receiveOrLateAnswer(handle, frame);
}

int Mbus::receiveOrLateAnswer(_mbus_handle* link, _mbus_frame* frame)
{
    const int result = mbus_recv_frame(link, frame);
    if (result != MBUS_RECV_RESULT_TIMEOUT)
        return result;
    // Sending again now would have the slave carry the frame out twice if its answer is
    // merely late, and a late answer would then fill the next request's window. Whatever
    // still arrives within one more read timeout answers this frame.
    qDebug() << "no answer within the read timeout, waiting once more";
    const int late = mbus_recv_frame(link, frame);
    if (late == 0)
        qDebug() << "late answer accepted";
    return late;
}

MbusResult<void*> Mbus::sendAndAwaitAck(_mbus_frame* frame, bool sendOnce)
{
    // A selection only selects: sending it again never does anything twice.
    const bool once = sendOnce && !isSelection(frame);
    for (int attempt = 0; attempt < AckAttempts; ++attempt) {
        if (!handle || !frame || mbus_send_frame(handle, frame) == -1) {
            qDebug() << "failed to send mbus frame.";
            // A write that failed half way may still have reached the slave.
            if (once)
                break;
            std::this_thread::sleep_for(AckRetryPause);
            continue;
        }
        mbus_frame reply;
        std::memset(&reply, 0, sizeof(reply));
        const int result = receiveOrLateAnswer(&reply);
        if (result != 0) {
            qDebug("error with frame: %d", result);
            // A garbled answer means the slave took the frame; a lost one may mean the same.
            if (once) {
                qDebug() << "command not sent again, its outcome is unknown";
                break;
            }
            std::this_thread::sleep_for(AckRetryPause);
            continue;
        }
        if (mbus_frame_type(&reply) != MBUS_FRAME_TYPE_ACK) {
            qDebug() << "not an ack telegram";
            std::this_thread::sleep_for(AckRetryPause);
        }
        return MbusResult<void*>{1, nullptr};
    }
    return MbusResult<void*>{0, nullptr};
}

MbusResult<_mbus_frame*> Mbus::exchange(MbusRequestData& request)
{
    qDebug() << "processing request";
    if (request.frames.empty())
        return MbusResult<_mbus_frame*>{0, nullptr};
    if (request.replyProgress)
        request.replyProgress(0);

    auto purge = [this] { return handle ? mbus_purge_frames(handle) : 0; };

    mbus_frame* frame = request.frames.front();
    request.frames.pop_front();
    while (!request.frames.empty()) {
        const MbusResult<void*> ack = sendAndAwaitAck(frame, request.sendOnce);
        purge();
        if (ack.status != 1) {
            qDebug() << "aborting";
            destroyFrame(frame);
            return MbusResult<_mbus_frame*>{0, nullptr};
        }
        destroyFrame(frame);
        frame = request.frames.front();
        request.frames.pop_front();
    }

    qDebug() << "processing last frame";
    if (!request.expectResponse) {
        purge();
        const MbusResult<void*> ack = sendAndAwaitAck(frame, request.sendOnce);
        destroyFrame(frame);
        return MbusResult<_mbus_frame*>{ack.status, nullptr};
    }

    const int maxDataRetry = handle ? handle->max_data_retry : MBUS_DEFAULT_MAX_DATA_RETRY;
    mbus_frame* reply = mbus_frame_new(MBUS_FRAME_TYPE_ANY);
    mbus_frame* current = reply;
    int frameCount = 0;
    int retries = 0;
    if (!reply) {
        qDebug() << ": failed to allocate mbus frame.";
    } else if (!frame) {
        qDebug() << ": failed to send mbus frame.";
    } else {
        for (;;) {
            if (retries > maxDataRetry)
                break;
            qDebug() << ": debug: sending request frame";
            if (!handle || mbus_send_frame(handle, frame) == -1) {
                qDebug() << ": failed to send mbus frame.";
                break;
            }
            qDebug(": debug: receiving response frame #%d", frameCount);
            const int received = receiveOrLateAnswer(current);
            if (received == MBUS_RECV_RESULT_TIMEOUT) {
                qDebug() << ": No M-Bus response frame received.";
                ++retries;
                continue;
            }
            if (received == MBUS_RECV_RESULT_INVALID) {
                qDebug() << ": Received invalid M-Bus response frame.";
                ++retries;
                purge();
                continue;
            }
            if (received != 0) {
                qDebug() << ": Failed to receive M-Bus response frame.";
                break;
            }

            purge();
            ++frameCount;
            mbus_frame_data data;
            std::memset(&data, 0, sizeof(data));
            if (mbus_frame_data_parse(current, &data) == -1) {
                qDebug() << ": M-bus data parse error.";
                qDebug() << "Failed to receive M-Bus frame.";
                mbus_data_record_free(data.data_var.record);
                purge();
                mbus_frame_free(reply);
                destroyFrame(frame);
                return MbusResult<_mbus_frame*>{4, nullptr};
            }
            if (request.replyProgress)
                request.replyProgress(frameCount);
            const bool variable = data.type == MBUS_DATA_TYPE_VARIABLE;
            if (variable && data.data_var.more_records_follow && frameCount < MaxReplyFrames) {
                qDebug() << ": debug: expecting more frames";
                mbus_frame* next = mbus_frame_new(MBUS_FRAME_TYPE_ANY);
                mbus_data_record_free(data.data_var.record);
                if (!next) {
                    qDebug() << ": failed to allocate mbus frame.";
                    break;
                }
                current->next = next;
                current = next;
                frame->control ^= MBUS_CONTROL_MASK_FCB;
                retries = 0;
                continue;
            }
            if (variable)
                qDebug() << ": debug: no more frames";
            mbus_data_record_free(data.data_var.record);
            destroyFrame(frame);
            return MbusResult<_mbus_frame*>{1, reply};
        }
    }

    qDebug() << "Failed to receive M-Bus frame.";
    purge();
    mbus_frame_free(reply);
    if (frame)
        destroyFrame(frame);
    return MbusResult<_mbus_frame*>{0, nullptr};
}

int Mbus::searchRange(_mbus_handle* link, int position, const char* mask, const FoundCallback& found)
{
    // An unsure search is given up at once: it is run again at a pace that takes late answers in.
    if (abortRequested() || (probeRun && probeRun->unsure && probeRun->pace != ProbePace::Patient))
        return -1;
    if (!link || !mask) {
        std::fprintf(stderr, "%s: Invalid handle or address mask.\n", "");
        return -1;
    }
    if (std::strlen(mask) != MBUS_SECONDARY_ADDRESS_LENGTH) {
        std::fprintf(stderr, "%s: Illegal address mask [%s]. Not 16 characters long.\n", "", mask);
        return -1;
    }
    if (position > 15)
        return 0;
    if (position < 0)
        return -1;

    std::string copy;
    try {
        copy = mask;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: Failed to allocate local copy of the address mask.\n", "");
        return -1;
    }

    const char at = copy[static_cast<size_t>(position)];
    std::string digits;
    if (at == 'F' || at == 'f') {
        digits = "0123456789";
    } else if (position == 15) {
        digits = std::string(1, at);
    } else {
        searchRange(link, position + 1, copy.c_str(), found);
        return 0;
    }

    // Ends this level in the search's coverage whichever way the loop is left.
    struct Level
    {
        SearchCoverage* coverage;
        ~Level()
        {
            if (coverage)
                coverage->endLevel();
        }
    } level{searchCoverage};
    if (searchCoverage)
        searchCoverage->beginLevel(int(digits.size()), at == 'F' || at == 'f', copy, position);

    for (const char digit : digits) {
        copy[static_cast<size_t>(position)] = digit;
        std::string address;
        // An abort ends the search here: no report and no count for a mask never probed.
        if (!serveRequestsQueuedDuringSearch(link))
            return -1;
        reportSearchProgress(copy.c_str());
        const int outcome = probe(link, copy.c_str(), found, address);
        // A probe stopped by an abort sent nothing: it is no selection made.
        if (searchCoverage && !(outcome == MBUS_PROBE_ERROR && abortRequested()))
            searchCoverage->probed(outcome);
        if (outcome == MBUS_PROBE_SINGLE) {
            ++searchResolved;
            if (!found)
                std::printf("Found a device on secondary address %s [using address mask %s]\n", address.c_str(),
                            copy.c_str());
        } else if (outcome == MBUS_PROBE_COLLISION) {
            const int resolved = searchResolved;
            if (copy.find_first_of("Ff") != std::string::npos)
                searchRange(link, position + 1, copy.c_str(), found);
            // Devices that share the whole address, or the whole identification number: below it
            // only the version is left, which these gateways match as a whole, not digit by
            // digit, so nothing below it separates them.
            const bool wholeId = copy.find_first_of("Ff") >= 8;
            const bool given = abortRequested() || (probeRun && probeRun->unsure && probeRun->pace != ProbePace::Patient);
            if (wholeId && searchResolved == resolved && !given)
                collisionAt(copy);
        } else if (outcome == MBUS_PROBE_ERROR) {
            std::fprintf(stderr, "%s: Failed to probe secondary address [%s].\n", "", copy.c_str());
            return -1;
        }
    }
    return 0;
}

int Mbus::probe(_mbus_handle* link, const char* mask, const FoundCallback& found)
{
    std::string address;
    return probe(link, mask, found, address);
}

int Mbus::probe(_mbus_handle* link, const char* mask, const FoundCallback& found, std::string& address)
{
    if (!mask || std::strlen(mask) != MBUS_SECONDARY_ADDRESS_LENGTH) {
        std::fprintf(stderr, "%s: Invalid address masks.\n", "");
        return MBUS_PROBE_ERROR;
    }
    if (!link) {
        std::fprintf(stderr, "%s: Invalid handle or address mask.\n", "");
        return MBUS_PROBE_ERROR;
    }
    // A probe outside a search (called on its own) is a run of its own.
    std::optional<ProbeRun> own;
    if (!probeRun) {
        own.emplace(baudrate, readTimeoutMs);
        probeRun = &*own;
    }
    ProbeRun& run = *probeRun;
    int outcome = MBUS_PROBE_ERROR;
    // An unsure run is given up, except at the patient pace, which goes on to its end.
    const bool unsureBefore = run.unsure;
    if (!unsureBefore || run.pace == ProbePace::Patient) {
        run.unsure = false;
        outcome = probeOnce(link, mask, found, address);
        if (run.unsure) {
            std::fprintf(stderr, "%s: No consistent answer for address mask [%s].\n", "", mask);
            outcome = MBUS_PROBE_ERROR;
        }
        run.unsure = run.unsure || unsureBefore;
    }
    if (own)
        probeRun = nullptr;
    return outcome;
}

void Mbus::sentProbeFrame(_mbus_handle* link)
{
    probeRun->earlierFrameEnd = probeRun->lastFrameEnd;
    probeRun->lastFrameEnd = link->sent_until_us;
}

void Mbus::strayAnswer(long long lateUs)
{
    ProbeRun& run = *probeRun;
    run.unsure = true;
    if (lateUs < 0) {
        // It answers one of the frames sent before the last one, or the last one when it came
        // before the next was sent: how long after the earlier of the two it came is as late
        // as the line may answer.
        const long long since = run.earlierFrameEnd > 0 ? run.earlierFrameEnd : run.lastFrameEnd;
        const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        lateUs = since > 0 ? now - since : run.wait.longestUs();
    }
    run.strayLateUs = std::max(run.strayLateUs, lateUs);
}

bool Mbus::strayWaiting(_mbus_handle* link)
{
    if (mbus_input_waiting(link) <= 0)
        return false;
    qDebug() << "an answer came after its wait was over";
    strayAnswer();
    mbus_purge_until_quiet(link);
    return true;
}

int Mbus::receiveAnswer(_mbus_handle* link, _mbus_frame* frame, long long waitUs, long long* delayUs)
{
    long long delay = -1;
    const int received = mbus_recv_answer(link, frame, waitUs, &delay);
    if (received == MBUS_RECV_RESULT_OK || received == MBUS_RECV_RESULT_INVALID)
        probeRun->wait.heard(delay);
    if (delayUs)
        *delayUs = delay;
    return received;
}

Mbus::Answers Mbus::listenWithin(_mbus_handle* link, long long waitUs)
{
    // Bounded, for a line that never falls quiet.
    constexpr int MaxFrames = 32;
    Answers answers;
    for (int round = 0; round < MaxFrames; ++round) {
        mbus_frame frame;
        std::memset(&frame, 0, sizeof frame);
        const int received = mbus_recv_answer(link, &frame, waitUs, nullptr);
        if (received == MBUS_RECV_RESULT_TIMEOUT)
            return answers;
        if (received == MBUS_RECV_RESULT_OK) {
            ++answers.frames;
        } else if (received == MBUS_RECV_RESULT_INVALID) {
            answers.garbled = true;
        } else {
            answers.brokenLink = true;
            return answers;
        }
    }
    answers.garbled = true; // the line never fell quiet
    return answers;
}

int Mbus::select(_mbus_handle* link, const char* mask)
{
    ProbeRun& run = *probeRun;
    if (run.pace != ProbePace::Patient && strayWaiting(link))
        return MBUS_PROBE_NOTHING;
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    if (mbus_frame_select_secondary_pack(&frame, mask) != 0 || mbus_send_frame(link, &frame) != 0)
        return MBUS_PROBE_ERROR;
    sentProbeFrame(link);
    std::memset(&frame, 0, sizeof frame);
    if (run.pace == ProbePace::Patient) {
        const Answers answers = listenUntilQuiet(link, &frame);
        if (answers.brokenLink)
            return MBUS_PROBE_ERROR;
        if (answers.frames == 0 && !answers.garbled)
            return MBUS_PROBE_NOTHING;
        if (answers.frames > 1 || answers.garbled)
            return MBUS_PROBE_COLLISION;
        if (frame.type != MBUS_FRAME_TYPE_ACK)
            return MBUS_PROBE_NOTHING;
        return MBUS_PROBE_SINGLE;
    }
    switch (receiveAnswer(link, &frame, run.wait.waitUs())) {
    case MBUS_RECV_RESULT_TIMEOUT:
        return MBUS_PROBE_NOTHING;
    case MBUS_RECV_RESULT_INVALID:
        mbus_purge_frames(link);
        return MBUS_PROBE_COLLISION;
    case MBUS_RECV_RESULT_OK:
        break;
    default:
        return MBUS_PROBE_ERROR;
    }
    if (run.unsure)
        return MBUS_PROBE_NOTHING;
    if (frame.type != MBUS_FRAME_TYPE_ACK) {
        // No slave answers a selection with data: this is a late answer to an earlier frame.
        mbus_purge_frames(link);
        strayAnswer();
        return MBUS_PROBE_NOTHING;
    }
    if (run.pace == ProbePace::Measured) {
        // The line answers late: a second device's acknowledgement may come until the wait's end.
        const Answers more = listenWithin(link, run.wait.waitUs());
        if (more.brokenLink)
            return MBUS_PROBE_ERROR;
        return more.frames > 0 || more.garbled ? MBUS_PROBE_COLLISION : MBUS_PROBE_SINGLE;
    }
    // Only the quiet gap after the acknowledgement, not the rest of the answer window: a second
    // device selected too answers the data request as well (a collision there), or its
    // acknowledgement is what the data request gets back (unsure).
    return mbus_purge_until_quiet(link) ? MBUS_PROBE_COLLISION : MBUS_PROBE_SINGLE;
}
Mbus::Answers Mbus::listenUntilQuiet(_mbus_handle* link, _mbus_frame* first)
{
    // Late answers come up to a read timeout after the read timeout: two quiet read timeouts
    // in a row leave none behind. Bounded, for a line that never falls quiet.
    constexpr int MaxRounds = 32;
    Answers answers;
    int quiet = 0;
    for (int round = 0; round < MaxRounds && quiet < 2; ++round) {
        mbus_frame frame;
        std::memset(&frame, 0, sizeof frame);
        const int received = mbus_recv_frame(link, &frame);
        if (received == MBUS_RECV_RESULT_TIMEOUT) {
            ++quiet;
            continue;
        }
        quiet = 0;
        if (received == MBUS_RECV_RESULT_OK) {
            if (answers.frames++ == 0 && first) {
                mbus_frame* next = first->next;
                *first = frame;
                first->next = next;
            }
        } else if (received == MBUS_RECV_RESULT_INVALID) {
            answers.garbled = true;
        } else {
            answers.brokenLink = true;
            break;
        }
    }
    if (quiet < 2)
        answers.garbled = true; // the line never fell quiet
    return answers;
}

void Mbus::drain(_mbus_handle* link)
{
    listenUntilQuiet(link, nullptr);
}

int Mbus::probeOnce(_mbus_handle* link, const char* mask, const FoundCallback& found, std::string& address)
{
    // The link may have been closed by a stop() from the previous probe's found callback.
    if (abortRequested())
        return MBUS_PROBE_ERROR;
    ProbeRun& run = *probeRun;
    const int maxSearchRetry = link->max_search_retry;
    if (maxSearchRetry < 0)
        return MBUS_PROBE_NOTHING;
    bool selected = false;
    for (int attempt = 0; attempt <= maxSearchRetry; ++attempt) {
        if (abortRequested())
            return MBUS_PROBE_ERROR;
        const int selection = select(link, mask);
        if (run.unsure)
            return MBUS_PROBE_NOTHING;
        if (selection == MBUS_PROBE_SINGLE) {
            selected = true;
            break;
        }
        if (selection == MBUS_PROBE_COLLISION)
            return MBUS_PROBE_COLLISION;
        if (selection != MBUS_PROBE_NOTHING)
            return MBUS_PROBE_ERROR;
    }
    if (!selected)
        return MBUS_PROBE_NOTHING;

    if (mbus_send_request_frame(link, SelectedDevice) == -1) {
        std::fprintf(stderr, "%s: Failed to send request to selected secondary device [mask %s]: %s.\n", "", mask,
                     mbus_error_str());
        return MBUS_PROBE_ERROR;
    }
    sentProbeFrame(link);

    mbus_frame reply;
    std::memset(&reply, 0, sizeof(reply));
    if (run.pace == ProbePace::Patient) {
        // Every answer, late ones too: a second device answering late is a collision here.
        const Answers answers = listenUntilQuiet(link, &reply);
        if (answers.brokenLink)
            return MBUS_PROBE_ERROR;
        if (answers.frames > 1 || answers.garbled || (answers.frames == 1 && mbus_frame_type(&reply) == MBUS_FRAME_TYPE_ACK))
            return MBUS_PROBE_COLLISION;
        if (answers.frames == 0) {
            // Acknowledged, yet no data even late.
            strayAnswer();
            return MBUS_PROBE_NOTHING;
        }
    } else {
        // The selected device answers within the read timeout, as to any command.
        const int received = receiveAnswer(link, &reply, run.wait.longestUs());
        if (received == MBUS_RECV_RESULT_TIMEOUT) {
            // Acknowledged, yet no data in time: late, or the acknowledgement was a late one
            // for an earlier frame.
            strayAnswer();
            return MBUS_PROBE_NOTHING;
        }
        if (received == MBUS_RECV_RESULT_INVALID) {
            mbus_purge_frames(link);
            return MBUS_PROBE_COLLISION;
        }
        if (received != MBUS_RECV_RESULT_OK)
            return MBUS_PROBE_ERROR;
        if (run.unsure)
            return MBUS_PROBE_NOTHING;
        const Answers more = run.pace == ProbePace::Measured ? listenWithin(link, run.wait.waitUs())
                                                             : Answers{mbus_purge_frames(link), false, false};
        if (more.brokenLink)
            return MBUS_PROBE_ERROR;
        if (more.frames > 0 || more.garbled)
            return MBUS_PROBE_COLLISION;
        if (mbus_frame_type(&reply) == MBUS_FRAME_TYPE_ACK) {
            // A second acknowledgement of the selection: another device inside the answer
            // window, or a late answer to an earlier frame.
            strayAnswer();
            return MBUS_PROBE_NOTHING;
        }
    }
    if (mbus_frame_type(&reply) != MBUS_FRAME_TYPE_LONG) {
        std::fprintf(stderr, "%s: Unexpected reply for address [mask %s]. Expected long frame.\n", "", mask);
        return MBUS_PROBE_NOTHING;
    }
    const char* text = mbus_frame_get_secondary_address(&reply);
    if (!text) {
        std::fprintf(stderr, "Failed to generate secondary address from M-Bus reply frame: %s\n", mbus_error_str());
        return MBUS_PROBE_NOTHING;
    }
    if (!mbus_secondary_mask_matches(mask, text)) {
        // The data of a device that this mask does not select: a late answer to an earlier frame.
        std::fprintf(stderr, "%s: Reply from %s does not match address mask [%s].\n", "", text, mask);
        strayAnswer();
        return MBUS_PROBE_NOTHING;
    }
    address.assign(text, strnlen(text, MBUS_SECONDARY_ADDRESS_LENGTH));
    if (found)
        found(link, &reply);
    return MBUS_PROBE_SINGLE;
}

MbusResult<std::vector<unsigned char>> Mbus::primaryScan(_mbus_handle* link, int first, int last)
{
    if (!link)
        return MbusResult<std::vector<unsigned char>>{0, {}};
    if (first < 0)
        first = 0;
    if (last > LastPrimaryAddress)
        last = LastPrimaryAddress;

    ProbeRun run(baudrate, readTimeoutMs);
    probeRun = &run;
    std::vector<unsigned char> addresses;
    for (;;) {
        addresses = primaryScanPass(link, first, last);
        verifyPrimaryScan(link, addresses);
        if (!run.unsure || run.pace != ProbePace::Quick)
            break;
        // A late answer lands on a later address: the list may be shifted. Once more, at a wait
        // that takes it in (the read timeout when none shorter does).
        run.wait.strayAfter(run.strayLateUs);
        run.pace = ProbePace::Measured;
        qDebug("late answers during the primary scan, scanning again waiting %lld ms for each answer",
               run.wait.waitUs() / 1000);
        drain(link);
        run.unsure = false;
    }
    probeRun = nullptr;
    std::fflush(stdout);
    std::fflush(stderr);
    if (run.unsure) {
        qDebug() << "primary scan: answers came where none belonged, the addresses are not certain";
        return MbusResult<std::vector<unsigned char>>{0, {}};
    }
    return MbusResult<std::vector<unsigned char>>{1, std::move(addresses)};
}

std::vector<unsigned char> Mbus::primaryScanPass(_mbus_handle* link, int first, int last)
{
    std::vector<unsigned char> addresses;
    for (int address = first; address <= last && !probeRun->unsure; ++address) {
        const int outcome = ping(link, address, probeRun->wait.waitUs());
        if (outcome == MBUS_PROBE_COLLISION) {
            std::printf("Collision at address %d\n", address);
        } else if (outcome == MBUS_PROBE_SINGLE && !probeRun->unsure) {
            std::printf("Found a M-Bus device at address %d\n", address);
            addresses.push_back(static_cast<unsigned char>(address));
        }
    }
    return addresses;
}

void Mbus::verifyPrimaryScan(_mbus_handle* link, const std::vector<unsigned char>& addresses)
{
    ProbeRun& run = *probeRun;
    if (run.unsure)
        return;
    // An answer that came after its ping's wait has landed on a later address. Those still on
    // their way land now, where they cannot be taken for anyone's.
    const Answers late = listenWithin(link, run.wait.longestUs());
    if (late.frames > 0 || late.garbled) {
        qDebug() << "primary scan: answers came after the scan";
        strayAnswer();
        return;
    }
    // An address that took a late answer for its own does not answer again, or not in time.
    for (const unsigned char address : addresses) {
        long long delay = -1;
        if (ping(link, address, run.wait.longestUs(), &delay) != MBUS_PROBE_SINGLE) {
            qDebug("primary scan: address %d does not answer again", int(address));
            strayAnswer(run.wait.longestUs());
            return;
        }
        if (delay > run.wait.waitUs()) {
            qDebug("primary scan: address %d answers after %lld ms", int(address), delay / 1000);
            strayAnswer(delay);
            return;
        }
    }
}

int Mbus::ping(_mbus_handle* link, int address, long long waitUs, long long* delayUs)
{
    ProbeRun& run = *probeRun;
    for (int attempt = 0; attempt <= link->max_search_retry; ++attempt) {
        std::printf("%d ", address);
        std::fflush(stdout);
        if (strayWaiting(link))
            return MBUS_PROBE_NOTHING;
        if (mbus_send_ping_frame(link, address, 0) == -1) {
            std::fprintf(stderr, "Scan failed. Could not send ping frame: %s\n", mbus_error_str());
            return MBUS_PROBE_NOTHING;
        }
        sentProbeFrame(link);
        mbus_frame reply;
        std::memset(&reply, 0, sizeof(reply));
        const int received = receiveAnswer(link, &reply, waitUs, delayUs);
        if (received == MBUS_RECV_RESULT_TIMEOUT)
            continue;
        if (received == MBUS_RECV_RESULT_INVALID) {
            mbus_purge_frames(link);
            return MBUS_PROBE_COLLISION;
        }
        if (received != MBUS_RECV_RESULT_OK || mbus_frame_type(&reply) != MBUS_FRAME_TYPE_ACK)
            return MBUS_PROBE_NOTHING;
        if (run.pace == ProbePace::Measured) {
            const Answers more = listenWithin(link, run.wait.waitUs());
            return more.frames > 0 || more.garbled ? MBUS_PROBE_COLLISION : MBUS_PROBE_SINGLE;
        }
        return mbus_purge_frames(link) ? MBUS_PROBE_COLLISION : MBUS_PROBE_SINGLE;
    }
    return MBUS_PROBE_NOTHING;
}
