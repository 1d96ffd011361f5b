/*
 * Turns a disc role into its lower-case text; a value outside the named roles reads as "episode".
 */
#include "core/naming/disc_rip_info.h"

namespace qb::naming {

std::string_view disc_role_text(DiscRole role) {
    switch (role) {
    case DiscRole::Episode: return "episode";
    case DiscRole::PlayAll: return "play_all";
    case DiscRole::Extra: return "extra";
    }
    return "episode";
}

}  // namespace qb::naming
