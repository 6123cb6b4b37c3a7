// SetOptions actions of both engine classes: one table of names and what each does.
#include <string_view>

#include "engine/graph_context.h"
#include "engine/streva_constants.h"
#include "platform/com/oleauto.h"

namespace streva {
namespace {

/// What an action does; context may be null, retValue may be null.
using OptionFn = void (*)(GraphContext* context, LONG value, LONG* retValue);

struct OptionAction {
    std::string_view name;
    bool captureOnly;  ///< not an action of VideoWrite
    OptionFn run;
};

constexpr OptionAction kOptions[] = {
    {kOptionFullscreen, false,
     [](GraphContext* c, LONG value, LONG*) {
         if (c && c->videoWindow) c->videoWindow->put_FullScreenMode(value ? OATRUE : OAFALSE);
     }},
    {kOptionSetVolume, false,
     [](GraphContext* c, LONG value, LONG*) {
         if (c && c->basicAudio) c->basicAudio->put_Volume(value);
     }},
    {kOptionGetVolume, false,
     [](GraphContext* c, LONG, LONG* retValue) {
         if (c && c->basicAudio && retValue) c->basicAudio->get_Volume(retValue);
     }},
    // Applies at once; the object's own decode size comes back at the next graph build.
    {kOptionDvDecode, false,
     [](GraphContext* c, LONG value, LONG*) {
         if (!c) return;
         c->decodeSize = value;
         ApplyDecodeSize(*c);
     }},
    {kOptionSetImageWidth, true, [](GraphContext*, LONG value, LONG*) { imageWidth = value; }},
    {kOptionSetImageHeight, true, [](GraphContext*, LONG value, LONG*) { imageHeight = value; }},
    {kOptionSetDropframeNotifyHwnd, true,
     [](GraphContext*, LONG value, LONG*) { dropNotifyWindow = HWND(value); }},
    // The capture's length and end, for a caller that stops when the recording has ended.
    {kOptionSetCaptureFrames, true,
     [](GraphContext*, LONG value, LONG*) { captureFrameLimit = value > 0 ? value : 0; }},
    {kOptionGetCaptureEnd, true,
     [](GraphContext* c, LONG, LONG* retValue) {
         if (c) ReadCaptureEvents(*c);
         if (retValue) *retValue = c ? c->captureEnd : kCaptureGoingOn;
     }},
    {kOptionGetCapturedFrames, true,
     [](GraphContext* c, LONG, LONG* retValue) {
         if (retValue) *retValue = c ? CapturedFrames(*c) : 0;
     }},
};

}  // namespace

void RunOption(OptionsOf owner, GraphContext* context, BSTR actionText, LONG value, LONG* retValue,
               std::string* lastAction) {
    const std::string action = kt::com::BstrToAnsi(actionText);
    *lastAction =
        kt::com::Utf16ToAnsi(FirstCharacters(kt::com::BstrView(actionText), kMaxActionLength));
    for (const OptionAction& option : kOptions) {
        if (option.name != action) continue;
        if (!option.captureOnly || owner == OptionsOf::Capture)
            option.run(context, value, retValue);
        return;
    }
}

}  // namespace streva
