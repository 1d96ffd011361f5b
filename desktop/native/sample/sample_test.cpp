/*
 * Encodes a short window of one file with the settings planned for it, measures the result and
 * scales it to the whole file. run_sample_test claims the single slot in state.sample_cancel, and
 * encode_sample then plans, encodes and stores the sample. The stored record holds what
 * sample_frame_png needs later, so comparison frames can be made only after a test has finished.
 * cancel_sample_test reaches a running encode through the flag in the slot. No state lock taken
 * here is held while the encode runs.
 */
#include "desktop/native/sample/sample_test.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/encode/comparison_frame.h"
#include "core/encode/encode_options.h"
#include "core/encode/filter_chain.h"
#include "core/encode/sample_encode.h"
#include "core/log/diagnostics_log.h"
#include "core/media/media_probe.h"
#include "core/tools/run_log.h"
#include "core/tools/tool_paths_override.h"
#include "core/write/compress_job.h"
#include "core/write/file_write.h"
#include "desktop/native/scan/compress_inputs.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/state/measured_crop.h"
#include "desktop/native/state/stored_samples.h"

namespace qb::sample {

namespace {

// Built on first use and shared by tests and frames. Callers copy current() once per operation, so
// a table set meanwhile can't change the tools halfway through.
tools::ToolPathsOverride& sample_tools() {
    static tools::ToolPathsOverride tools;
    return tools;
}

// The sample's file, deleted on every road that does not keep it.
class SampleOutput {
public:
    // Made before ffmpeg starts, so a half-written file is removed too.
    explicit SampleOutput(std::string path) : m_path(std::move(path)) {}
    // A copy would delete the file a second time, or while the original still needs it.
    SampleOutput(const SampleOutput&) = delete;
    SampleOutput& operator=(const SampleOutput&) = delete;
    ~SampleOutput() {
        if (m_kept) return;
        // The error_code overload doesn't throw, which a destructor needs, and a file that was
        // never written is no error.
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

// The two-pass logs of the sample's job, deleted once the encode is over
// however it ended.
struct JobLeftovers {
    // Only a reference: the plan holding the job must be declared before this guard, so that it is
    // destroyed after it.
    const encode::EncodeJob& job;
    ~JobLeftovers() { encode::remove_cleanup_paths(job); }
};

// Returns a copy, because the sample's probe is gone as soon as its if statement ends. A file
// without video gives none.
std::optional<media::VideoTrack> first_video(const media::ProbedFile& probed) {
    if (probed.video_tracks.empty()) return std::nullopt;
    return probed.video_tracks.front();
}

// Each return before store_sample leaves state.samples as it was. An empty value means cancelled
// and is no error.
std::expected<std::optional<SampleTestResult>, std::string> encode_sample(state::AppState& state,
                                                                          const std::string& path,
                                                                          const support::Cancel& cancel) {
    // Every tool the test starts is logged with its arguments and its end.
    const tools::ToolRunLog run_log("test a sample");
    auto inputs = scan::compress_inputs_for_file(state, path);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    const media::ProbedFile& probed = inputs->probed_file;
    const auto window = encode::sample_window(probed.duration_ms);
    if (!window) return std::unexpected(std::string(length_unknown_text));

    const tools::ToolPaths tools = sample_tools().current();
    // A cancelled test ends in its crop detection too.
    const std::optional<std::string> crop = state::auto_crop_for(state, path, *inputs, tools, cancel);
    // An empty crop doesn't tell a cancelled detection from a file without one, so the flag is
    // asked before the plan uses it.
    if (cancel.requested()) return std::nullopt;
    // What the queue would write, with burnt-in subtitles left out.
    auto planned = write::plan_sample_encode(*inputs, crop, tools);
    if (!planned) return std::unexpected(std::move(planned.error()));
    SampleOutput output(planned->output_path);
    const JobLeftovers leftovers{planned->job};
    // sample_settings drive the ffmpeg run, while the resolved ones give the source's frame
    // filters and the settings key. Both refer into the plan, which lives until the end of this
    // function.
    const encode::EncodeSettings& resolved = planned->settings;
    const encode::EncodeSettings& sample_settings = planned->sample_settings;
    std::vector<std::string> notes;
    if (planned->burn_in_left_out) notes.emplace_back(burn_in_left_out_note);

    // A progress event that can't be sent is ignored and doesn't stop the encode.
    const std::function<void(double)> on_percent = [&path](double percent) {
        (void)shell::emit_json_event("compress:sample-progress", {{"path", path}, {"percent", percent}});
    };
    // Called on the spot, so that passes that can't be built and a failed ffmpeg run share the one
    // logged error branch below. The queue's passes are first fitted to the window's start and
    // length.
    auto outcome = [&]() -> std::expected<encode::SampleEncodeOutcome, std::string> {
        auto passes = encode::sample_pass_args(planned->job.passes, probed.path, window->start_ms, window->len_ms);
        if (!passes) return std::unexpected(std::move(passes.error()));
        return encode::run_ffmpeg_with_progress(tools.ffmpeg, sample_settings, window->len_ms, output.path(),
                                                on_percent, cancel, *passes);
    }();
    // Errors come first, since the outcome can be read only when there is one. A cancel arrives as
    // a normal outcome and so isn't logged as an error.
    if (!outcome) {
        log::log_line(log::Level::Error, "test a sample: " + outcome.error());
        return std::unexpected(std::move(outcome.error()));
    }
    // An earlier sample of the file stays as it was.
    if (outcome->cancelled) return std::nullopt;

    // A sample that can't be probed is still kept: it only lacks its size.
    std::optional<media::VideoTrack> sample_video;
    if (auto sample_probe = media::probe_media_file(output.path(), tools)) sample_video = first_video(*sample_probe);
    std::optional<std::pair<std::int64_t, std::int64_t>> sample_size;
    if (sample_video) sample_size = std::pair{sample_video->width, sample_video->height};
    // Fixes the window, tracks, crop and filters as they were for this encode. Later frames read
    // them from here, so changed settings don't alter what an old sample is compared with.
    state::store_sample(
        state, path,
        state::StoredSample{
            .source_path = probed.path,
            .sample_path = output.path(),
            .start_ms = window->start_ms,
            .len_ms = window->len_ms,
            .source_video = first_video(probed),
            .sample_video = sample_video,
            .sample_size = sample_size,
            .source_filters = encode::geometry_filters(resolved, encode::read_encode_options(resolved), crop),
        });
    // Only after the sample is stored: if anything above throws, the file is still deleted.
    output.keep();

    // Stays empty when the source can't be read; the test's other figures are still returned.
    std::optional<std::uint64_t> source_bytes;
    struct stat source {};
    if (::stat(probed.path.c_str(), &source) == 0) source_bytes = static_cast<std::uint64_t>(source.st_size);
    // Derived from the same length the stored sample holds, so these positions match the frame
    // numbers sample_frame_png takes.
    const auto offsets = encode::comparison_offsets_ms(window->len_ms);
    return SampleTestResult{
        .path = path,
        .start_ms = window->start_ms,
        .len_ms = window->len_ms,
        .duration_ms = probed.duration_ms,
        .sample_bytes = outcome->sample_bytes,
        .encode_ms = outcome->encode_ms,
        .whole_file_bytes = encode::scaled_to_whole_file(outcome->sample_bytes, probed.duration_ms, window->len_ms),
        .whole_file_encode_ms = encode::scaled_to_whole_file(outcome->encode_ms, probed.duration_ms, window->len_ms),
        .source_bytes = source_bytes,
        .frame_offsets_ms = {offsets.begin(), offsets.end()},
        .width = sample_size ? std::optional(sample_size->first) : std::nullopt,
        .height = sample_size ? std::optional(sample_size->second) : std::nullopt,
        .settings_key = write::settings_key(resolved),
        .notes = std::move(notes),
    };
}

}  // namespace

std::expected<std::optional<SampleTestResult>, std::string> run_sample_test(state::AppState& state,
                                                                            const std::string& path) {
    // Two encodes at once would each measure the other's load.
    if (state.queue.lock()->running) return std::unexpected(std::string(queue_encoding_text));
    const support::Cancel cancel = support::Cancel::flag();
    {
        // Looking and claiming happen under one lock, so two callers can't both find the slot
        // empty. The block lets go of it before the encode; otherwise cancel_sample_test would
        // wait until the encode was over.
        auto slot = state.sample_cancel.lock();
        if (slot->has_value()) return std::unexpected(std::string(sample_running_text));
        *slot = cancel;
    }
    // However the test ends, the next one may start.
    struct ClearSlot {
        state::AppState& state;
        // The guard exists only once the slot is claimed: a refused call returns earlier and
        // leaves the running test's flag alone. It also runs when the encode throws.
        ~ClearSlot() { state::clear_running_handle(state.sample_cancel); }
    } clear_slot{state};
    return encode_sample(state, path, cancel);
}

void cancel_sample_test(state::AppState& state) {
    auto slot = state.sample_cancel.lock();
    // The slot isn't emptied here but by run_sample_test as it ends, so a new test is refused
    // until the cancelled one has stopped.
    if (slot->has_value()) (*slot)->request();
}

std::expected<std::string, std::string> sample_frame_png(state::AppState& state, const std::string& path,
                                                         std::uint64_t frame, std::string_view side) {
    // Copied out under the lock, so that the frame is made with the table free.
    std::optional<state::StoredSample> sample;
    {
        auto samples = state.samples.lock();
        if (auto found = samples->find(path); found != samples->end()) sample = found->second;
    }
    if (!sample) return std::unexpected(std::string(no_sample_text));
    // Must come before the lookup below, which uses the number as an index.
    if (frame > 2) return std::unexpected(std::string(no_such_frame_text));
    // Counted from the start of the sample, not of the source.
    const std::int64_t offset = encode::comparison_offsets_ms(sample->len_ms)[frame];
    const tools::ToolPaths tools = sample_tools().current();
    if (side == "after")
        return encode::comparison_frame_png(tools, sample->sample_path, offset, sample->sample_video, {}, std::nullopt);
    // The source needs the window's start added: with start_ms 1200000 and an offset of 30000,
    // "after" reads the sample at 30000 and "before" the source at 1230000. The stored filters and
    // size are passed only here, because the encoded sample already has its shape.
    if (side == "before") {
        return encode::comparison_frame_png(tools, sample->source_path, sample->start_ms + offset, sample->source_video,
                                            sample->source_filters, sample->sample_size);
    }
    return std::unexpected(std::string(bad_side_text));
}

// Takes effect at the next current() call; a test already running keeps the copy it took.
void use_tools_for_samples(std::optional<tools::ToolPaths> tools) { sample_tools().set(std::move(tools)); }

}  // namespace qb::sample
