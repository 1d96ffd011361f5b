// What the rename pane derives from a proposal and the settings.

import type { RenameCandidate, RenameView, SettingsView } from "../bridge/records";
import type { SelectOption } from "../controls/SelectField";

export const keepCleanedUpValue = "keep";
export const searchValue = "search";
export const keepCleanedUpLabel = "— keep cleaned-up text, no year —";
export const fromFilenameNote =
  "Read from the file name, since no title lookup could answer. The file is named and filed with this title.";

// The service the settings look titles up with; OMDb until they are loaded.
export function activeProviderLabel(settings: SettingsView | null): string {
  return settings?.active_metadata_provider === "tmdb" ? "TMDB" : "OMDb";
}

// The service the proposal's candidates came from, else the active one.
export function shownProvider(proposal: RenameView, activeLabel: string): string {
  return proposal.provider ? proposal.provider : activeLabel;
}

export function candidateTitle(candidate: RenameCandidate): string {
  const year = candidate.year;
  return year === null ? candidate.title : `${candidate.title} (${year})`;
}

// The match select's options: each candidate by position, keeping the
// cleaned-up text, then searching (again, when the candidates came from the
// active service).
export function matchOptions(proposal: RenameView, activeLabel: string): SelectOption[] {
  const again = shownProvider(proposal, activeLabel) === activeLabel;
  return [
    ...proposal.candidates.map((candidate, position) => ({
      value: String(position),
      label: candidate.from_filename ? `${candidateTitle(candidate)} — from the file name` : candidateTitle(candidate),
    })),
    { value: keepCleanedUpValue, label: keepCleanedUpLabel },
    { value: searchValue, label: again ? `Search ${activeLabel} again…` : `Search ${activeLabel}…` },
  ];
}

export function selectedMatchValue(proposal: RenameView): string {
  const index = proposal.selected_index;
  return index === null || index === undefined || !proposal.candidates[index] ? keepCleanedUpValue : String(index);
}

export function synopsisKey(proposal: RenameView): string | null {
  const index = proposal.selected_index;
  if (index === null || index === undefined) return null;
  const candidate = proposal.candidates[index];
  if (!candidate) return null;
  return [proposal.original_filename, String(index), String(candidate.tmdb_id ?? "")].join("#");
}
