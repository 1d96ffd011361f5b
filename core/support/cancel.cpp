/*
 * Answers whether to stop from the shared atomic flag if there is one, otherwise from the caller's
 * check.
 */
#include "core/support/cancel.h"

#include <utility>

namespace qb::support {

Cancel Cancel::flag() {
    Cancel cancel;
    cancel.m_flag = std::make_shared<std::atomic<bool>>(false);
    return cancel;
}

Cancel Cancel::when(std::function<bool()> check) {
    Cancel cancel;
    cancel.m_check = std::move(check);
    return cancel;
}

bool Cancel::requested() const {
    if (m_flag) return m_flag->load();
    // Calling an empty std::function would throw, so it is tested first.
    return m_check && m_check();
}

void Cancel::request() const {
    if (m_flag) m_flag->store(true);
}

}  // namespace qb::support
