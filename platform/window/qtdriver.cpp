/// The real-time driver: window work runs on Qt's event loop of the application thread, woken by
/// one precise single-shot timer set to the next due item.
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>

#include "platform/window/eventloop_internal.h"

namespace kt::window::detail {
namespace {

struct QtDriver {
    std::mutex mutex;           // guards helper for threads that ask for a wake
    QObject* helper = nullptr;  // lives on the window thread; parent of wake
    QTimer* wake = nullptr;
    std::atomic<bool> wakeQueued{false};
};

QtDriver& TheDriver() {
    static QtDriver* driver = new QtDriver;
    return *driver;
}

/// Window thread: sets the wake timer to the next due window work.
void Rearm() {
    QtDriver& d = TheDriver();
    if (!d.wake) return;
    const std::optional<ULONGLONG> due = NextWindowDue();
    if (!due) {
        d.wake->stop();
        return;
    }
    const ULONGLONG now = NowMs();
    const ULONGLONG delay = *due > now ? *due - now : 0;
    d.wake->start(static_cast<int>(std::min<ULONGLONG>(delay, INT_MAX)));
}

void OnWake() {
    DrainWindowWork(CurrentSeq());
    Rearm();
}

}  // namespace

bool QtApplicationExists() { return QCoreApplication::instance() != nullptr; }

bool QtUsableHere() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void QtAttach() {
    QtDriver& d = TheDriver();
    // A child of the application, so that it goes when the application goes.
    auto* helper = new QObject(QCoreApplication::instance());
    auto* wake = new QTimer(helper);
    wake->setSingleShot(true);
    wake->setTimerType(Qt::PreciseTimer);
    QObject::connect(wake, &QTimer::timeout, helper, &OnWake);
    // The application's end ends the driver: nothing is woken after it.
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, helper, [] {
        QtDriver& driver = TheDriver();
        std::lock_guard lock(driver.mutex);
        driver.helper = nullptr;
        driver.wake = nullptr;
    });
    {
        std::lock_guard lock(d.mutex);
        d.helper = helper;
        d.wake = wake;
    }
    Rearm();
}

void QtDetach() {
    QtDriver& d = TheDriver();
    QObject* helper;
    {
        std::lock_guard lock(d.mutex);
        helper = d.helper;
        d.helper = nullptr;
        d.wake = nullptr;
    }
    if (!helper) return;
    if (helper->thread() == QThread::currentThread())
        delete helper;
    else
        helper->deleteLater();
}

void QtRequestWake() {
    QtDriver& d = TheDriver();
    if (IsWindowThread()) {
        Rearm();
        return;
    }
    // Another thread: one queued call at a time asks the window thread to rearm.
    if (d.wakeQueued.exchange(true)) return;
    std::lock_guard lock(d.mutex);
    if (!d.helper) {
        d.wakeQueued = false;
        return;
    }
    QMetaObject::invokeMethod(
        d.helper,
        [] {
            TheDriver().wakeQueued = false;
            Rearm();
        },
        Qt::QueuedConnection);
}

void QtProcessEvents() { QCoreApplication::processEvents(); }

}  // namespace kt::window::detail
