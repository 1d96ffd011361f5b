#include "desktop/native/config/app_context.h"

namespace qb::config {

AppContext build_app_context() { return AppContext{}; }

}  // namespace qb::config
