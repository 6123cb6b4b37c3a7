/// Catalogue production: thumbnails of every scene, the index and the pages of one video file.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>

#include "app/catalogue/catalogue_host.h"
#include "app/catalogue/scene_list.h"
#include "components/framegrabber.h"

namespace kt::catalogue {

/// The message of a production that failed.
inline constexpr const char* kProductionError = "エラーが発生しました。";

/// x rounded to the nearest whole number, halves to the even neighbour (2.5 gives
/// 2, 3.5 gives 4); nothing when the result is not a finite 32-bit value.
std::optional<LONG> RoundHalfEven(double x);

/// Plans the thumbnails of the scenes: sets thumbCount and thumbTimes of each.
///
/// With equal maximum and minimum, or scenes all of one length, every scene gets
/// the maximum; otherwise the shortest scene gets the minimum, the longest the
/// maximum and the others a count in proportion. A scene's thumbnails start at its
/// start and follow at equal spacing up to the next scene (the last: duration).
/// No time falls before its scene's start or after the end of the file; a
/// duration short of the last scene's start is taken to end at that start.
/// False when a scene would get more than kMaxThumbnails or a time overflows.
bool PlanThumbnails(std::span<SceneRecord> scenes, LONG duration, LONG maximum, LONG minimum);

/// Removes what an earlier catalogue at base path B left and this one does not hold, and
/// only files the catalogue itself names: thumbnails in B/_images (a time in decimal with
/// ".jpg") not in `thumbnails`, and B/_video.htm and B/_video.asx unless page set 2 wrote them.
/// Anything else in the folders stays, and so do links and folders of those names, and
/// whatever is in an image folder that is a link.
void RemoveStaleCatalogueFiles(const std::string& basePath, const std::set<std::string>& thumbnails,
                               int pageSet);

/// Makes the catalogue of a video file from the scene list: the folder B
/// (CatalogueBasePath: the path without its extension) and B/_images; the plan (PlanThumbnails with
/// the count settings), written into the scene list; a JPEG per thumbnail by the grabber, opened
/// anew, until a SeekMedia status is not 0; progress in the busy box after each scene; the index
/// B/_video.xml; the pages of host.ThumbnailPageSet().
///
/// The stale files of an earlier catalogue then go (RemoveStaleCatalogueFiles).
///
/// Returns the main page path B + ".htm", whatever the page writers reported. On a
/// failure (a name that gives no catalogue folder, no grabber, a grabber call that fails,
/// a plan that fails, an index that cannot be written) it shows kProductionError with the
/// error icon and returns "" with no index or page written; thumbnails already written
/// stay, and so does everything of an earlier catalogue.
std::string MovieHTML(CatalogueHost& host, IFrameGrabber* grabber,
                      const std::string& fileWithTimecode, LONG shotWidth, LONG shotHeight,
                      LONG brightness, LONG deinterlace, LONG quality, LONG duration);

}  // namespace kt::catalogue
