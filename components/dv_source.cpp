/// DV files for the components: the formats opener's refusals as component statuses.
#include "components/dv_source.h"

#include <limits>

#include "components/status.h"

namespace kt::components {

OpenedDvSource OpenDvSource(const std::string& path) {
    using namespace component_status;
    formats::DvRefusal refusal = formats::DvRefusal::None;
    auto file = formats::DvFile::open(path, &refusal);
    // Success moves the file out to the caller, who then owns it; the reason stays empty.
    if (file) return {std::move(*file), kOk, {}};
    // Stands for each refusal the switch does not name, including `None` when the opener set no
    // refusal.
    LONG status = kCannotOpen;
    switch (refusal) {
        case formats::DvRefusal::Empty:
        case formats::DvRefusal::NotDv:
            status = kNotDv;
            break;
        case formats::DvRefusal::NoWholeFrame:
            status = kDamaged;
            break;
        default:
            break;
    }
    return {nullptr, status, file.status().message()};
}

// Holds both ends: 3,000,000,000 ms gives 2147483647, where the bare cast would wrap to
// -1294967296.
LONG ClampToLong(std::int64_t value) {
    constexpr std::int64_t kMax = std::numeric_limits<LONG>::max();
    constexpr std::int64_t kMin = std::numeric_limits<LONG>::min();
    return static_cast<LONG>(value > kMax ? kMax : value < kMin ? kMin : value);
}

}  // namespace kt::components
