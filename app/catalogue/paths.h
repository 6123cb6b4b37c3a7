/// Path helpers shared by the capture window and the catalogue.
#pragma once

#include <optional>
#include <string>

namespace kt::catalogue {

/// The path without a final ".avi" in any letter case; a path of four characters
/// or fewer, or with another ending, unchanged.
std::string StripAviExtension(const std::string& path);

/// The base path B of a video file's catalogue: the catalogue folder is B, the main page
/// B + ".htm", both beside the file. The file name loses its extension when that is lower case
/// ("trip.avi" gives "trip", "tape.dv" "tape"); an extension with a capital in it is kept after
/// an underscore ("trip.AVI" gives "trip_AVI"), so that files whose names differ only in case
/// get catalogues of their own. Nothing for a name that would give no folder of its own: one
/// without an extension, or whose name before it is empty, "." or "..".
std::optional<std::string> CatalogueBasePath(const std::string& videoPath);

/// The text without any "/" or ":" (for names built from timecodes and times).
std::string RemoveSlashColon(const std::string& text);

/// Creates the folder and any missing folders above it. Errors (an existing
/// folder, no permission) are ignored; callers find out when they use it.
void CreateFolderTree(const std::string& path);

/// Turns separators into the native one, which on this system is already "/", so
/// the path comes back unchanged (a "\" is an ordinary character in a name here).
std::string SlashToBackslash(const std::string& path);

/// The path with native separators, ending in one separator.
std::string AddTrailingBackslash(const std::string& path);

/// The folder part of a path ("" when there is none; "/" for an entry of the root).
std::string ParentFolderName(const std::string& path);

/// The last component of a path.
std::string FileName(const std::string& path);

}  // namespace kt::catalogue
