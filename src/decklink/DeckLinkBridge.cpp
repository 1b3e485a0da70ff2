/*
 * Creates the process-wide bridge, reads the driver version once at creation, checks whether the
 * driver answers, stores the delegate weakly and queues delegate notices to the main thread. A
 * notice carries only a weak reference to the bridge and looks the delegate up when it runs, so it
 * does nothing if either is gone by then. diag writes each line to the console and keeps it in the
 * diagnostic log.
 */
#include "decklink/DeckLinkBridge.h"

#include "decklink/DeckLinkConsole.h"
#include "decklink/DiscoveryCallback.h"
#include "decklink/OutputCallback.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"

#include <cstdarg>

std::shared_ptr<DeckLinkBridge> DeckLinkBridge::shared()
{
    static const std::shared_ptr<DeckLinkBridge> instance = create();
    return instance;
}

std::shared_ptr<DeckLinkBridge> DeckLinkBridge::create()
{
    // The constructor is private, so make_shared cannot reach it; the bridge still gets a shared
    // owner here, which weak_from_this needs.
    std::shared_ptr<DeckLinkBridge> bridge(new DeckLinkBridge);
    bridge->readDriverVersion();
    return bridge;
}

DeckLinkBridge::DeckLinkBridge() = default;

DeckLinkBridge::~DeckLinkBridge()
{
    stopDiscovery();
    disableOutput();
}

void DeckLinkBridge::readDriverVersion()
{
    if (auto information = com_ptr<IDeckLinkAPIInformation>::adopt(CreateDeckLinkAPIInformationInstance_0001())) {
        int64_t version = 0;
        std::string text;
        if (information->GetInt(kDeckLinkAPIVersion, &version) == S_OK)
            driverVersionString_ = QStringLiteral("%1.%2").arg((version >> 24) & 0xFF).arg((version >> 16) & 0xFF);
        else if (information->GetString(kDeckLinkAPIVersion, &text) == S_OK)
            driverVersionString_ = QString::fromStdString(text);
    }
    if (auto information = com_ptr<IDeckLinkAPIInformation>::adopt(CreateDeckLinkAPIInformationInstance_0001())) {
        int64_t version = 0;
        if (information->GetInt(kDeckLinkAPIVersion, &version) == S_OK)
            driverMajorVersion_ = int32_t((version >> 24) & 0xFF);
    }
    if (driverVersionString_) {
        deckLinkConsole("DeckLink: Desktop Video %s detected (major=%d)", driverVersionString_->toUtf8().constData(),
            driverMajorVersion_);
    }
}

bool DeckLinkBridge::isAPIAvailable() const
{
    auto iterator = com_ptr<IDeckLinkIterator>::adopt(CreateDeckLinkIteratorInstance_0004());
    // Available means the driver made an iterator, which is released at once.
    return bool(iterator);
}

std::shared_ptr<DeckLinkBridgeDelegate> DeckLinkBridge::delegate() const
{
    std::lock_guard lock(delegateMutex_);
    // Null once the delegate's owner has let it go.
    return delegate_.lock();
}

void DeckLinkBridge::setDelegate(std::weak_ptr<DeckLinkBridgeDelegate> delegate)
{
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

namespace {

// Queued calls pass through Qt's event queue, whose own locking race checkers cannot see (Qt is
// not built with them). Holding this lock while a notice is posted, and taking it before the
// notice reads what it carries, makes the hand-over from the driver thread visible to them.
std::mutex& noticeHandOverMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

void DeckLinkBridge::notifyDelegate(void (DeckLinkBridgeDelegate::*notice)())
{
    std::lock_guard handOver(noticeHandOverMutex());
    std::weak_ptr<DeckLinkBridge> weakSelf = weak_from_this();
    postToMain([weakSelf, notice] {
        { std::lock_guard handOver(noticeHandOverMutex()); }
        if (std::shared_ptr<DeckLinkBridge> self = weakSelf.lock()) {
            if (std::shared_ptr<DeckLinkBridgeDelegate> delegate = self->delegate())
                (delegate.get()->*notice)();
        }
    });
}

void DeckLinkBridge::diag(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString line = formatDeckLinkLine(format, arguments);
    va_end(arguments);
    consoleLog(line);
    diagLog_.append(line);
}
