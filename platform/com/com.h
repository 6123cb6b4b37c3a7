/// The component model in one include: GUIDs, HRESULTs, IUnknown, automation
/// types, IDispatch tables, type libraries, class factories and CoCreateInstance.
#pragma once

#include "platform/com/classfactory.h"
#include "platform/com/combase.h"
#include "platform/com/dispatch.h"
#include "platform/com/errorinfo.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/object.h"
#include "platform/com/oleauto.h"
#include "platform/com/text.h"
#include "platform/com/typelib.h"
#include "platform/com/unknwn.h"
