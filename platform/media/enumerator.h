/// ListEnumerator: the IEnumPins / IEnumFilters / IEnumMoniker / IEnumMediaTypes shape over a
/// list taken when the enumerator is made.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/com/object.h"
#include "platform/media/mediatypes.h"

namespace kt::media {

/// What Next hands out for a stored item: a new reference, or a CoTaskMemAlloc'd media type.
template <class T>
T* HandOut(const ComPtr<T>& item) {
    return ComPtr<T>(item).Detach();
}
inline AM_MEDIA_TYPE* HandOut(const MediaType& item) { return item.Create(); }

/// Enumerates `items` through interface I, whose Next hands out Out* (see HandOut).
template <class I, class Out, class Stored>
class ListEnumerator final : public kt::com::ComObject<ListEnumerator<I, Out, Stored>, I> {
public:
    explicit ListEnumerator(std::vector<Stored> items, std::size_t pos = 0)
        : items_(std::move(items)), pos_(pos) {}

    STDMETHOD(Next)(ULONG count, Out** out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        for (; n < count && pos_ < items_.size(); ++n) {
            out[n] = HandOut(items_[pos_]);
            if (!out[n]) break;
            ++pos_;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG count) override {
        pos_ = std::min(items_.size(), pos_ + count);
        return pos_ < items_.size() ? S_OK : S_FALSE;
    }
    STDMETHOD(Reset)() override {
        pos_ = 0;
        return S_OK;
    }
    STDMETHOD(Clone)(I** out) override {
        if (!out) return E_POINTER;
        *out = ListEnumerator::Make(items_, pos_).Detach();
        return S_OK;
    }

private:
    std::vector<Stored> items_;
    std::size_t pos_;
};

}  // namespace kt::media
