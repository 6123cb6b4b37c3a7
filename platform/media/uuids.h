/// Class ids of the media layer's components and filters, device categories, pin categories and
/// the FindInterface search directions, with the values the capture framework documents.
#pragma once

#include "platform/com/guid.h"

// Graph building blocks.
inline constexpr CLSID CLSID_FilterGraph = MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_CaptureGraphBuilder2 =
    MakeGuid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");
inline constexpr CLSID CLSID_SystemDeviceEnum = MakeGuid("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");

// Device categories listed by the system device enumerator.
inline constexpr CLSID CLSID_VideoInputDeviceCategory =
    MakeGuid("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
inline constexpr CLSID CLSID_AudioInputDeviceCategory =
    MakeGuid("{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr CLSID CLSID_VideoCompressorCategory =
    MakeGuid("{33D9A760-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr CLSID CLSID_AudioCompressorCategory =
    MakeGuid("{33D9A761-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr CLSID CLSID_AudioRendererCategory =
    MakeGuid("{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}");
inline constexpr CLSID CLSID_LegacyAmFilterCategory =
    MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");

// Filters.
inline constexpr CLSID CLSID_SmartTee = MakeGuid("{CC58E280-8AA1-11D1-B3F1-00AA003761C5}");
inline constexpr CLSID CLSID_InfTee = MakeGuid("{F8388A40-D5BB-11D0-BE5A-0080C706568E}");
inline constexpr CLSID CLSID_VideoRenderer = MakeGuid("{70E102B0-5556-11CE-97C0-00AA0055595A}");
inline constexpr CLSID CLSID_VideoMixingRenderer =
    MakeGuid("{B87BEB7B-8D29-423F-AE4D-6582C10175AC}");
inline constexpr CLSID CLSID_DSoundRender = MakeGuid("{79376820-07D0-11CF-A24D-0020AFD79767}");
inline constexpr CLSID CLSID_SampleGrabber = MakeGuid("{C1F400A0-3F08-11D3-9F0B-006008039E37}");
inline constexpr CLSID CLSID_NullRenderer = MakeGuid("{C1F400A4-3F08-11D3-9F0B-006008039E37}");
inline constexpr CLSID CLSID_DVSplitter = MakeGuid("{4EB31670-9FC6-11CF-AF6E-00AA00B67A42}");
inline constexpr CLSID CLSID_DVMux = MakeGuid("{129D7E40-C10D-11D0-AFB9-00AA00B67A42}");
inline constexpr CLSID CLSID_DVVideoCodec = MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}");
inline constexpr CLSID CLSID_DVVideoEnc = MakeGuid("{13AA3650-BB6F-11D0-AFB9-00AA00B67A42}");
inline constexpr CLSID CLSID_AviSplitter = MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr CLSID CLSID_AviDest = MakeGuid("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");
inline constexpr CLSID CLSID_FileWriter = MakeGuid("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");
/// The file source: reads a file as a byte stream (MEDIATYPE_Stream) for a splitter.
inline constexpr CLSID CLSID_AsyncReader = MakeGuid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");

/// The raw DV file source: reads a DV file (a plain sequence of frames) and sends it as
/// MEDIATYPE_Interleaved / MEDIASUBTYPE_dvsd, one frame per sample (IFileSourceFilter).
/// IGraphBuilder::AddSourceFilter uses it for raw DV files, CLSID_AsyncReader for AVI files.
inline constexpr CLSID CLSID_KtDvFileSource = MakeGuid("{5C1E2A40-7B3D-4E8A-9A61-3F0D2C7B8E11}");

// Our own compressors, listed in the compressor categories (identities of this system).
inline constexpr CLSID CLSID_KtMjpegCompressor = MakeGuid("{5C1E2A41-7B3D-4E8A-9A61-3F0D2C7B8E11}");
inline constexpr CLSID CLSID_KtAdpcmCompressor = MakeGuid("{5C1E2A42-7B3D-4E8A-9A61-3F0D2C7B8E11}");
/// Property pages of those compressors.
inline constexpr CLSID CLSID_KtMjpegPropertyPage =
    MakeGuid("{5C1E2A43-7B3D-4E8A-9A61-3F0D2C7B8E11}");
inline constexpr CLSID CLSID_KtAdpcmPropertyPage =
    MakeGuid("{5C1E2A44-7B3D-4E8A-9A61-3F0D2C7B8E11}");

// Pin categories (reported through IKsPropertySet, AMPROPSETID_Pin / AMPROPERTY_PIN_CATEGORY).
inline constexpr GUID PIN_CATEGORY_CAPTURE = MakeGuid("{FB6C4281-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_PREVIEW = MakeGuid("{FB6C4282-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID AMPROPSETID_Pin = MakeGuid("{9B00F101-1567-11D1-B3F1-00AA003761C5}");
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;

// Search directions of ICaptureGraphBuilder2::FindInterface (passed as the category).
inline constexpr GUID LOOK_UPSTREAM_ONLY = MakeGuid("{AC798BE0-98E3-11D1-B3F1-00AA003761C5}");
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = MakeGuid("{AC798BE1-98E3-11D1-B3F1-00AA003761C5}");

// Filter merits: intelligent connect tries registered filters above MERIT_DO_NOT_USE, highest
// first.
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
