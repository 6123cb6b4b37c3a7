/// Filling the out-parameters of a component method: each value into its slot, a null slot
/// skipped.
#pragma once

#include <initializer_list>
#include <utility>

#include "platform/types.h"

namespace kt::components {

/// Writes each value where its pointer points, skipping null pointers (outputs the caller
/// does not want).
inline void SetOutputs(std::initializer_list<std::pair<LONG*, LONG>> outputs) {
    for (const auto& [slot, value] : outputs)
        if (slot) *slot = value;
}

}  // namespace kt::components
