/*
 * Finds out which video encoder families work by running a short ffmpeg test encode for each and
 * looking at how it ends. encoder_capabilities answers from a mutex-guarded cache when it can, and
 * otherwise calls probe_encoder_capabilities, which runs probe_family in turn under one shared
 * deadline. A failed or late probe becomes false in the map instead of an error.
 */
#include "core/encode/encoder_capabilities.h"

#include <array>
#include <mutex>
#include <string_view>

#include "core/encode/pass_args.h"
#include "core/encode/video_encoder_options.h"
#include "core/log/diagnostics_log.h"
#include "core/support/text_fill.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"

namespace qb::encode {

namespace {

constexpr std::array<std::string_view, 6> probed_families = {"x264", "x265", "svtav1", "nvenc", "qsv", "amf"};

struct CapabilitiesCache {
    std::mutex mutex;
    std::optional<EncoderCapabilities> value;
};

CapabilitiesCache& capabilities_cache() {
    static CapabilitiesCache cache;
    return cache;
}

enum class ProbeEnd { Works, Fails, TimedOut };

ProbeEnd probe_family(const std::filesystem::path& ffmpeg, std::string_view family,
                      std::chrono::steady_clock::time_point deadline) {
    const tools::ToolCommand command{
        .program = ffmpeg,
        .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:s=256x256:d=0.1",
                 "-frames:v", "1", "-c:v", std::string(ffmpeg_encoder_name(family)), "-f", "null",
                 std::string(null_output_path)},
    };
    // The deadline is the cancel condition, so a hanging encoder is stopped once the time is up
    // instead of blocking the caller.
    auto output = tools::run_tool_cancellable(
        command, support::Cancel::when([deadline] { return std::chrono::steady_clock::now() >= deadline; }));
    if (!output) return ProbeEnd::Fails;
    // Looked at before the exit code, because a killed probe says nothing about the encoder and is
    // logged, unlike a plain failure.
    if (output->killed_by_us) return ProbeEnd::TimedOut;
    return output->exit_code == 0 ? ProbeEnd::Works : ProbeEnd::Fails;
}

}  // namespace

EncoderCapabilities probe_encoder_capabilities(const std::optional<std::filesystem::path>& ffmpeg,
                                               std::chrono::milliseconds budget) {
    // Every family is entered before the first probe, so the early return without ffmpeg and each
    // skipped or failed probe still leave a complete map.
    EncoderCapabilities capabilities{{"copy", true}};
    for (auto family : probed_families) capabilities[std::string(family)] = false;
    if (!ffmpeg) return capabilities;

    // One end time for all families, not one each: with 20 s in total and 18 s spent on x264, x265
    // has 2 s left.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (auto family : probed_families) {
        const auto encoder = ffmpeg_encoder_name(family);
        if (std::chrono::steady_clock::now() >= deadline) {
            log::log_line(
                log::Level::Warn,
                support::fill("encoder probe: no time left to try {}; counting it as not available", {encoder}));
            continue;
        }
        switch (probe_family(*ffmpeg, family, deadline)) {
        case ProbeEnd::Works: capabilities[std::string(family)] = true; break;
        case ProbeEnd::Fails: break;
        case ProbeEnd::TimedOut:
            log::log_line(log::Level::Warn, support::fill("encoder probe: {} did not finish its test encode in time; "
                                                          "counting it as not available",
                                                          {encoder}));
            break;
        }
    }
    return capabilities;
}

EncoderCapabilities encoder_capabilities() {
    auto& cache = capabilities_cache();
    {
        std::lock_guard guard(cache.mutex);
        if (cache.value) return *cache.value;
    }
    const auto ffmpeg = tools::tool_paths().ffmpeg;
    // Probed without the lock: two first callers may both probe; the first
    // finished map is kept.
    auto probed = probe_encoder_capabilities(ffmpeg, encoder_probe_budget);
    // Without ffmpeg the map isn't stored, so a later call can still probe once ffmpeg is there.
    if (ffmpeg) {
        std::lock_guard guard(cache.mutex);
        if (!cache.value) cache.value = probed;
    }
    // A caller that finished second returns its own result here, while later calls get the stored
    // one.
    return probed;
}

nlohmann::json encoder_capabilities_value(const EncoderCapabilities& capabilities) {
    nlohmann::json value = nlohmann::json::object();
    for (const auto& [family, works] : capabilities) value[family] = works;
    return value;
}

}  // namespace qb::encode
