/// The thumbnail index "_video.xml": the scene list as the pages read it.
#pragma once

#include <span>
#include <string>

#include "app/catalogue/scene_list.h"
#include "platform/xml/xml.h"

namespace kt::catalogue {

/// Builds the index from sceneList, sceneCount and the thumbnail size settings,
/// and saves it to indexPath in place of any file there: UTF-8, no declaration, no
/// whitespace between elements. videoPath gives the catalogue folder name
/// (CatalogueBasePath) and the media reference; a name that gives no catalogue folder
/// is an error. A failure leaves any previous index whole.
kt::xml::Status WriteIndexXML(const std::string& indexPath, const std::string& videoPath);

/// The same from a copy of the scenes, as the production planned them.
kt::xml::Status WriteIndexXML(const std::string& indexPath, const std::string& videoPath,
                              std::span<const SceneRecord> scenes);

}  // namespace kt::catalogue
