/*
 * Runs the lookup under a once flag; one that throws is tried again at the next read.
 */
#include "core/media/credits.h"

namespace qb::media {

const std::optional<Credits>& CreditsSource::read() {
    std::call_once(m_outcome->once, [this] {
        if (m_lookup) m_outcome->credits = m_lookup();
    });
    return m_outcome->credits;
}

}  // namespace qb::media
