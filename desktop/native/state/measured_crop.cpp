/*
 * Answers from the crop cache, from a measurement another caller has under way, or by measuring
 * itself. The compress lock is held only to look up or register a path and later to store the
 * finding. The measuring caller registers a shared future under a new ticket, and must fulfil its
 * promise whatever happens, since others may be waiting on it.
 */
#include "desktop/native/state/measured_crop.h"

#include <chrono>
#include <future>

#include "core/encode/auto_crop.h"
#include "core/encode/encode_options.h"
#include "desktop/native/state/compress_state.h"

namespace qb::state {

std::optional<std::string> auto_crop_for(AppState& state, const std::string& path,
                                         const encode::EncodeSettings& settings, const media::ProbedFile& probed,
                                         const tools::ToolPaths& tools, const support::Cancel& cancel) {
    const encode::EncodeOptions options = encode::read_encode_options(settings);
    if (options.crop_mode != encode::CropMode::Auto || options.encoder == encode::VideoEncoder::Copy)
        return std::nullopt;
    std::promise<std::optional<std::string>> promise;
    std::uint64_t ticket = 0;
    std::optional<std::shared_future<std::optional<std::string>>> under_way;
    {
        auto compress = state.compress.lock();
        // A cached entry without a crop is an answer too, so such a file isn't measured again.
        if (auto cached = compress->crop_cache.find(path); cached != compress->crop_cache.end()) return cached->second;
        if (auto running = compress->crop_measuring.find(path); running != compress->crop_measuring.end()) {
            under_way = running->second.answer;
        } else {
            ticket = ++compress->next_crop_ticket;
            compress->crop_measuring.insert_or_assign(
                path, CropMeasuring{.ticket = ticket, .answer = promise.get_future().share()});
        }
    }
    // Another caller is measuring this file: its answer, waited for unlocked
    // and no longer than this caller's own cancel allows.
    if (under_way) {
        // Waits in steps of 50 ms so that this caller's own cancel is noticed between them.
        while (under_way->wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (cancel.requested()) return std::nullopt;
        }
        return under_way->get();
    }

    // ffmpeg runs without any lock held: the other stages go on meanwhile.
    encode::AutoCropFinding finding;
    try {
        finding = encode::measure_auto_crop(tools, probed, cancel);
    } catch (const std::exception&) {
        // A failed measurement counts as no crop for this call and its waiters, and isn't cached,
        // so a later call measures again.
        finding = {.crop = std::nullopt, .keep = false};
    }
    {
        auto compress = state.compress.lock();
        auto running = compress->crop_measuring.find(path);
        // If the entry was dropped and another caller registered ticket 2, the holder of ticket 1
        // leaves that entry and the cache alone, but still answers its own waiters.
        if (running != compress->crop_measuring.end() && running->second.ticket == ticket) {
            compress->crop_measuring.erase(running);
            if (finding.keep) compress->crop_cache.insert_or_assign(path, finding.crop);
        }
    }
    promise.set_value(finding.crop);
    return finding.crop;
}

std::optional<std::string> auto_crop_for(AppState& state, const std::string& path, const write::CompressInputs& inputs,
                                         const tools::ToolPaths& tools, const support::Cancel& cancel) {
    return auto_crop_for(state, path, inputs.settings, inputs.probed_file, tools, cancel);
}

}  // namespace qb::state
