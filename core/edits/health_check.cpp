/*
 * Compares what a video's container and name say with the track plan the classifier makes for it,
 * and turns each difference into a sentence for the user. check_file_health drives it: it probes
 * the file, fills gaps from ffprobe when needed, classifies the subtitle labels, relabels guessed
 * SDH tracks, has the plan made, and hands file and plan to health_findings. The relabelling must
 * come before the plan, which is built from the track kinds. The checks join file and plan by
 * track index, so both must come from the same analysis. They keep no state between calls.
 */
#include "core/edits/health_check.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "core/classify/duplicate_tracks.h"
#include "core/classify/label_hints.h"
#include "core/classify/label_pass.h"
#include "core/classify/track_analysis.h"
#include "core/media/credits.h"
#include "core/media/ffprobe_probe.h"
#include "core/media/media_probe.h"
#include "core/media/mkvmerge_probe.h"
#include "core/naming/disc_rip_title.h"
#include "core/naming/title_guess.h"
#include "core/support/human_list.h"
#include "core/support/path_parts.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"

namespace qb::edits {

namespace {

using media::AudioKind;
using media::AudioTrack;
using media::SubtitleKind;
using media::SubtitleTrack;
using media::TrackAnalysis;

// Searched in order with a lower-case code. The "und" row gives an empty code its name, and a code
// without a row is shown in capitals. The element count is part of the type: a new row needs it
// raised, and a count too high leaves empty pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> known_languages{{
    {"eng", "English"}, {"fre", "French"},     {"ger", "German"},    {"spa", "Spanish"},   {"ita", "Italian"},
    {"dut", "Dutch"},   {"por", "Portuguese"}, {"rus", "Russian"},   {"jpn", "Japanese"},  {"chi", "Chinese"},
    {"kor", "Korean"},  {"swe", "Swedish"},    {"nor", "Norwegian"}, {"dan", "Danish"},    {"fin", "Finnish"},
    {"pol", "Polish"},  {"gre", "Greek"},      {"tur", "Turkish"},   {"ara", "Arabic"},    {"heb", "Hebrew"},
    {"cze", "Czech"},   {"hun", "Hungarian"},  {"rum", "Romanian"},  {"ukr", "Ukrainian"}, {"und", "Unknown"},
}};

// Compared whole with the lower-cased name of the folder the file lies in, so entries must be
// lower case: "Extras" matches, "My Extras" does not.
constexpr std::array<std::string_view, 9> extras_folders{"other",       "scenes",         "shorts",
                                                         "extras",      "trailers",       "interviews",
                                                         "featurettes", "deleted scenes", "behind the scenes"};

// Compared with the end of the lower-cased name without its extension. The hyphen is part of the
// match: "Harbour-Trailer.mkv" counts as an extra, "The Trailer.mkv" does not.
constexpr std::array<std::string_view, 8> extras_suffixes{"-behindthescenes", "-deleted", "-featurette", "-interview",
                                                          "-scene",           "-short",   "-trailer",    "-other"};

// Changes the bytes a to z and no others, so the bytes of multi-byte UTF-8 characters pass through
// whole.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The name with its trimmed title in typographic quotes, when it has one.
std::string with_track_name(std::string text, std::string_view name) {
    const auto trimmed = support::trim_unicode(name);
    // A name of nothing but white space counts as no name, which keeps empty quotes out of the
    // sentence.
    if (trimmed.empty()) return text;
    return text + " \u201C" + std::string(trimmed) + "\u201D";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// The generic lambda serves both alternatives of the variant, as audio and subtitle tracks each
// carry a track_index.
std::int64_t index_of(const TrackAnalysis& analysis) {
    return std::visit([](const auto& track) { return track.track_index; }, analysis.track);
}

// The first analysis of that type for the track with that index.
const TrackAnalysis* analysis_for(std::span<const TrackAnalysis> plan, bool audio, std::int64_t track_index) {
    // Type and index must both match, so an entry of the other type with the same index is passed
    // over. The pointer leads into the plan's own storage and lasts no longer than that; null
    // means the plan has no entry for the track.
    for (const auto& analysis : plan) {
        if (is_audio(analysis) == audio && index_of(analysis) == track_index) return &analysis;
    }
    return nullptr;
}

// Lets a description such as "subtitle track 3 (French)" open a sentence. Just the first byte is
// looked at, and an empty text comes back empty.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The path's components split at "/"; empty components are dropped.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound includes the size itself: after a trailing "/" the search starts at the end, finds
    // an empty part, drops it and stops. "/films/extras/clip.mkv" gives "films", "extras",
    // "clip.mkv". The parts are views into the path, which must outlive them.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Sets the first track the file flags as default against the one the plan wants. With fewer than
// two audio tracks there is no choice to get wrong, and without a planned default there is nothing
// to compare with.
std::optional<HealthFinding> check_default_audio(const media::ProbedFile& file, std::span<const TrackAnalysis> plan) {
    if (file.audio_tracks.size() < 2) return std::nullopt;
    const TrackAnalysis* planned = find_default_track(plan, "audio");
    if (planned == nullptr) return std::nullopt;
    const auto& planned_track = std::get<AudioTrack>(planned->track);
    const auto current =
        std::ranges::find_if(file.audio_tracks, [](const AudioTrack& t) { return t.flags.is_default; });
    std::string message;
    if (current == file.audio_tracks.end()) {
        const auto& first = file.audio_tracks.front();
        // With no flag set, the first track is taken to be the one that plays. That is a fault
        // just when the plan wants another: if the plan wants track 1 nothing is reported, if it
        // wants track 2 the message names both.
        if (first.track_index == planned_track.track_index) return std::nullopt;
        message = "No audio track is marked default, so " + describe_audio_track(first) + " plays. Should be " +
                  describe_audio_track(planned_track) + ".";
    } else {
        if (current->track_index == planned_track.track_index) return std::nullopt;
        message = "Default audio is " + describe_audio_track(*current) + ". Should be " +
                  describe_audio_track(planned_track) + ".";
    }
    // A plan entry still pending may change its verdict, so a finding resting on it is not sure.
    return HealthFinding{HealthProblem::DefaultAudio, std::move(message), !planned->pending};
}

// Unlike audio, having no default subtitle can be right, so both sides may be null: both null
// agree, one null is a finding, and two tracks are compared. A single subtitle track is checked
// too, since its flag alone can be wrong.
std::optional<HealthFinding> check_default_subtitle(const media::ProbedFile& file,
                                                    std::span<const TrackAnalysis> plan) {
    const TrackAnalysis* planned = find_default_track(plan, "subtitle");
    const auto found =
        std::ranges::find_if(file.subtitle_tracks, [](const SubtitleTrack& t) { return t.flags.is_default; });
    const SubtitleTrack* current = found == file.subtitle_tracks.end() ? nullptr : &*found;
    if (planned == nullptr && current == nullptr) return std::nullopt;
    if (planned == nullptr) {
        // With no planned default to ask, the certainty comes from the flagged track's own entry;
        // a track without an entry counts as settled.
        const TrackAnalysis* own = analysis_for(plan, false, current->track_index);
        return HealthFinding{
            HealthProblem::DefaultSubtitle,
            capitalised(describe_subtitle_track(*current)) + " is marked default. No subtitle should be.",
            own == nullptr || !own->pending};
    }
    const auto& planned_track = std::get<SubtitleTrack>(planned->track);
    // A missing flag is reported as unsure whatever the plan's verdict, pending or not.
    if (current == nullptr) {
        return HealthFinding{HealthProblem::DefaultSubtitle,
                             "No subtitle is marked default. Should be " + describe_subtitle_track(planned_track) + ".",
                             false};
    }
    if (current->track_index == planned_track.track_index) return std::nullopt;
    // The plan takes the first of equals; a file marking another of them
    // chose no worse.
    const TrackAnalysis* own = analysis_for(plan, false, current->track_index);
    // Equal means the same kind, language and confidence, in a track the plan keeps. With two full
    // English tracks of equal confidence, a flag on the second passes though the plan chose the
    // first; if the plan removes the second, it is reported.
    if (own != nullptr && !own->remove && current->kind == planned_track.kind &&
        current->language == planned_track.language && current->confidence == planned_track.confidence) {
        return std::nullopt;
    }
    return HealthFinding{HealthProblem::DefaultSubtitle,
                         "Default subtitle is " + describe_subtitle_track(*current) + ". Should be " +
                             describe_subtitle_track(planned_track) + ".",
                         !planned->pending};
}

// Gathers likely copies into groups and reports each group of two or more once. The groups hold
// pointers into the file's track list, which must not change while they are in use.
void check_duplicates(const media::ProbedFile& file, std::vector<HealthFinding>& findings) {
    std::vector<std::vector<const SubtitleTrack*>> groups;
    for (const auto& track : file.subtitle_tracks) {
        // Tracks with no count or a count of zero are left out. Two missing counts would compare
        // equal below and make a pair out of tracks nothing is known about.
        if (!track.header_frames || *track.header_frames == 0) continue;
        // A track is compared with the first member of each group and joins the first that fits,
        // so members stay in file order and no track is in two groups.
        auto group = std::ranges::find_if(groups, [&](const auto& members) {
            const auto& first = *members.front();
            // The copy judgement Organise makes, with the header's count in
            // place of the cues it reads.
            return classify::may_be_copies(first, track) && first.codec == track.codec &&
                   first.header_frames == track.header_frames;
        });
        if (group == groups.end()) {
            groups.push_back({&track});
        } else {
            group->push_back(&track);
        }
    }
    for (const auto& members : groups) {
        if (members.size() < 2) continue;
        std::vector<std::string> numbers;
        for (const auto* member : members) numbers.push_back(std::to_string(member->subtitle_number));
        const std::string times = members.size() == 2 ? "twice" : std::to_string(members.size()) + " times";
        // Equal small counts are weak evidence: two tracks of 19 frames each give an unsure
        // finding, two of 20 a sure one. The count can be read without a test because tracks
        // lacking one never enter a group.
        findings.push_back({HealthProblem::DuplicateSubtitles,
                            "Subtitle tracks " + support::join_human_list(numbers) + " look like the same " +
                                language_display_name(members.front()->language) + " track stored " + times + ".",
                            *members.front()->header_frames > 19});
    }
}

// A track whose own commentary flag is set is labelled for what it is, as
// Organise writes a commentary track the user keeps: a media server passes
// it over, so only the unlabelled ones are worth a mention.
std::optional<HealthFinding> check_commentary(const media::ProbedFile& file, std::span<const TrackAnalysis> plan) {
    std::vector<std::string> described;
    // One certainty covers the whole finding: with three commentary tracks listed, a single
    // pending entry makes it unsure. A track without a plan entry does not lower it.
    bool sure = true;
    for (const auto& track : file.audio_tracks) {
        if (track.kind != AudioKind::Commentary || track.flags.commentary) continue;
        described.push_back(describe_audio_track(track));
        if (const auto* analysis = analysis_for(plan, true, track.track_index); analysis && analysis->pending) {
            sure = false;
        }
    }
    for (const auto& track : file.subtitle_tracks) {
        if (track.kind != SubtitleKind::Commentary || track.flags.commentary) continue;
        described.push_back(describe_subtitle_track(track));
        if (const auto* analysis = analysis_for(plan, false, track.track_index); analysis && analysis->pending) {
            sure = false;
        }
    }
    if (described.empty()) return std::nullopt;
    return HealthFinding{HealthProblem::Commentary,
                         std::to_string(described.size()) + " commentary track" + (described.size() == 1 ? "" : "s") +
                             ": " + support::join_human_list(described) + ".",
                         sure};
}

// The tests run from exemptions to faults and the first that applies decides, so a file gets at
// most one finding about its name. Extras leave first, since they need no year or episode number.
std::optional<HealthFinding> check_name(const std::string& path) {
    const auto parts = components(path);
    if (parts.empty()) return std::nullopt;
    const std::string_view name = parts.back();
    // Stays empty for a bare file name; the folder tests below then do not apply.
    const std::optional<std::string_view> folder =
        parts.size() >= 2 ? std::optional<std::string_view>(parts[parts.size() - 2]) : std::nullopt;
    if (folder && std::ranges::find(extras_folders, support::to_unicode_lower(*folder)) != extras_folders.end()) {
        return std::nullopt;
    }
    const std::string stem = support::to_unicode_lower(support::path_stem(name));
    if (std::ranges::any_of(extras_suffixes, [&](std::string_view suffix) { return stem.ends_with(suffix); })) {
        return std::nullopt;
    }
    // Takes the whole path, where the title guess below takes the file name alone. It comes first
    // so that a disc's name is reported as such and not as a name lacking a year.
    if (naming::classify_disc_rip_title(path)) {
        return HealthFinding{HealthProblem::Name,
                             "Still has the name it was given when the disc was read. Plex can't match it.", true};
    }
    const auto guess = naming::guess_title(name);
    if (support::trim_unicode(guess.title).empty()) {
        return HealthFinding{HealthProblem::Name, "The name has no title in it. Plex can't match it.", true};
    }
    // A year in the folder's name will do: "Harbour (1999)/Harbour.mkv" passes, while
    // "films/Harbour.mkv" is reported. It is unsure because a server may still find the right
    // title without one.
    if (guess.kind == "tv" || guess.year || (folder && naming::name_has_year(*folder))) return std::nullopt;
    return HealthFinding{HealthProblem::Name,
                         "No year or episode number in the name. Plex may match the wrong title, or none.", false};
}

}  // namespace

// These texts become the "problem" values of the JSON report, so changing one changes what its
// readers see. The return after the switch answers for a value outside the enumeration.
std::string_view health_problem_text(HealthProblem problem) {
    switch (problem) {
    case HealthProblem::DefaultAudio: return "default_audio";
    case HealthProblem::DefaultSubtitle: return "default_subtitle";
    case HealthProblem::DuplicateSubtitles: return "duplicate_subtitles";
    case HealthProblem::Commentary: return "commentary";
    case HealthProblem::Name: return "name";
    }
    return "name";
}

nlohmann::json health_report_json(const HealthReport& report) {
    auto findings = nlohmann::json::array();
    for (const auto& finding : report.findings) {
        findings.push_back({{"message", finding.message},
                            {"problem", std::string(health_problem_text(finding.problem))},
                            {"sure", finding.sure}});
    }
    nlohmann::json out = nlohmann::json::object();
    // The key is present either way, null when the file could be read, so a reader need not test
    // for it. Both branches are made JSON values because the conditional needs one type.
    out["error"] = report.error ? nlohmann::json(*report.error) : nlohmann::json(nullptr);
    out["findings"] = std::move(findings);
    out["path"] = report.path;
    return out;
}

// An entry planned for removal is skipped even when flagged default, as it won't be there to play.
// A type other than the two known ones gives null, the same answer as no default. Callers rely on
// the type test when they take the track out of the variant.
const TrackAnalysis* find_default_track(std::span<const TrackAnalysis> plan, std::string_view type) {
    const bool audio = type == "audio";
    if (!audio && type != "subtitle") return nullptr;
    for (const auto& analysis : plan) {
        if (is_audio(analysis) == audio && !analysis.remove && analysis.flags.is_default) return &analysis;
    }
    return nullptr;
}

// An empty codec or channel layout is left out, so no stray comma shows. The number is the track's
// place among the audio tracks as the model counts it, not the index used to match plan entries.
std::string describe_audio_track(const AudioTrack& track) {
    std::vector<std::string> parts{language_display_name(track.language)};
    if (track.kind == AudioKind::Commentary) parts.emplace_back("commentary");
    if (track.kind == AudioKind::Descriptive) parts.emplace_back("audio description");
    if (!track.codec.empty()) parts.push_back(track.codec);
    if (!track.channel_layout.empty()) parts.push_back(track.channel_layout);
    return with_track_name("audio track " + std::to_string(track.audio_number) + " (" + joined(parts, ", ") + ")",
                           track.name);
}

std::string describe_subtitle_track(const SubtitleTrack& track) {
    std::vector<std::string> parts{language_display_name(track.language)};
    switch (track.kind) {
    case SubtitleKind::Sdh: parts.emplace_back("SDH"); break;
    case SubtitleKind::ForeignLanguage: parts.emplace_back("forced, foreign dialogue"); break;
    case SubtitleKind::OnScreenText: parts.emplace_back("forced, on-screen text"); break;
    case SubtitleKind::OnScreenSdhText: parts.emplace_back("forced, on-screen text SDH"); break;
    case SubtitleKind::Commentary: parts.emplace_back("commentary"); break;
    // A full track and one of unknown kind get no word of their own and are described alike.
    case SubtitleKind::Full:
    case SubtitleKind::Unknown: break;
    }
    return with_track_name("subtitle track " + std::to_string(track.subtitle_number) + " (" + joined(parts, ", ") + ")",
                           track.name);
}

std::string language_display_name(std::string_view code) {
    std::string lower = code.empty() ? std::string("und") : support::to_unicode_lower(code);
    // The table holds three-letter codes, so others skip the search: "ENG" gives "English", "en"
    // gives "EN". An empty code has become "und" by here and finds its row.
    if (lower.size() == 3) {
        for (const auto& [known, name] : known_languages) {
            if (known == lower) return std::string(name);
        }
    }
    return ascii_upper(lower);
}

// The order of the calls is the order of the report. Duplicates and commentary are looked for when
// the options would have such tracks removed; to a user who keeps them they are no problem. The
// defaults and the name are checked whatever the options.
std::vector<HealthFinding> health_findings(const std::string& path, const media::ProbedFile& file,
                                           std::span<const TrackAnalysis> plan,
                                           const media::TrackPlanOptions& options) {
    std::vector<HealthFinding> findings;
    if (auto finding = check_default_audio(file, plan)) findings.push_back(std::move(*finding));
    if (auto finding = check_default_subtitle(file, plan)) findings.push_back(std::move(*finding));
    if (options.remove_duplicate_subtitles) check_duplicates(file, findings);
    if (options.remove_commentary) {
        if (auto finding = check_commentary(file, plan)) findings.push_back(std::move(*finding));
    }
    if (auto finding = check_name(path)) findings.push_back(std::move(*finding));
    return findings;
}

void take_unlabelled_as_full(media::ProbedFile& file) {
    for (auto& track : file.subtitle_tracks) {
        // A track whose contents were read has better evidence than its label, so its kind stands.
        if (track.scanned || track.kind != SubtitleKind::Sdh) continue;
        if (classify::title_kind_hint(track) == classify::LabelHint::LanguageOnly) track.kind = SubtitleKind::Full;
    }
}

void fill_from_ffprobe(media::ProbedFile& file, const nlohmann::json& root) {
    // The length does not depend on how the tracks pair up, so it is applied before the test that
    // may end the function early.
    media::apply_format_duration(file, root);
    const auto other = media::probed_file_from_ffprobe(file.path, root);
    // Tracks are paired by position. If one tool listed a track the other left out, each count
    // after it would land on the wrong track and could make false duplicates.
    if (other.subtitle_tracks.size() != file.subtitle_tracks.size()) return;
    for (std::size_t i = 0; i < file.subtitle_tracks.size(); ++i) {
        auto& track = file.subtitle_tracks[i];
        // A count already present is kept; ffprobe fills gaps and overrides nothing.
        if (!track.header_frames) track.header_frames = other.subtitle_tracks[i].header_frames;
    }
}

HealthReport check_file_health(const std::string& path, std::string_view preferred_language,
                               const media::TrackPlanOptions& options, const tools::ToolPaths& tools,
                               const support::Cancel& cancel) {
    HealthReport report{.path = path};
    // Of what ffprobe adds to a probe by mkvmerge the checks need the length
    // and the subtitle frame counts (mkvmerge does not report the statistics
    // tags it writes), not the bit rates or the HDR record: mkvmerge runs
    // alone, and one ffprobe run afterwards gives both, only when one lacks.
    const bool by_mkvmerge = media::choose_prober(tools, path) == media::Prober::Mkvmerge;
    // The change is made to a copy: the probe must not find ffprobe, but the later run and the
    // classification still need its path from the original.
    tools::ToolPaths probe_tools = tools;
    if (by_mkvmerge) probe_tools.ffprobe.reset();
    auto probed = media::probe_media_file(path, probe_tools, cancel);
    if (!probed) {
        report.error = probed.error();
        return report;
    }
    // An external subtitle without a count does not call for the second run; a missing length or
    // an uncounted track inside the container does.
    const bool lacks = probed->duration_ms <= 0 ||
                       std::ranges::any_of(probed->subtitle_tracks,
                                           [](const SubtitleTrack& t) { return !t.is_external && !t.header_frames; });
    if (by_mkvmerge && tools.ffprobe && lacks) {
        const auto answer = media::run_ffprobe_probe(path, *tools.ffprobe, cancel);
        // A failed ffprobe run is no error for the report: the checks go on with what mkvmerge
        // gave, and tracks without a count are left out of the duplicate check.
        if (answer) fill_from_ffprobe(*probed, *answer);
    }
    auto job = classify::classify_subtitle_labels(std::move(*probed), preferred_language,
                                                  options.remove_other_languages, cancel, false, tools);
    take_unlabelled_as_full(job.probed);
    media::CreditsSource no_credits;
    auto analysed = classify::analyze_tracks(std::move(job), preferred_language, options, tools, cancel, no_credits);
    // Uses the file as the analysis returned it, since the probe result was moved into the job
    // above and the plan's entries belong to the analysed tracks.
    report.findings = health_findings(path, analysed.probed, analysed.plan, options);
    return report;
}

}  // namespace qb::edits
