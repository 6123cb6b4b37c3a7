/// The process-wide scene list and the timecode text of a scene.
#include "app/catalogue/scene_list.h"

#include <cstdio>

namespace kt::catalogue {

// Starts with the same single blank entry that ResetSceneList leaves, so size() is not the number
// of scenes.
std::vector<SceneRecord> sceneList(1);
LONG sceneCount = 0;
LONG lastSceneStart = 0;

// Leaves lastSceneStart as it was; callers must reset it themselves.
void ResetSceneList() {
    sceneList.assign(1, SceneRecord{});
    sceneCount = 0;
}

std::string FormatTimecode(const std::string& digits) {
    std::string out;
    for (std::size_t pair = 0; pair < 4; ++pair) {
        int value = 0;
        for (std::size_t i = pair * 2; i < pair * 2 + 2 && i < digits.size(); ++i) {
            // Ends this pair only: "1x345" gives "01:34:05:00".
            if (digits[i] < '0' || digits[i] > '9') break;
            value = value * 10 + (digits[i] - '0');
        }
        char text[12];
        std::snprintf(text, sizeof text, "%02d", value);
        if (pair > 0) out += ':';
        out += text;
    }
    return out;
}

}  // namespace kt::catalogue
