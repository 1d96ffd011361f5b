// Writing and reading encode settings records the size of a history line:
// 10,000 records per run, reported per record.

#include <string>

#include <benchmark/benchmark.h>

#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"

namespace {

// Times the JSON writer and reader for encode settings on one fixed record with many fields filled
// in. Both benchmarks prepare their input before the timed loop, handle it record_count times per
// iteration, then call per_record to turn the total into a time per record. The reader is fed the
// writer's own output, so both work on the same text.
constexpr int record_count = 10'000;

qb::encode::EncodeSettings history_record() {
    qb::encode::EncodeSettings settings = qb::encode::default_encode_settings();
    settings.encoder = "x265";
    settings.bit_depth = "10";
    settings.quality = 20.5;
    settings.resolution_limit = "1080p";
    settings.extra_options = "aq-mode=3:psy-rd=1.0";
    settings.audio_preferences.surround_5_1 = qb::encode::new_audio_choice("eac3", "keep", "640");
    settings.audio_track_overrides[1] = qb::encode::new_audio_choice("aac", "stereo", "192");
    settings.audio_track_overrides[3] = qb::encode::new_audio_choice("opus", "5point1", "256");
    return settings;
}

void per_record(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * record_count);
    // Inverting the rate gives seconds per record: an iteration of 20 ms over 10,000 records
    // reports 2 microseconds. It is called after the timed loop, when the iteration count is
    // final.
    state.counters["per_record"] =
        benchmark::Counter(record_count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void compact_writes(benchmark::State& state) {
    const qb::encode::EncodeSettings settings = history_record();
    std::string buffer;
    for (auto _ : state) {
        for (int i = 0; i < record_count; ++i) {
            // Emptying the string first means the size read after the loop is that of one record,
            // not a running total.
            buffer.clear();
            qb::encode::write_encode_settings_json(settings, buffer);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.counters["bytes_per_record"] = static_cast<double>(buffer.size());
    per_record(state);
}

void reads(benchmark::State& state) {
    std::string text;
    qb::encode::write_encode_settings_json(history_record(), text);
    for (auto _ : state) {
        for (int i = 0; i < record_count; ++i) {
            auto settings = qb::encode::parse_encode_settings_json(text);
            benchmark::DoNotOptimize(settings);
        }
    }
    per_record(state);
}

}  // namespace

BENCHMARK(compact_writes)->Unit(benchmark::kMillisecond);
BENCHMARK(reads)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
