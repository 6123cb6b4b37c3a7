/// Camdesk on the session bus: one object with the interface of the class's sixteen methods.
/// A call is queued onto the window thread's event loop and runs there, between window
/// messages, as a click does; its reply goes back when the method has run to its end.
#pragma once

#include <memory>
#include <string>

#include "app/automation/camdesk.h"

class QDBusConnection;
class QDBusVirtualObject;

namespace kt::automation {

/// The interface's description (introspection data, one <interface> element).
std::string IntrospectionXml();

class CamdeskBus {
public:
    /// Window thread only: the queue's message window belongs to it.
    explicit CamdeskBus(Camdesk& camdesk);
    ~CamdeskBus();
    CamdeskBus(const CamdeskBus&) = delete;
    CamdeskBus& operator=(const CamdeskBus&) = delete;

    /// Puts the object on connection and takes the bus name; false, with the reason in *why,
    /// when the bus is not there or another process holds the name.
    bool Register(QDBusConnection& connection, std::string* why);
    /// The object the bus delivers calls to (any thread); tests hand it calls directly.
    QDBusVirtualObject& Object();

    struct Service;

private:
    std::unique_ptr<Service> service_;
};

}  // namespace kt::automation
