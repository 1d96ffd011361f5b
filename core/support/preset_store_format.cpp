#include "core/support/preset_store_format.h"

#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/support/utf8.h"

namespace qb::support {

std::string preset_id_from_name(std::string_view name) {
    const std::string lowered = to_unicode_lower(trim_unicode(name));
    std::string id = "custom-";
    bool previous_was_separator = false;
    for (const CodePoint c : code_points(lowered)) {
        const bool kept = (c.value >= 'a' && c.value <= 'z') || (c.value >= '0' && c.value <= '9');
        if (kept) {
            id += static_cast<char>(c.value);
        } else if (!previous_was_separator) {
            id += '-';
        }
        previous_was_separator = !kept;
    }
    while (id.ends_with('-')) id.pop_back();
    return id;
}

}  // namespace qb::support
