/// The automation class Camdesk: its identity as outside clients know it, and the names it has on
/// the desktop's session bus.
#pragma once

#include <string>

namespace kt::automation {

/// The class, its default interface and its type library, as the clients of the class have
/// always known them.
inline constexpr const char* kClassName = "Camdesk";
inline constexpr const char* kClassId = "{102CE570-CE2A-47A6-83A4-232EFF9401B3}";
inline constexpr const char* kInterfaceName = "_Camdesk";
inline constexpr const char* kInterfaceId = "{83A24046-A957-4538-8F3B-5DB076E0BEB4}";
inline constexpr const char* kProgId = "Tapetrove.Camdesk";
inline constexpr const char* kTypeLibraryName = "Tapetrove";
inline constexpr const char* kTypeLibraryId = "{D46FEB03-9CD5-41D4-8569-7849A55E5857}";
inline constexpr int kTypeLibraryMajor = 3;
inline constexpr int kTypeLibraryMinor = 5;

/// On the session bus: the ProgID is the bus name, its parts the object path, and the interface
/// is the ProgID's library followed by the interface's name.
inline constexpr const char* kBusName = "Tapetrove.Camdesk";
inline constexpr const char* kObjectPath = "/Tapetrove/Camdesk";
inline constexpr const char* kBusInterface = "Tapetrove._Camdesk";
/// The error every failed call answers with; its message is the error's description.
inline constexpr const char* kBusError = "Tapetrove.Camdesk.Error";

/// The lines `kinetape --automation-info` prints: the identity and the bus names.
std::string AutomationInfo();

}  // namespace kt::automation
