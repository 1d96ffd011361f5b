#include "core/media/disc_rip_info.h"

namespace qb::media {

std::string_view disc_role_text(DiscRole role) {
    switch (role) {
    case DiscRole::Episode: return "episode";
    case DiscRole::PlayAll: return "play_all";
    case DiscRole::Extra: return "extra";
    }
    return "episode";
}

}  // namespace qb::media
