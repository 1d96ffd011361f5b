/*
 * Turns one probed file into a rename proposal, stores it in the session table and sends the grown
 * result to the page. The proposal comes from the disc-rip record when the batch analysis has one
 * for the path, else from a guess at the file name. Ownership is tested before the lookup and
 * again by the store, and the result goes out only after the store succeeded.
 */
#include "desktop/native/scan/title_stage.h"

#include <filesystem>

#include "core/media/rename_view.h"
#include "core/metadata/propose_rename.h"
#include "core/naming/title_guess.h"
#include "core/utf8/utf8.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/scan/session_table.h"

namespace qb::scan {

namespace {

std::string file_name_of(const std::string& path) {
    auto name = std::filesystem::path(path).filename().string();
    // A path such as "/media/.." has no name to guess from and yields an empty one. Linux names
    // may hold any bytes, hence the UTF-8 repair below.
    if (name == "." || name == "..") name.clear();
    return utf8::to_valid_utf8(name);
}

}  // namespace

media::RenameProposal scan_rename_proposal(const std::string& file_name, const media::DiscRipInfo* disc_rip,
                                           const ScanContext& context) {
    const auto& snapshot = context.snapshot();
    if (!disc_rip)
        return metadata::propose_rename(file_name, naming::guess_title(file_name), snapshot.provider,
                                        snapshot.rename_options);
    // A disc-rip title is named from the analysis, not from its file name.
    auto proposal = metadata::propose_rename(file_name, metadata::title_guess_from_disc_rip(*disc_rip),
                                             snapshot.provider, snapshot.rename_options);
    // The lookup knows the rename options but not the disc role, so its flags are overruled
    // afterwards; for an episode they stand.
    if (disc_rip->role != media::DiscRole::Episode) {
        proposal.apply_rename = false;
        proposal.move_to_library = false;
    }
    proposal.disc_rip = *disc_rip;
    return proposal;
}

std::optional<media::RenameProposal> propose_scan_rename(const ScanContext& context, const std::string& path,
                                                         const media::ProbedFile& probed,
                                                         const DiscRipResults& disc_rips) {
    // Spares the lookup for a file already lost. The scan can still lose it during the lookup, so
    // the store has to test again.
    if (!context.owns(path)) return std::nullopt;
    // The records are keyed by the batch path, while the name comes from the path the probe
    // reports.
    auto found = disc_rips.find(path);
    auto proposal =
        scan_rename_proposal(file_name_of(probed.path), found == disc_rips.end() ? nullptr : &found->second, context);

    auto payload = probed_file_result(path, probed);
    payload["rename"] = media::rename_view(proposal);
    payload = library_destination_fields(std::move(payload), context.state(), probed.path, proposal);

    // This is a fresh entry that replaces the stored one whole, so the proposal must be in it
    // before the store.
    auto file = session::new_session_file(probed);
    file.rename = proposal;
    if (!store_session_file_if_current(context.state(), path, context.generation(), std::move(file)))
        return std::nullopt;
    emit_scan_event("scan:file-result", payload);
    return proposal;
}

}  // namespace qb::scan
