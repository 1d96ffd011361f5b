/*
 * Gives each subtitle track that passes the language filter either a place in the list to read or
 * a verdict from its label and header. Tracks with telling titles or flags are settled one by one;
 * those labelled with only a language are collected by language and image type, then compared by
 * their header block counts. The tracks to read are extracted last, and the resulting ClassifyJob
 * owns those files until it is destroyed or assigned over. Tracks are referred to by position in
 * probed.subtitle_tracks, so that vector must not be reordered while the positions are in use.
 */
#include "core/classify/label_pass.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/classify/content_verdict.h"
#include "core/classify/label_hints.h"
#include "core/classify/language_detection.h"
#include "core/media/languages.h"
#include "core/support/number_text.h"
#include "core/support/text_fill.h"
#include "core/support/unicode_case.h"

namespace qb::classify {

using media::SubtitleKind;
using media::SubtitleTrack;
using support::fill_values;

// The source is emptied explicitly, because its destructor deletes whatever its `extracted` still
// lists and those files now belong to this job.
ClassifyJob::ClassifyJob(ClassifyJob&& other) noexcept
    : probed(std::move(other.probed)), to_read(std::move(other.to_read)), extracted(std::move(other.extracted)) {
    other.extracted.clear();
}

// The files this job already holds are deleted before their list is overwritten, as nothing else
// here would delete them afterwards. The self-assignment test keeps a job from deleting its own
// files.
ClassifyJob& ClassifyJob::operator=(ClassifyJob&& other) noexcept {
    if (this != &other) {
        subtitles::clear_extracted_files(extracted);
        probed = std::move(other.probed);
        to_read = std::move(other.to_read);
        extracted = std::move(other.extracted);
        other.extracted.clear();
    }
    return *this;
}

ClassifyJob::~ClassifyJob() { subtitles::clear_extracted_files(extracted); }

namespace {

using GroupKey = std::pair<std::string, bool>;

// Text and image tracks of one language form separate groups, so their block counts are never
// compared with each other. The language is compared as stored, letter for letter.
GroupKey group_key(const SubtitleTrack& track) { return {track.language, track.is_image_based}; }

// A code missing from the language table stands in for its own name in the evidence.
std::string language_name(std::string_view code) {
    if (const auto option = media::find_language(code)) return std::string(option->name);
    return std::string(code);
}

// Replaces kind and confidence but appends the sentence, so evidence gathered earlier stays in
// front of it.
void set_verdict(SubtitleTrack& track, SubtitleKind kind, double confidence, std::string line) {
    track.kind = kind;
    track.confidence = confidence;
    track.evidence.push_back(std::move(line));
}

// True when the track stays in the flow.
bool passes_language_filter(SubtitleTrack& track, std::string_view preferred) {
    // A track without a language label is kept, since nothing shows that it is in another
    // language.
    if (track.language == preferred || language_label_is_missing(track.language)) return true;
    auto by_title = title_signs_songs_verdict(track.name);
    if (!by_title) {
        track.scanned = false;
        track.kind = SubtitleKind::Unknown;
        track.confidence = 0.0;
        // Assignment drops any older evidence, leaving this sentence as the only one.
        track.evidence = {std::string(not_preferred_language_sentence)};
        return false;
    }
    track.kind = by_title->kind;
    track.confidence = by_title->confidence;
    track.evidence = std::move(by_title->evidence);
    // Commentary in another language stays in the flow with its title verdict, and is then read or
    // judged by label like a preferred track. Any other title verdict is kept too, but the track
    // goes no further.
    if (by_title->kind == SubtitleKind::Commentary) return true;
    track.scanned = false;
    track.evidence.emplace_back(not_preferred_language_sentence);
    return false;
}

// The label pass for one language group of tracks labelled with only the language.
void decide_language_group(std::vector<SubtitleTrack>& tracks, const std::vector<std::size_t>& group,
                           bool has_full_label, std::int64_t duration_ms) {
    // The group must not be empty, because front() is read at once. label_verdicts guarantees this
    // by adding a position as soon as it creates a group.
    const std::size_t n = group.size();
    const std::string name = language_name(tracks[group.front()].language);
    // One track without a header count sends the whole group to the fallback below, as its counts
    // could not be compared fairly. Requiring a duration of at least 1 ms also keeps the division
    // by `minutes` away from zero.
    const bool has_rates = duration_ms >= 1 && std::ranges::all_of(group, [&](std::size_t position) {
                               return tracks[position].header_frames.has_value();
                           });
    if (!has_rates) {
        for (const auto position : group) {
            // Without counts, being the only candidate is the best sign available, worth 0.7. A
            // second candidate, or a track of the same group whose label already says full, lowers
            // it to 0.5.
            if (n == 1 && !has_full_label) {
                set_verdict(tracks[position], SubtitleKind::Full, 0.7,
                            fill_values("label names only the language, and it is the only such {} track, so taken "
                                        "as the main subtitles",
                                        name));
            } else {
                set_verdict(tracks[position], SubtitleKind::Full, 0.5,
                            fill_values("one of {} {} tracks labelled with only the language; which is the SDH one "
                                        "cannot be told without reading them",
                                        n, name));
            }
        }
        return;
    }
    const double minutes = static_cast<double>(duration_ms) / 60000.0;
    std::vector<std::pair<std::size_t, std::uint64_t>> dialogue;  // position, block count
    for (const auto position : group) {
        auto& track = tracks[position];
        std::uint64_t count = *track.header_frames;
        // An empty track gets a sentence but no verdict and takes no part in the comparison. Its
        // confidence is left alone, so a track that came in with 0.0 ends up as Unknown in
        // classify_subtitle_labels.
        if (count == 0) {
            track.evidence.emplace_back("the header says this track is empty");
            continue;
        }
        // PGS normally spends one block on showing a subtitle and another on clearing it, so half
        // the count approximates the number of subtitles: 1601 blocks become 800. This must come
        // before the rate is worked out, or a sparse PGS track would look twice as busy.
        if (support::to_unicode_lower(track.codec).find("pgs") != std::string::npos) count /= 2;
        const double rate = static_cast<double>(count) / minutes;
        // The limit is inclusive. In a 90-minute video 180 subtitles give exactly 2.0 a minute and
        // count as forced, while 181 go on to the dialogue comparison.
        if (rate <= 2.0) {
            set_verdict(track, SubtitleKind::ForeignLanguage, 0.5,
                        fill_values("about {} subtitles a minute by the header's count, sparse enough that it is "
                                    "probably forced",
                                    support::fixed_decimals(rate, 1)));
            continue;
        }
        dialogue.emplace_back(position, count);
    }
    const std::size_t d = dialogue.size();
    if (d == 0) return;
    // Empty and sparse tracks are already out, so a group of several tracks can still come down to
    // one main candidate here.
    if (d == 1) {
        set_verdict(tracks[dialogue[0].first], SubtitleKind::Full, has_full_label ? 0.5 : 0.7,
                    fill_values("label names only the language, and it is the only {} dialogue track by the header's "
                                "count, so taken as the main subtitles",
                                name));
        return;
    }
    if (d == 2) {
        // On equal counts the first track is taken as the leaner; the ratio is then 1, which the
        // next test treats as too close to tell.
        const bool second_leaner = dialogue[1].second < dialogue[0].second;
        const auto leaner = dialogue[second_leaner ? 1 : 0];
        const auto busier = dialogue[second_leaner ? 0 : 1];
        // The divisor is held to at least 1, and the busier count is on top, so the ratio is never
        // below 1.
        const double ratio = static_cast<double>(busier.second) /
                             static_cast<double>(leaner.second < 2 ? std::uint64_t{1} : leaner.second);
        // Counts of 1000 and 1050 give 1.05, so both tracks become Full at 0.5 instead of one
        // being called SDH on a small difference.
        if (ratio < 1.06) {
            for (const auto& track : {leaner, busier}) {
                set_verdict(tracks[track.first], SubtitleKind::Full, 0.5,
                            fill_values("header counts {} and {} blocks for two {} tracks, too close to tell which is "
                                        "SDH, or whether they are copies",
                                        leaner.second, busier.second, name));
            }
            return;
        }
        // Confidence grows with the gap and is capped: a ratio of 1.06 gives 0.57, 1.10 gives
        // 0.65, and 1.125 or more gives 0.7. That stays below the 0.8 of a label that states the
        // kind outright.
        const double confidence = std::min((ratio - 1.0) * 2.0 + 0.45, 0.7);
        set_verdict(tracks[busier.first], SubtitleKind::Sdh, confidence,
                    fill_values("header counts {} blocks against {} in the other {} track (ratio {}x), so the busier "
                                "is SDH",
                                busier.second, leaner.second, name, support::fixed_decimals(ratio, 2)));
        set_verdict(tracks[leaner.first], SubtitleKind::Full, confidence,
                    fill_values("header counts {} blocks against {} in the other {} track, so the leaner is the full "
                                "subtitles",
                                leaner.second, busier.second, name));
        return;
    }
    // With three or more tracks only the extremes get a verdict. Counts of 700, 900 and 1000 give
    // Full, no verdict and SDH. The strict comparisons let the earliest track win a tie.
    std::size_t fewest = 0, most = 0;
    for (std::size_t i = 1; i < d; ++i) {
        if (dialogue[i].second < dialogue[fewest].second) fewest = i;
        if (dialogue[i].second > dialogue[most].second) most = i;
    }
    for (std::size_t i = 0; i < d; ++i) {
        auto& track = tracks[dialogue[i].first];
        // The fewest test comes first, so when all counts are equal and both indices stay 0, the
        // first track becomes Full and none becomes SDH.
        if (i == fewest) {
            set_verdict(track, SubtitleKind::Full, 0.5,
                        fill_values("fewest blocks by the header's count of {} {} dialogue tracks, so probably the "
                                    "full subtitles",
                                    d, name));
        } else if (i == most) {
            set_verdict(
                track, SubtitleKind::Sdh, 0.5,
                fill_values("most blocks by the header's count of {} {} dialogue tracks, so probably SDH", d, name));
        } else {
            track.evidence.push_back(
                fill_values("one of {} {} dialogue tracks; the header's count cannot say what this one is", d, name));
        }
    }
}

// The label pass for the tracks whose contents will not be read.
void label_verdicts(media::ProbedFile& probed, const std::vector<std::size_t>& label_list) {
    // Works in two rounds: language-only tracks are just collected in the loop, because a track
    // labelled full may come later in the list and lowers the confidence given to its group.
    auto& tracks = probed.subtitle_tracks;
    std::set<GroupKey> full_labelled;
    std::vector<GroupKey> group_order;
    std::map<GroupKey, std::vector<std::size_t>> groups;
    for (const auto position : label_list) {
        auto& track = tracks[position];
        const LabelHint hint = title_kind_hint(track);
        const std::string label = describe_label(track);
        switch (hint) {
        case LabelHint::Commentary:
            set_verdict(track, SubtitleKind::Commentary, 0.8, fill_values("label ({}) says commentary", label));
            break;
        case LabelHint::SignsAndSongs:
            set_verdict(track, SubtitleKind::OnScreenText, 0.8, fill_values("label ({}) says signs & songs", label));
            break;
        case LabelHint::Sdh:
            set_verdict(track, SubtitleKind::Sdh, 0.8, fill_values("label ({}) says SDH", label));
            break;
        case LabelHint::Forced:
            set_verdict(track, SubtitleKind::ForeignLanguage, 0.8, fill_values("label ({}) says forced", label));
            break;
        case LabelHint::SdhAndForced:
            // SDH is chosen over forced, but at 0.5 instead of 0.8 because the label contradicts
            // itself.
            set_verdict(track, SubtitleKind::Sdh, 0.5,
                        fill_values("label ({}) says both SDH and forced, which cannot be settled without "
                                    "reading the track",
                                    label));
            break;
        case LabelHint::Full:
            set_verdict(track, SubtitleKind::Full, 0.8, fill_values("label ({}) says full subtitles", label));
            full_labelled.insert(group_key(track));
            break;
        case LabelHint::LanguageOnly: {
            auto [entry, inserted] = groups.try_emplace(group_key(track));
            // Records each key once, on its first track, so the groups are judged in track order
            // and not in the map's sorted order.
            if (inserted) group_order.push_back(group_key(track));
            entry->second.push_back(position);
            break;
        }
        // Adds a sentence only, leaving kind and confidence as they were.
        case LabelHint::Nothing:
            track.evidence.push_back(fill_values("label ({}) does not say what kind of track this is", label));
            break;
        }
    }
    for (const auto& key : group_order) {
        decide_language_group(tracks, groups.at(key), full_labelled.contains(key), probed.duration_ms);
    }
}

}  // namespace

ClassifyJob classify_subtitle_labels(media::ProbedFile probed, std::string_view preferred_language,
                                     bool remove_other_languages, const support::Cancel& cancel, bool read_contents,
                                     const tools::ToolPaths& tools) {
    // The probed file is taken by value, so verdicts are written into this function's own copy,
    // which moves into the job at the end.
    auto& tracks = probed.subtitle_tracks;
    // Steps 1 and 2.
    std::vector<std::size_t> read_list;
    std::vector<std::size_t> label_list;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // A track stopped by the filter enters neither list, so its verdict and evidence from the
        // filter are final here.
        if (remove_other_languages && !passes_language_filter(tracks[i], preferred_language)) continue;
        (read_contents ? read_list : label_list).push_back(i);
    }
    // Steps 3 and 4.
    label_verdicts(probed, label_list);
    // Runs after label_verdicts because it reads the confidence set there and puts its sentence
    // behind the label's. The verdicts of that pass have a confidence of at least 0.5, so exactly
    // 0.0 means that none was reached.
    for (const auto position : label_list) {
        auto& track = tracks[position];
        track.scanned = false;
        if (track.confidence == 0.0) track.kind = SubtitleKind::Unknown;
        track.evidence.emplace_back(contents_not_read_sentence);
    }
    // Extract the tracks whose contents will be read.
    subtitles::ExtractedFiles extracted;
    // After a cancel the job still lists the tracks to read but holds no files for them. With
    // content reading off, read_list is empty and the batch has nothing to take out.
    if (!cancel.requested()) extracted = extract_tracks_to_read(probed, read_list, cancel, tools);
    return ClassifyJob(std::move(probed), std::move(read_list), std::move(extracted));
}

subtitles::ExtractedFiles extract_tracks_to_read(const media::ProbedFile& probed,
                                                 std::span<const std::size_t> positions, const support::Cancel& cancel,
                                                 const tools::ToolPaths& tools) {
    // Positions must be valid: at() throws std::out_of_range otherwise. The chosen tracks are
    // copied, so the batch works on its own list and `probed` stays unchanged.
    std::vector<SubtitleTrack> to_extract;
    for (const auto position : positions) {
        const auto& track = probed.subtitle_tracks.at(position);
        if (!is_vobsub_codec(track.codec)) to_extract.push_back(track);
    }
    return subtitles::extract_subtitle_batch(probed.path, to_extract, cancel, tools);
}

}  // namespace qb::classify
