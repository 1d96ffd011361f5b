#pragma once
// The default encode settings with one change made by the test.

#include <functional>

#include "core/encode/encode_settings.h"

namespace qb::encode {

inline EncodeSettings settings_with(const std::function<void(EncodeSettings&)>& change) {
    EncodeSettings settings = default_encode_settings();
    change(settings);
    return settings;
}

}  // namespace qb::encode
