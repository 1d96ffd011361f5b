import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import type { BridgeLike } from "../bridge/commands";
import type { RenameCandidate, RenameView } from "../bridge/records";
import { Button, classNames } from "../controls/Button";
import { SelectField } from "../controls/SelectField";
import { TextField } from "../controls/TextField";
import { useTypedText } from "../controls/useTypedText";
import { BreakableName } from "../format/nameBreaks";
import { useSessionFile, useSessionStore } from "../session/SessionProvider";
import { useSettings } from "../settings/SettingsProvider";
import { PosterImage } from "./PosterImage";
import {
  activeProviderLabel,
  candidateTitle,
  fromFilenameNote,
  keepCleanedUpValue,
  matchOptions,
  searchValue,
  selectedMatchValue,
  shownProvider,
  synopsisKey,
} from "./renameModel";
import styles from "./RenamePane.module.css";

export interface RenamePaneProps {
  bridge: BridgeLike;
  path: string;
  // Why the file can't be changed now (it is in the queue), or nothing.
  lockedReason?: string;
}

type Search =
  | { state: "idle" }
  | { state: "searching" }
  | { state: "results"; candidates: RenameCandidate[] }
  | { state: "error"; text: string };

// The new file name, saved as it is typed; a refused one stays in the box
// with the reason under it.
function NameField({ stored, save }: { stored: string; save: (text: string) => Promise<unknown> }) {
  const typed = useTypedText(stored, save);
  return <TextField label="New filename" mono {...typed} />;
}

// The file's rename proposal as the native side keeps it, and every way to
// change it. Mount it afresh (a key per file) when another file is chosen.
export function RenamePane({ bridge, path, lockedReason }: RenamePaneProps) {
  const file = useSessionFile(path);
  const { store } = useSessionStore();
  const { settings } = useSettings();
  const [searchOpen, setSearchOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [search, setSearch] = useState<Search>({ state: "idle" });
  const lookedUp = useRef(new Set<string>());
  const [finishedKey, setFinishedKey] = useState<string | null>(null);
  const selectedKey = useRef<string | null>(null);
  const queryField = useRef<HTMLInputElement>(null);

  const proposal = file?.rename ?? null;
  const key = proposal ? synopsisKey(proposal) : null;
  selectedKey.current = key;
  const selected =
    proposal && proposal.selected_index !== null ? proposal.candidates[proposal.selected_index] : undefined;

  useEffect(() => {
    if (!proposal || !selected || selected.from_filename || key === null || selected.overview) return;
    if (lookedUp.current.has(key)) return;
    lookedUp.current.add(key);
    const index = proposal.selected_index as number;
    void store.fetchCandidateOverview(path, index).finally(() => {
      if (selectedKey.current === key) setFinishedKey(key);
    });
  }, [proposal, selected, key, store, path]);

  useEffect(() => {
    if (searchOpen) queryField.current?.focus();
  }, [searchOpen]);

  if (!proposal) return null;

  const activeLabel = activeProviderLabel(settings);
  const provider = shownProvider(proposal, activeLabel);
  const showPosters = settings?.show_poster_artwork ?? true;
  const libraryOn = settings?.organise_into_library ?? false;
  const locked = lockedReason !== undefined;

  const update = (edits: Parameters<typeof store.updateRename>[1]) =>
    void store.updateRename(path, edits).catch(() => {});
  const select = (index: number | null) => void store.selectRenameCandidate(path, index).catch(() => {});

  const chooseMatch = (value: string) => {
    if (value === searchValue) {
      setSearchOpen(true);
      setSearch({ state: "idle" });
      return;
    }
    closeSearch();
    select(value === keepCleanedUpValue ? null : Number(value));
  };

  const closeSearch = () => {
    setSearchOpen(false);
    setQuery("");
    setSearch({ state: "idle" });
  };

  const runSearch = () => {
    const text = query.trim();
    if (!text || search.state === "searching") return;
    setSearch({ state: "searching" });
    store.searchRenameCandidates(path, text).then(
      (rename: RenameView) => setSearch({ state: "results", candidates: rename.candidates ?? [] }),
      (error: unknown) => setSearch({ state: "error", text: errorText(error) }),
    );
  };

  return (
    <div className={styles.renamePane} data-testid="rename-pane">
      {locked && <div className={styles.lockedNote}>{lockedReason}</div>}
      <div className={classNames(styles.body, locked && styles.inert)} inert={locked}>
        <div>
          <div className={styles.heading}>Suggested Filename</div>
          <div className={styles.original}>
            <BreakableName text={proposal.original_filename} />
          </div>
        </div>
        {proposal.disc_rip && (
          <>
            {proposal.disc_rip.note && <div className={styles.note}>{proposal.disc_rip.note}</div>}
            {proposal.disc_rip.warning && <div className={styles.warning}>{proposal.disc_rip.warning}</div>}
          </>
        )}
        {proposal.error && (
          <div className={styles.warning} role="alert">
            {proposal.error}
          </div>
        )}
        <SelectField
          label={`${provider} match`}
          options={matchOptions(proposal, activeLabel)}
          value={selectedMatchValue(proposal)}
          onChange={(event) => chooseMatch(event.target.value)}
        />
        {selected && (
          <div className={styles.matchCard} data-testid="match-card">
            {showPosters && !selected.from_filename && (
              <PosterImage bridge={bridge} url={selected.poster_url} title={selected.title} size="large" />
            )}
            <div className={styles.matchText}>
              <div className={styles.matchTitle}>{candidateTitle(selected)}</div>
              {selected.episode_title && <div className={styles.episode}>{selected.episode_title}</div>}
              <div className={styles.overview}>
                {selected.from_filename
                  ? fromFilenameNote
                  : selected.overview
                    ? selected.overview
                    : finishedKey === key
                      ? `${provider} has no synopsis for this title.`
                      : "Looking up the synopsis…"}
              </div>
            </div>
          </div>
        )}
        {searchOpen && !locked && (
          <div className={styles.searchBlock} data-testid="search-block">
            <div className={styles.searchRow}>
              <input
                ref={queryField}
                className={styles.query}
                placeholder="Search by title…"
                aria-label="Search by title"
                value={query}
                onChange={(event) => setQuery(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") runSearch();
                }}
              />
              <Button variant="tiny" disabled={!query.trim() || search.state === "searching"} onClick={runSearch}>
                {search.state === "searching" ? "Searching…" : "Search"}
              </Button>
              <Button variant="tiny" onClick={closeSearch}>
                Cancel
              </Button>
            </div>
            {search.state === "error" && <div className={styles.searchError}>{search.text}</div>}
            {search.state === "results" &&
              (search.candidates.length === 0 ? (
                <div className={styles.noResults}>No matches found — try a different title.</div>
              ) : (
                <div className={styles.results}>
                  {search.candidates.map((candidate, position) => (
                    <button
                      key={position}
                      type="button"
                      className={styles.result}
                      onClick={() => {
                        closeSearch();
                        select(position);
                      }}
                    >
                      {showPosters && (
                        <PosterImage bridge={bridge} url={candidate.poster_url} title={candidate.title} size="thumb" />
                      )}
                      <span className={styles.resultText}>
                        <span className={styles.resultTitle}>{candidateTitle(candidate)}</span>
                        <span className={styles.resultOverview}>{candidate.overview}</span>
                      </span>
                    </button>
                  ))}
                </div>
              ))}
          </div>
        )}
        <NameField stored={proposal.new_filename} save={(text) => store.updateRename(path, { new_filename: text })} />
        <label className={styles.check}>
          <input
            type="checkbox"
            checked={proposal.apply_rename}
            onChange={(event) => update({ apply_rename: event.target.checked })}
          />
          Rename the file on Apply
        </label>
        <label className={styles.check}>
          <input
            type="checkbox"
            checked={proposal.apply_container_title}
            onChange={(event) => update({ apply_container_title: event.target.checked })}
          />
          Set the file's container title to this name
        </label>
        {libraryOn && (
          <>
            <label className={styles.check}>
              <input
                type="checkbox"
                checked={proposal.move_to_library !== false}
                onChange={(event) => update({ move_to_library: event.target.checked })}
              />
              Move into the library folder
            </label>
            {proposal.move_to_library !== false && file?.library_note && (
              <div className={styles.libraryNote}>{file.library_note}</div>
            )}
          </>
        )}
      </div>
    </div>
  );
}
