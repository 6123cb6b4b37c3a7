/// HRESULT result codes used across the component model, the media layer and the engine.
#pragma once

#include "platform/types.h"

using HRESULT = std::int32_t;

// Represents results as signed 32-bit numbers whose top bit marks failure, so the sign alone
// separates success from error. HResult turns the usual hexadecimal pattern into such a number,
// and HRESULT_FROM_WIN32 folds system error codes into the same space. Below the top bit, the
// upper half carries the facility and the lower 16 bits the code, which is why related constants
// share their leading digits.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Failure patterns exceed the largest positive int32, so they need the explicit cast: 0x80004005
// becomes -2147467259.
constexpr HRESULT HResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
// A success code: SUCCEEDED(S_FALSE) is true. Compare with S_OK where the difference matters, as
// with GetErrorInfo, which returns S_FALSE when there is nothing to take.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = HResult(0x80004002);
inline constexpr HRESULT E_POINTER = HResult(0x80004003);
inline constexpr HRESULT E_ABORT = HResult(0x80004004);
inline constexpr HRESULT E_FAIL = HResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = HResult(0x8000FFFF);
// The 0x8007 prefix is the one HRESULT_FROM_WIN32 produces: system code 5 gives exactly this
// value.
inline constexpr HRESULT E_ACCESSDENIED = HResult(0x80070005);
inline constexpr HRESULT E_HANDLE = HResult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = HResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = HResult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HResult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = HResult(0x80040154);
inline constexpr HRESULT REGDB_E_READREGDB = HResult(0x80040150);
inline constexpr HRESULT CO_E_NOTINITIALIZED = HResult(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = HResult(0x8004018B);
inline constexpr HRESULT CO_E_ERRORINDLL = HResult(0x800401F9);
inline constexpr HRESULT SELFREG_E_CLASS = HResult(0x80040201);
// Has the same value as VFW_E_INVALIDMEDIATYPE, so the number alone does not tell them apart and
// one switch cannot list both.
inline constexpr HRESULT SELFREG_E_TYPELIB = HResult(0x80040200);
inline constexpr HRESULT CO_E_CLASSSTRING = HResult(0x800401F3);
inline constexpr HRESULT RPC_E_CHANGED_MODE = HResult(0x80010106);

/// A registry or system error code (LONG) as an HRESULT; ERROR_SUCCESS stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(LONG code) {
    // Zero and negative values pass through, so a failed HRESULT is not wrapped twice. Code 2
    // becomes 0x80070002; only the low 16 bits of a larger code survive.
    return code <= 0 ? HRESULT(code) : HResult((std::uint32_t(code) & 0xFFFF) | 0x80070000);
}

// Automation (IDispatch::Invoke).
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = HResult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = HResult(0x80020003);
// DispInvoke also returns this when a named argument repeats a parameter that already has a value.
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = HResult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = HResult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = HResult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = HResult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = HResult(0x80020008);
// Says only that the method itself failed; its own HRESULT is in EXCEPINFO's scode.
inline constexpr HRESULT DISP_E_EXCEPTION = HResult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = HResult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = HResult(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = HResult(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = HResult(0x8002000F);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = HResult(0x8002802B);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = HResult(0x8002801C);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = HResult(0x8002801D);

// Media layer. The codes the capture framework documents, by value.
inline constexpr HRESULT VFW_S_NOPREVIEWPIN = HResult(0x0004027E);
// The VFW_S_ codes have the top bit clear and pass SUCCEEDED, so a check with FAILED alone does
// not notice them.
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = HResult(0x00040242);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = HResult(0x00040237);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = HResult(0x80040200);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = HResult(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = HResult(0x8004020A);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = HResult(0x80040211);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = HResult(0x80040204);
inline constexpr HRESULT VFW_E_NOT_STOPPED = HResult(0x80040224);
inline constexpr HRESULT VFW_E_WRONG_STATE = HResult(0x80040227);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = HResult(0x80040207);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = HResult(0x8004022A);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = HResult(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = HResult(0x80040218);
inline constexpr HRESULT VFW_E_NOT_FOUND = HResult(0x80040216);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = HResult(0x8004025F);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = HResult(0x8004028E);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = HResult(0x80040240);
inline constexpr HRESULT VFW_E_NOT_RUNNING = HResult(0x80040226);
inline constexpr HRESULT VFW_E_TIMEOUT = HResult(0x8004022E);
