/// The bus side of Camdesk: the method table, the introspection data, and the dispatch of a call
/// from the bus onto the window thread.
#include "app/automation/camdesk_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/automation/camdesk_identity.h"
#include "platform/window/window.h"

namespace kt::automation {

namespace {

/// The message that tells the window thread a call is waiting.
constexpr UINT kCallWaiting = WM_APP;

/// A method's by-reference parameters, as "name:type" (a D-Bus type), each one an in and an out
/// argument; then the type of its result, if it has one.
struct BusMethod {
    const char* name;
    // The list only refers to its array, which lives as long as the table because the entries are
    // initialised in place; assigning a list later would leave it dangling.
    std::initializer_list<std::string_view> params;
    const char* result;
    // The adapter between the bus and the class: on entry the list holds the in arguments, on
    // return the out values in the order of params, then the result if there is one.
    CallError (*call)(Camdesk&, QVariantList&);
};

// These readers do not report a wrong type; handleMessage compares the signatures before a call is
// queued, so each value already has the type its parameter names.
LONG Long(const QVariant& v) { return static_cast<LONG>(v.toInt()); }
SHORT Short(const QVariant& v) { return static_cast<SHORT>(v.value<qint16>()); }
std::string Str(const QVariant& v) { return v.toString().toStdString(); }
// The fixed-width Qt types decide the reply's signature: qint32 goes out as "i", qint16 as "n" and
// QString as "s", matching the types in the table.
QVariant Out(LONG value) { return QVariant::fromValue(static_cast<qint32>(value)); }
QVariant Out(SHORT value) { return QVariant::fromValue(static_cast<qint16>(value)); }
QVariant Out(const std::string& value) { return QString::fromStdString(value); }

/// Calls a method taking one by-reference value and hands it back.
template <class T, CallError (Camdesk::*method)(T&), T (*read)(const QVariant&)>
CallError One(Camdesk& c, QVariantList& args) {
    // The method and its reader are template arguments, so each use becomes a plain function that
    // fits BusMethod::call. The local copy gives the method something to refer to.
    T value = read(args[0]);
    CallError error = (c.*method)(value);
    args[0] = Out(value);
    return error;
}

/// Calls a method of four longs (hour, minute, second, frame).
template <CallError (Camdesk::*method)(LONG&, LONG&, LONG&, LONG&)>
CallError Four(Camdesk& c, QVariantList& args) {
    // The caller's numbers are read even for methods that only return values, since every
    // parameter travels both ways.
    LONG h = Long(args[0]), m = Long(args[1]), s = Long(args[2]), f = Long(args[3]);
    CallError error = (c.*method)(h, m, s, f);
    args = {Out(h), Out(m), Out(s), Out(f)};
    return error;
}

template <CallError (Camdesk::*method)()>
CallError None(Camdesk& c, QVariantList&) {
    // The list arrives empty and stays so, which makes the reply empty too.
    return (c.*method)();
}

// In the interface's order.
const BusMethod kMethods[] = {
    {"Quit", {}, nullptr, [](Camdesk& c, QVariantList&) -> CallError { c.Quit(); }},
    {"SetOutputFilename",
     {"filename:s"},
     nullptr,
     One<std::string, &Camdesk::SetOutputFilename, Str>},
    {"SetOutputDVType", {"dvType:i"}, nullptr, One<LONG, &Camdesk::SetOutputDVType, Long>},
    {"SetAutoDVCAMControl", {"bAuto:n"}, nullptr, One<SHORT, &Camdesk::SetAutoDVCAMControl, Short>},
    {"CaptureStart", {}, nullptr, None<&Camdesk::CaptureStart>},
    {"CaptureStop", {}, nullptr, None<&Camdesk::CaptureStop>},
    {"Play", {}, nullptr, None<&Camdesk::Play>},
    {"GetTimecode",
     {"Hour:i", "Minute:i", "Second:i", "Frame:i"},
     nullptr,
     Four<&Camdesk::GetTimecode>},
    {"GetDVDate",
     {"year:i", "month:i", "day:i"},
     nullptr,
     [](Camdesk& c, QVariantList& args) {
         LONG y = Long(args[0]), m = Long(args[1]), d = Long(args[2]);
         CallError error = c.GetDVDate(y, m, d);
         args = {Out(y), Out(m), Out(d)};
         return error;
     }},
    {"GetDVTime",
     {"Hour:i", "Minute:i", "Second:i", "Frame:i"},
     nullptr,
     Four<&Camdesk::GetDVTime>},
    {"SetCreateLog", {"bCreate:n"}, nullptr, One<SHORT, &Camdesk::SetCreateLog, Short>},
    {"SetCreateThumbnail", {"bCreate:n"}, nullptr, One<SHORT, &Camdesk::SetCreateThumbnail, Short>},
    {"JumpToTimecode",
     {"Hour:i", "Minute:i", "Second:i", "Frame:i"},
     nullptr,
     Four<&Camdesk::JumpToTimecode>},
    {"SetFilenameOption",
     {"filenameOption:i"},
     nullptr,
     One<LONG, &Camdesk::SetFilenameOption, Long>},
    {"getVersion",
     {},
     "s",
     [](Camdesk& c, QVariantList& args) {
         std::string version;
         CallError error = c.getVersion(version);
         // The list was empty on entry; the version becomes the single out argument, the "s" of
         // this entry.
         args = {Out(version)};
         return error;
     }},
    {"SetOptions",
     {"Action:s", "Value:i", "ValueStr:s", "RetVal:i", "RetValueStr:s"},
     "v",
     [](Camdesk& c, QVariantList& args) {
         std::string action = Str(args[0]), valueStr = Str(args[2]), retStr = Str(args[4]);
         LONG value = Long(args[1]), ret = Long(args[3]);
         CallError error = c.SetOptions(action, value, valueStr, ret, retStr);
         // An empty VARIANT: the bus has no empty variant, so a variant holding no values.
         args = {
             Out(action),   Out(value),
             Out(valueStr), Out(ret),
             Out(retStr),   QVariant::fromValue(QDBusVariant(QVariant::fromValue(QVariantList())))};
         return error;
     }},
};
// Adding or removing an entry stops the build until this count is changed as well.
static_assert(std::size(kMethods) == 16);

// Both helpers split at the first colon: "bAuto:n" gives "bAuto" and "n". Each entry needs its
// colon, for without one both would return the whole text.
std::string_view ParamName(std::string_view param) { return param.substr(0, param.find(':')); }
std::string_view ParamType(std::string_view param) { return param.substr(param.find(':') + 1); }

// Covers the in arguments only, leaving out the result: "iiii" for GetTimecode, "sisis" for
// SetOptions.
std::string InSignature(const BusMethod& method) {
    std::string signature;
    for (std::string_view param : method.params) signature += ParamType(param);
    return signature;
}

/// The types of a call's arguments, from the values themselves (a call made in this process has
/// no signature until it is sent).
std::string ArgumentSignature(const QDBusMessage& message) {
    // A value whose type has no D-Bus signature adds "?", which no entry's signature contains, so
    // such a call is refused.
    std::string signature;
    for (const QVariant& arg : message.arguments())
        if (const char* type = QDBusMetaType::typeToSignature(arg.metaType()))
            signature += type;
        else
            signature += '?';
    return signature;
}

// The comparison is case-sensitive. The pointer leads into the static table, so a queued call can
// keep it.
const BusMethod* FindMethod(const QString& name) {
    for (const BusMethod& method : kMethods)
        if (name == QLatin1String(method.name)) return &method;
    return nullptr;
}

}  // namespace

std::string IntrospectionXml() {
    std::string xml = std::string("  <interface name=\"") + kBusInterface + "\">\n";
    for (const BusMethod& method : kMethods) {
        xml += std::string("    <method name=\"") + method.name + "\">\n";
        // All in arguments come before all out arguments, and the result is last, the same order
        // in which the adapters fill the reply.
        for (const char* direction : {"in", "out"})
            for (std::string_view param : method.params)
                xml += "      <arg name=\"" + std::string(ParamName(param)) + "\" type=\"" +
                       std::string(ParamType(param)) + "\" direction=\"" + direction + "\"/>\n";
        if (method.result)
            xml += std::string("      <arg name=\"result\" type=\"") + method.result +
                   "\" direction=\"out\"/>\n";
        xml += "    </method>\n";
    }
    return xml + "  </interface>\n";
}

/// Takes calls on whatever thread the bus delivers them and queues them for the window thread.
struct CamdeskBus::Service : QDBusVirtualObject {
    // Holds what is needed to answer after handleMessage has returned: the message to reply to and
    // the connection to send on.
    struct Call {
        QDBusMessage message;
        QDBusConnection connection;
        const BusMethod* method;
    };

    explicit Service(Camdesk& c)
        : camdesk(c), window([this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
              if (msg == kCallWaiting) RunNext();
              return 0;
          }) {}

    QString introspect(const QString&) const override {
        return QString::fromStdString(IntrospectionXml());
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves the message to Qt's own handling; true means it has been answered
        // here or will be.
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        // D-Bus lets a caller omit the interface; such a call is matched by its method name alone.
        if (!message.interface().isEmpty() && message.interface() != QLatin1String(kBusInterface))
            return false;
        const BusMethod* method = FindMethod(message.member());
        if (!method) return false;
        // Checking before queueing lets the adapters index their arguments without testing the
        // count. A string "1" sent to SetOutputDVType has signature "s" where "i" is wanted, and
        // is refused at once.
        if (ArgumentSignature(message) != InSignature(*method)) {
            connection.send(message.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("%1 takes (%2)")
                    .arg(message.member(), QString::fromStdString(InSignature(*method)))));
            return true;
        }
        // Tells Qt that the answer comes later, since RunNext sends it after this function has
        // returned.
        message.setDelayedReply(true);
        {
            std::lock_guard lock(mutex);
            calls.push_back({message, connection, method});
        }
        // One message is posted for each call, and only after the call is in the queue, so the
        // window thread cannot wake before there is something to take.
        if (!::PostMessage(window.hWnd(), kCallWaiting, 0, 0)) {
            std::lock_guard lock(mutex);
            calls.pop_back();
            connection.send(message.createErrorReply(QDBusError::LimitsExceeded,
                                                     QStringLiteral("too many calls waiting")));
        }
        return true;
    }

    /// Window thread: the oldest call waiting runs to its end and is answered.
    void RunNext() {
        // An optional, because a Call cannot be built empty: QDBusConnection has no default
        // constructor.
        std::optional<Call> call;
        {
            // The lock ends before the method runs. A handler that processes pending events can
            // enter RunNext again on this thread, which must not find the mutex held; other
            // threads can also go on queueing meanwhile.
            std::lock_guard lock(mutex);
            if (calls.empty()) return;
            call.emplace(std::move(calls.front()));
            calls.pop_front();
        }
        QVariantList args = call->message.arguments();
        // On failure the changed list is dropped and the caller gets the description alone, so
        // hours and minutes read by GetTimecode before a bad box do not reach a bus client. Quit
        // does not return from here, so its caller gets no reply from this function.
        if (CallError error = call->method->call(camdesk, args)) {
            call->connection.send(call->message.createErrorReply(QString::fromLatin1(kBusError),
                                                                 QString::fromStdString(*error)));
            return;
        }
        call->connection.send(call->message.createReply(args));
    }

    // Held by reference only, so the Camdesk must outlive this object.
    Camdesk& camdesk;
    std::mutex mutex;
    std::deque<Call> calls;
    kt::window::MessageWindow window;  // last: its procedure uses the members above
};

CamdeskBus::CamdeskBus(Camdesk& camdesk) : service_(std::make_unique<Service>(camdesk)) {}

// Defined here because unique_ptr needs the complete Service to delete it, and the header only
// declares that type.
CamdeskBus::~CamdeskBus() = default;

QDBusVirtualObject& CamdeskBus::Object() { return *service_; }

bool CamdeskBus::Register(QDBusConnection& connection, std::string* why) {
    // Always answers false, so each failure is a single return; why may be null when the caller
    // does not want the reason.
    auto fail = [&](const QString& reason) {
        if (why) *why = reason.toStdString();
        return false;
    };
    if (!connection.isConnected()) return fail(connection.lastError().message());
    // The object goes on the connection before the name is taken, so a client that sees the name
    // appear finds the object there.
    if (!connection.registerVirtualObject(QString::fromLatin1(kObjectPath), service_.get()))
        return fail(QStringLiteral("the object path %1 is taken").arg(kObjectPath));
    if (!connection.registerService(QString::fromLatin1(kBusName))) {
        // Takes the object off again, so that a failed attempt does not leave it on the
        // connection.
        connection.unregisterObject(QString::fromLatin1(kObjectPath));
        const QDBusError error = connection.lastError();
        // A refused name need not leave an error behind, so a text of our own stands in when there
        // is none.
        return fail(error.isValid() ? error.message()
                                    : QStringLiteral("the name %1 is taken").arg(kBusName));
    }
    return true;
}

}  // namespace kt::automation
