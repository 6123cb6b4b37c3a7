/// The engine and the components installed with the program: registered into the user's store
/// on the first start of an installed program.
#pragma once

#include <string>

namespace kt::automation {

/// The folder beside the program that an installation puts the servers in.
inline constexpr const char* kServersFolder = "servers";

/// When the folder kServersFolder lies beside the running program and the user's store has no
/// usable registration of the engine (none, or one naming a file that is gone), registers every
/// library in that folder by its DllRegisterServer. A library that fails is named on standard
/// error; the others are still registered. Answers how many were registered.
int RegisterInstalledServers();

}  // namespace kt::automation
