/*
 * Maps between track language codes and Tesseract data names with one alias table, read from right
 * to left to pick the data for a track and from left to right to report which tracks the installed
 * data files can serve.
 */
#include "core/subtitles/ocr_languages.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/subtitles/tesseract_runner.h"

namespace qb::subtitles {

namespace {

// Tesseract's data-file code → the code tracks carry for that language.
constexpr std::pair<std::string_view, std::string_view> track_code_aliases[] = {
    {"sqi", "alb"}, {"hye", "arm"}, {"eus", "baq"}, {"mya", "bur"}, {"chi_sim", "chi"}, {"ces", "cze"}, {"nld", "dut"},
    {"fra", "fre"}, {"kat", "geo"}, {"deu", "ger"}, {"ell", "gre"}, {"isl", "ice"},     {"mkd", "mac"}, {"msa", "may"},
    {"fas", "per"}, {"ron", "rum"}, {"slk", "slo"}, {"bod", "tib"}, {"cym", "wel"},
};

constexpr std::string_view data_suffix = ".traineddata";

}  // namespace

std::string tesseract_language_name(std::string_view track_code) {
    // Each code on the track side of the table has three letters, so any other length skips the
    // search.
    if (track_code.size() == 3) {
        for (const auto& [tesseract_code, code] : track_code_aliases) {
            if (code == track_code) return std::string(tesseract_code);
        }
    }
    return std::string(track_code);
}

std::vector<std::string> list_tessdata_languages(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return names;
    // A plain ++ could throw; increment(error) reports the failure instead, and the names gathered
    // until then are still returned.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const std::string file_name = entries->path().filename().string();
        if (!std::string_view(file_name).ends_with(data_suffix)) continue;
        std::string name = file_name.substr(0, file_name.size() - data_suffix.size());
        // "osd" is Tesseract's orientation and script detection data, not a language.
        if (name != "osd") names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> readable_subtitle_languages(const tools::ToolPaths& tools) {
    if (!tools.tesseract) return {};
    const auto folder = find_tessdata_dir(*tools.tesseract);
    if (!folder) return {"eng"};

    std::vector<std::string> languages;
    for (const std::string& name : list_tessdata_languages(*folder)) {
        // An aliased file adds two entries: "deu" gives "ger" here and "deu" below, so a track
        // matches under either code.
        for (const auto& [tesseract_code, track_code] : track_code_aliases) {
            if (name == tesseract_code) languages.emplace_back(track_code);
        }
        languages.push_back(name);
    }
    // Directory order is unspecified; sorting makes the result independent of it.
    std::sort(languages.begin(), languages.end());
    return languages;
}

}  // namespace qb::subtitles
