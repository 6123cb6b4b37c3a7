/// The program's name, title and version, as the about box, the site pages and automation give
/// them.
#pragma once

#include <string>

namespace kt::services {

/// The short name the maker's site knows the program by (the query key "app").
inline constexpr const char* kAppName = "kinetape";
/// The caption of the program's windows and boxes.
inline constexpr const char* kAppTitle = "Kinetape";
/// The maker, as the about box names it.
inline constexpr const char* kMakerName = "Voskari";

inline constexpr int kVersionMajor = 3;
inline constexpr int kVersionMinor = 3;
inline constexpr int kVersionRevision = 2;

/// "3_3_2": major, minor and revision in decimal joined by "_".
std::string getVersion();
/// "3.3.2".
std::string DottedVersion();

}  // namespace kt::services
