#pragma once
// Stage 4 of a scan: the scan's own thread runs the subtitle label pass for
// one file after another and hands each result over a channel with room for
// one message to a few classify workers, which analyse the file's tracks,
// store the finished entry and send the file's last result ("analyzing"
// false).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/classify/label_pass.h"
#include "core/media/rename_proposal.h"
#include "core/media/track_plan.h"
#include "core/support/cancel.h"
#include "desktop/native/scan/scan_context.h"
#include "desktop/native/scan/title_stage.h"

namespace qb::scan {

// A probed file after the label pass, ready for the analysis.
struct ScanJob {
    classify::ClassifyJob job;
};

// The label pass of one file on the scan's thread. May throw on a file it
// can't read; the pipeline turns that into the file's error result.
ScanJob run_label_pass(const ScanContext& context, media::ProbedFile probed, const support::Cancel& cancel);

// The analysis of one job on a classify worker: the classified probe and its
// track plan. May throw likewise.
std::pair<media::ProbedFile, std::vector<media::TrackAnalysis>> analyze_scan_job(
    const ScanContext& context, ScanJob job, const support::Cancel& cancel,
    const std::optional<media::RenameProposal>& proposal);

// One message: the file's batch index with its job, or the error text of a
// label pass that failed.
struct ClassifyMessage {
    std::size_t index = 0;
    std::variant<ScanJob, std::string> content;
};

// A channel with room for `capacity` waiting messages, shared by every
// worker; each message reaches exactly one of them.
class ClassifyChannel {
public:
    explicit ClassifyChannel(std::size_t capacity = 1) : m_capacity(capacity) {}
    // Blocks while the channel is full; false once it is closed.
    bool send(ClassifyMessage message);
    // Blocks until a message or the end: none once closed and empty.
    std::optional<ClassifyMessage> receive();
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ClassifyMessage> m_waiting;
    std::size_t m_capacity;
    bool m_closed = false;
};

// What the workers of one scan share, read-only.
struct ClassifyContext {
    const ScanContext& scan;
    // Only the paths are read: each probed file has moved into its job.
    std::span<const ScanBatchEntry> batch;
    RenameSlots& rename_slots;
};

// Handles one message: analysis, then the final or error result, each only
// while the scan owns the file. Never throws: a fault becomes the file's
// error result (and an ERROR line in the log).
void handle_classify_message(const ClassifyContext& context, ClassifyMessage message);

// A worker: handles messages until the channel is closed and empty.
void classify_scan_worker(ClassifyChannel& channel, const ClassifyContext& context);

}  // namespace qb::scan
