#pragma once
// The test log of the queue's end: when QUILLBARROW_TEST_FINISH_LOG is set
// (to any value, an empty one included), notifications and finish actions
// are not shown or carried out but appended to that file, one compact JSON
// line each (keys in alphabetical order).

#include <nlohmann/json.hpp>

namespace qb::finish {

// True when the test log is configured: the record was appended (or, when
// the file can't be opened or written, silently lost). False otherwise, and
// nothing is written. Each record is written whole, with one write under a
// process-wide lock, so records from several threads never interleave.
bool test_finish_hook(const nlohmann::json& record);

}  // namespace qb::finish
