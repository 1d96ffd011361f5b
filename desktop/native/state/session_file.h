#pragma once
// One scanned file in the session. The scan module grows this record with
// the probed file, its track plan, rename proposal, attached subtitles and
// per-track choices; the shell only needs it to exist.

namespace qb::state {

struct SessionFile {
    // True while the file's scan has not finished.
    bool analyzing = false;
};

}  // namespace qb::state
