#include "core/encode/encoder_capabilities.h"

#include <array>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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
    auto output = tools::run_tool_cancellable(
        command, support::Cancel::when([deadline] { return std::chrono::steady_clock::now() >= deadline; }));
    if (!output) return ProbeEnd::Fails;
    if (output->killed_by_us) return ProbeEnd::TimedOut;
    return output->exit_code == 0 ? ProbeEnd::Works : ProbeEnd::Fails;
}

}  // namespace

EncoderCapabilities probe_encoder_capabilities(const std::optional<std::filesystem::path>& ffmpeg,
                                               std::chrono::milliseconds budget) {
    EncoderCapabilities capabilities{{"copy", true}};
    for (auto family : probed_families) capabilities[std::string(family)] = false;
    if (!ffmpeg) return capabilities;

    // All test encodes run at once, each in its own thread: the whole probe
    // takes as long as its slowest family, not the sum of them, and one
    // deadline bounds them all.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::array<ProbeEnd, probed_families.size()> ends{};
    ends.fill(ProbeEnd::Fails);
    {
        std::vector<std::jthread> probes;
        probes.reserve(probed_families.size());
        for (std::size_t i = 0; i < probed_families.size(); ++i) {
            auto probe = [&ffmpeg, &ends, deadline, i] {
                ends[i] = probe_family(*ffmpeg, probed_families[i], deadline);
            };
            try {
                probes.emplace_back(probe);
            } catch (const std::system_error&) {
                // No thread to be had: this family waits its turn here.
                probe();
            }
        }
    }
    for (std::size_t i = 0; i < probed_families.size(); ++i) {
        const auto family = probed_families[i];
        switch (ends[i]) {
        case ProbeEnd::Works: capabilities[std::string(family)] = true; break;
        case ProbeEnd::Fails: break;
        case ProbeEnd::TimedOut:
            log::log_line(log::Level::warn, support::fill("encoder probe: {} did not finish its test encode in time; "
                                                          "counting it as not available",
                                                          {ffmpeg_encoder_name(family)}));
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
    if (ffmpeg) {
        std::lock_guard guard(cache.mutex);
        if (!cache.value) cache.value = probed;
    }
    return probed;
}

nlohmann::json encoder_capabilities_value(const EncoderCapabilities& capabilities) {
    nlohmann::json value = nlohmann::json::object();
    for (const auto& [family, works] : capabilities) value[family] = works;
    return value;
}

}  // namespace qb::encode
