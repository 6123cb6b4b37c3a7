/// Media-layer result codes that platform/com/hresult.h does not list yet, by their documented
/// values (to move there once the component-model header takes them).
#pragma once

#include "platform/com/hresult.h"

// Names the HRESULT values that media code returns and tests, as compile-time constants. The top
// bit decides how the SUCCEEDED and FAILED macros read them: the three VFW_S_ codes have it clear
// and count as success, while the VFW_E_ and E_PROP_ codes have it set and count as failure. A
// success code here still differs from S_OK, so a comparison with S_OK and a SUCCEEDED test give
// different answers for it.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = HResult(0x0004022D);
inline constexpr HRESULT VFW_S_CANT_CUE = HResult(0x00040268);
inline constexpr HRESULT VFW_S_NO_STOP_TIME = HResult(0x00040270);
// From here on the values start with 0x8004 instead of 0x0004: the same facility with the failure
// bit set.
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = HResult(0x80040201);
inline constexpr HRESULT VFW_E_NO_TYPES = HResult(0x80040206);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = HResult(0x80040208);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = HResult(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = HResult(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = HResult(0x8004020D);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = HResult(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = HResult(0x80040210);
inline constexpr HRESULT VFW_E_SIZENOTSET = HResult(0x80040212);
inline constexpr HRESULT VFW_E_NO_INTERFACE = HResult(0x80040215);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = HResult(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = HResult(0x8004022C);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = HResult(0x8004022F);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = HResult(0x80040230);
inline constexpr HRESULT VFW_E_CIRCULAR_GRAPH = HResult(0x80040231);
inline constexpr HRESULT VFW_E_NO_FULLSCREEN = HResult(0x8004023A);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = HResult(0x80040241);
inline constexpr HRESULT VFW_E_FILE_TOO_SHORT = HResult(0x80040243);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = HResult(0x80040249);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = HResult(0x80040256);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = HResult(0x80040265);
inline constexpr HRESULT VFW_E_NO_TRANSPORT = HResult(0x80040266);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = HResult(0x80040251);

// Property sets (IKsPropertySet): the Win32 codes ERROR_NOT_FOUND and ERROR_SET_NOT_FOUND.
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = HResult(0x80070490);
// 0x8007 marks a wrapped Win32 error and the low word is its code, here 0x492 or 1170.
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = HResult(0x80070492);
