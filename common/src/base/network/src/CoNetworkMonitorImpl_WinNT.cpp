// The Windows network change monitor: the IP Helper's address-change
// notification, asked for anew after each change, on the monitor thread.
// stop() sets an event that the thread's wait also watches and then joins
// the thread: no forced end, and nothing relies on CancelIPChangeNotify
// (a stub on some systems).
#include "CoNetworkMonitor.h"
#include "CoNetworkWindowsSeams.h"

#include "CoMsg.h"
#include "CoNetwork.h"
#include "CoThread.h"
#include "macros.h"

#include <atomic>

#include <iphlpapi.h>

#define NM_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

std::atomic<CoNetworkWindowsSeams::AddrChangeRequest> s_request{nullptr};

DWORD requestAddrChange(HANDLE* handle, OVERLAPPED* overlapped)
{
    const CoNetworkWindowsSeams::AddrChangeRequest request = s_request.load();
    return request ? request(handle, overlapped) : ::NotifyAddrChange(handle, overlapped);
}

std::string lastErrorText()
{
    return coSocketErrorText(static_cast<int>(::GetLastError()));
}

class CoNetworkMonitorWindows : public CoNetworkMonitorImpl {
public:
    explicit CoNetworkMonitorWindows(Callback callback)
        : CoNetworkMonitorImpl(callback), _stopEvent(::CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        if (!_stopEvent)
            NM_LOG(postError)("Could not create WSA event: %s", lastErrorText().c_str());
    }

    ~CoNetworkMonitorWindows() override
    {
        if (_stopEvent)
            ::CloseHandle(_stopEvent);
    }

    void stop() override
    {
        if (_stopEvent)
            ::SetEvent(_stopEvent);
        if (_thread)
            _thread->wait();
    }

    void execute() override;

private:
    // Closes the notification's event; false when the thread must end.
    static void closeEvent(WSAEVENT event)
    {
        if (!::WSACloseEvent(event))
            NM_LOG(postError)("Could not close WSA event: %s", coSocketErrorText(::WSAGetLastError()).c_str());
    }

    HANDLE _stopEvent;
};

void CoNetworkMonitorWindows::execute()
{
    // A quick uninit may come before this new thread runs at all: the
    // monitor is then being stopped, and the thread ends (an assertion here
    // would abort the process).
    if (!CoNetwork::isInitialized() || !_stopEvent)
        return;
    for (;;) {
        if (::WaitForSingleObject(_stopEvent, 0) == WAIT_OBJECT_0)
            return;
        const WSAEVENT event = ::WSACreateEvent();
        if (event == WSA_INVALID_EVENT) {
            NM_LOG(postError)("Could not create WSA event: %s", coSocketErrorText(::WSAGetLastError()).c_str());
            return;
        }
        // On the heap: a request that cannot be given up when stopping may
        // still write to it after this thread has ended.
        OVERLAPPED* overlapped = new OVERLAPPED;
        ZeroMemory(overlapped, sizeof(*overlapped));
        overlapped->hEvent = event;
        HANDLE handle = nullptr;
        const DWORD rc = requestAddrChange(&handle, overlapped);
        if (rc != ERROR_IO_PENDING) {
            delete overlapped;
            NM_LOG(postError)("Could not register for IP notifications: %s",
                              coSocketErrorText(static_cast<int>(rc)).c_str());
            closeEvent(event);
            return;
        }
        const HANDLE waits[2] = {event, _stopEvent};
        const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            delete overlapped;
            _callback();
        } else if (woken == WAIT_OBJECT_0 + 1) {
            // Stopping: the pending request is given up where the system
            // can; the event and the request's record are left to it (one
            // of each per monitor), since a request that could not be given
            // up may still complete.
            ::CancelIPChangeNotify(overlapped);
            return;
        } else {
            NM_LOG(postError)("Could not wait for network change notification: %s", lastErrorText().c_str());
            ::CancelIPChangeNotify(overlapped);
            // Left to the request, as when stopping.
            continue;
        }
        closeEvent(event);
    }
}

} // namespace

namespace CoNetworkWindowsSeams {
void setAddrChangeRequest(AddrChangeRequest request)
{
    s_request = request;
}
} // namespace CoNetworkWindowsSeams

CoNetworkMonitorImpl* CoNetworkMonitorImpl::create(Callback callback)
{
    return new CoNetworkMonitorWindows(callback);
}

} // namespace Velorin
