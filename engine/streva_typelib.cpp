// The type library STREVALib: identities, dispatch tables and help strings of the engine.
#include "engine/streva_typelib.h"

#include "platform/com/dispatch.h"

namespace streva {
namespace {

using kt::com::kMethod;
using kt::com::kPropGet;
using kt::com::kPropPut;
using kt::com::kRetval;
using kt::com::Method;
using C = IVideoCapture;
using W = IVideoWrite;

// Flag set of the plain method rows in both tables: an ordinary method whose last parameter is the
// value an automation caller gets back. A late-bound `Record()` therefore yields `ret` itself,
// while a C++ caller passes a LONG* and gets an HRESULT. The property rows pass kPropGet or
// kPropPut instead.
constexpr unsigned kCall = kMethod | kRetval;

// Help strings: "ﾒｿｯﾄﾞ " + method name, "ﾌﾟﾛﾊﾟﾃｨ " + property name (half-width katakana).
constexpr kt::com::MethodDesc kCaptureMethods[] = {
    Method<&C::get_OutputFilename>(2, "OutputFilename", kPropGet, "ﾌﾟﾛﾊﾟﾃｨ OutputFilename",
                                   {"pVal"}),
    Method<&C::put_OutputFilename>(2, "OutputFilename", kPropPut, "ﾌﾟﾛﾊﾟﾃｨ OutputFilename",
                                   {"newVal"}),
    Method<&C::Record>(3, "Record", kCall, "ﾒｿｯﾄﾞ Record", {"ret"}),
    Method<&C::Pause>(4, "Pause", kCall, "ﾒｿｯﾄﾞ Pause", {"ret"}),
    Method<&C::Stop>(5, "Stop", kCall, "ﾒｿｯﾄﾞ Stop", {"ret"}),
    Method<&C::GetTimecode>(10, "GetTimecode", kCall, "ﾒｿｯﾄﾞ GetTimecode", {"pVal"}),
    Method<&C::GetCameraMode>(12, "GetCameraMode", kCall, "ﾒｿｯﾄﾞ GetCameraMode", {"ret"}),
    Method<&C::GetDVDate>(13, "GetDVDate", kCall, "ﾒｿｯﾄﾞ GetDVDate",
                          {"year", "month", "day", "ret"}),
    Method<&C::GetDVTime>(14, "GetDVTime", kCall, "ﾒｿｯﾄﾞ GetDVTime",
                          {"hour", "minute", "second", "ret"}),
    Method<&C::SetTimeGapNotify>(15, "SetTimeGapNotify", kCall, "ﾒｿｯﾄﾞ SetTimeGapNotify",
                                 {"hWnd", "Msg", "ret"}),
    Method<&C::ShowPropertyPageByName>(16, "ShowPropertyPageByName", kCall,
                                       "ﾒｿｯﾄﾞ ShowPropertyPageByName", {"filterName", "ret"}),
    Method<&C::SetVideoDecodeSize>(17, "SetVideoDecodeSize", kCall, "ﾒｿｯﾄﾞ SetVideoDecodeSize",
                                   {"lSize", "ret"}),
    Method<&C::SetVideoHwnd>(18, "SetVideoHwnd", kCall, "ﾒｿｯﾄﾞ SetVideoHwnd", {"hWnd", "ret"}),
    Method<&C::DVCamMode>(19, "DVCamMode", kCall, "ﾒｿｯﾄﾞ DVCamMode", {"mode", "ret"}),
    Method<&C::SeekDV>(20, "SeekDV", kCall, "ﾒｿｯﾄﾞ SeekDV",
                       {"hour", "minute", "second", "frame", "ret"}),
    Method<&C::SetDvType>(21, "SetDvType", kCall, "ﾒｿｯﾄﾞ SetDvType", {"DvType", "ret"}),
    Method<&C::SetSnapshot>(23, "SetSnapshot", kCall, "ﾒｿｯﾄﾞ SetSnapshot",
                            {"mode", "hWnd", "destDC", "ret"}),
    Method<&C::SetClipboard>(24, "SetClipboard", kCall, "ﾒｿｯﾄﾞ SetClipboard",
                             {"NonInterlace", "Brightness", "ret"}),
    Method<&C::SaveSnapshotImage>(
        25, "SaveSnapshotImage", kCall, "ﾒｿｯﾄﾞ SaveSnapshotImage",
        {"filename", "NonInterlace", "format", "Brightness", "JpegQuality", "ret"}),
    Method<&C::initialize>(26, "initialize", kCall, "ﾒｿｯﾄﾞ initialize", {"ret"}),
    Method<&C::setVCREnabled>(27, "setVCREnabled", kCall, "ﾒｿｯﾄﾞ setVCREnabled",
                              {"bEnabled", "ret"}),
    Method<&C::SetOptions>(28, "SetOptions", kCall, "ﾒｿｯﾄﾞ SetOptions",
                           {"Action", "Value", "ValueStr", "RetValue", "RetValueStr", "ret"}),
};

// Rows follow the declaration order of IVideoWrite, and each one binds a member pointer to its
// DISPID. The numbers belong to this interface alone: Stop is 2 here but 5 in the capture table,
// so a number must not be carried from one to the other. The getter and setter of SourceFilename
// share DISPID 5 and are told apart by their kind, as a single automation property requires.
// Late-bound clients may have stored these numbers, so an existing row must keep its own.
constexpr kt::com::MethodDesc kWriteMethods[] = {
    Method<&W::Transmit>(1, "Transmit", kCall, "ﾒｿｯﾄﾞ Transmit", {"ret"}),
    Method<&W::Stop>(2, "Stop", kCall, "ﾒｿｯﾄﾞ Stop", {"ret"}),
    Method<&W::SetNotify>(3, "SetNotify", kCall, "ﾒｿｯﾄﾞ SetNotify", {"hWnd", "Msg", "ret"}),
    Method<&W::GetTimecode>(4, "GetTimecode", kCall, "ﾒｿｯﾄﾞ GetTimecode", {"pVal"}),
    Method<&W::get_SourceFilename>(5, "SourceFilename", kPropGet, "ﾌﾟﾛﾊﾟﾃｨ SourceFilename",
                                   {"pVal"}),
    Method<&W::put_SourceFilename>(5, "SourceFilename", kPropPut, "ﾌﾟﾛﾊﾟﾃｨ SourceFilename",
                                   {"newVal"}),
    Method<&W::SetVideoHwnd>(6, "SetVideoHwnd", kCall, "ﾒｿｯﾄﾞ SetVideoHwnd", {"hWnd", "ret"}),
    Method<&W::DVCamMode>(7, "DVCamMode", kCall, "ﾒｿｯﾄﾞ DVCamMode", {"mode", "ret"}),
    Method<&W::SeekDV>(8, "SeekDV", kCall, "ﾒｿｯﾄﾞ SeekDV",
                       {"hour", "minute", "second", "frame", "ret"}),
    Method<&W::SetVideoDecodeSize>(9, "SetVideoDecodeSize", kCall, "ﾒｿｯﾄﾞ SetVideoDecodeSize",
                                   {"lSize", "ret"}),
    // The one help string that spells the name differently from the method.
    Method<&W::SetDvType>(10, "SetDvType", kCall, "ﾒｿｯﾄﾞ SetDVType", {"type", "ret"}),
    Method<&W::initialize>(11, "initialize", kCall, "ﾒｿｯﾄﾞ initialize", {"ret"}),
    Method<&W::setVCREnabled>(12, "setVCREnabled", kCall, "ﾒｿｯﾄﾞ setVCREnabled",
                              {"bEnabled", "ret"}),
    Method<&W::SetOptions>(13, "SetOptions", kCall, "ﾒｿｯﾄﾞ SetOptions",
                           {"Action", "Value", "ValueStr", "RetValue", "RetValueStr", "ret"}),
};

// Dual means callers may use either the vtable or IDispatch::Invoke. The automation flag promises
// that every parameter has an automation type, which is why handles appear as LONG and text as
// BSTR. A new method with, say, a raw char pointer would break that promise.
constexpr WORD kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;

}  // namespace

// A const object at namespace scope has internal linkage by default; `extern` spells out that this
// one is visible to other translation units, matching the header. The method table it refers to
// stays private to this file.
extern const kt::com::InterfaceDesc kIVideoCaptureDesc{
    IID_IVideoCapture, "IVideoCapture", "IVideoCapture Interface", kDual, kCaptureMethods};
// Same shape as the capture description, with its own IID and table. Both interfaces carry the
// same flags, so a change to kDual reaches the two of them.
extern const kt::com::InterfaceDesc kIVideoWriteDesc{IID_IVideoWrite, "IVideoWrite",
                                                     "IVideoWrite Interface", kDual, kWriteMethods};

namespace {

// Holds addresses, not copies, so the library and the class entries below refer to the same two
// description objects. Their addresses are constant expressions because the objects have static
// storage, which lets this array be constexpr.
constexpr const kt::com::InterfaceDesc* kInterfaces[] = {&kIVideoCaptureDesc, &kIVideoWriteDesc};
// The flag tells clients that they may create the class by its CLSID; the interfaces above do not
// carry it. Each class names the one interface it offers, so CLSID_VideoCapture leads to
// IVideoCapture.
constexpr kt::com::CoClassDesc kClasses[] = {
    {CLSID_VideoCapture, "VideoCapture", "VideoCapture Class", TYPEFLAG_FCANCREATE,
     &kIVideoCaptureDesc},
    {CLSID_VideoWrite, "VideoWrite", "VideoWrite Class", TYPEFLAG_FCANCREATE, &kIVideoWriteDesc},
};

}  // namespace

// Root of the data: from here a reader reaches both interfaces and both classes. The version
// stands here twice, as the numbers 2 and 7 and inside the text "Streva 2.7", so a new version has
// to change both. 0x409 is the locale for US English, although the method help strings are partly
// Japanese.
extern const kt::com::TypeLibDesc kStrevaLib{LIBID_STREVALib, "STREVALib",  2,           7,
                                             0x409,           "Streva 2.7", kInterfaces, kClasses};

}  // namespace streva
