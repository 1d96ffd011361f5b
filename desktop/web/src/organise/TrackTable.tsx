// The track table's headings, its key hint and one row per track.

import type { SideFileView, TrackView } from "../bridge/records";
import { Badge } from "../controls/Badge";
import { ListRow } from "../controls/ListRow";
import { BreakableName } from "../format/nameBreaks";
import { Tooltip } from "../controls/Tooltip";
import { Spinner } from "../controls/Spinner";
import { rowFocus } from "./rowFocus";
import { sideFileCells, sideFileTip, syncTag, trackCells } from "./trackTableModel";
import styles from "./TrackTable.module.css";

export function TrackTableHead() {
  return (
    <>
      <div className={styles.headings}>
        <span className={styles.trackHeading}>Track</span>
        <span className={styles.cells}>
          <span>Type</span>
          <span>Lang</span>
          <span>Verdict</span>
          <span>Conf.</span>
          <span>Action</span>
        </span>
      </div>
      <div className={styles.keyHint} data-testid="key-hint">
        <kbd className={styles.key}>↑</kbd> <kbd className={styles.key}>↓</kbd> move ·{" "}
        <kbd className={styles.key}>N</kbd> next suggested · <kbd className={styles.key}>K</kbd> keep ·{" "}
        <kbd className={styles.key}>R</kbd> remove
      </div>
    </>
  );
}

export function TrackLabel({ track }: { track: TrackView }) {
  const tag = syncTag(track.sync_offset_ms);
  return (
    <>
      {track.name ? track.name : <em>(no name)</em>}
      {tag && (
        <Tooltip content="Re-timed with Sync subtitles — written when you Apply or encode">
          <span className={styles.syncTag} data-testid="sync-tag">
            {tag}
          </span>
        </Tooltip>
      )}
      {(track.unwritten_edits ?? []).length > 0 && (
        <Tooltip content="What you set on this track isn’t written, because the track is removed">
          <span className={styles.unwrittenTag} data-testid="unwritten-tag">
            not written
          </span>
        </Tooltip>
      )}
    </>
  );
}

export function TrackCellsView({ track }: { track: TrackView }) {
  const cells = trackCells(track);
  const verdict = cells.verdict;
  return (
    <span className={styles.cells} data-testid="track-cells">
      <span data-cell="type">{cells.type}</span>
      <span data-cell="lang" className={styles.confidence}>
        {cells.language}
      </span>
      <span data-cell="verdict">
        {verdict.kind === "scanning" ? (
          <span className={styles.confidence}>
            <Spinner /> scanning…
          </span>
        ) : verdict.kind === "badge" ? (
          <Badge status={verdict.status}>{verdict.text}</Badge>
        ) : (
          <span className={styles.confidence}>{verdict.text}</span>
        )}
      </span>
      <span data-cell="confidence" className={styles.confidence}>
        {cells.confidence}
      </span>
      <span
        data-cell="action"
        className={
          cells.action === "Remove"
            ? styles.actionRemove
            : cells.action === "Keep"
              ? styles.actionKeep
              : styles.confidence
        }
      >
        {cells.action}
      </span>
    </span>
  );
}

export interface TrackRowProps {
  track: TrackView;
  selected: boolean;
  // Whether this row is the list's one Tab stop.
  tabStop?: boolean;
  onSelect: () => void;
}

export function TrackRow({ track, selected, tabStop = false, onSelect }: TrackRowProps) {
  return (
    <ListRow
      level={1}
      className={styles.trackRow}
      selected={selected}
      {...rowFocus(tabStop, selected)}
      pending={track.pending === true}
      onSelect={onSelect}
      data-testid="track-row"
      data-track-selected={selected ? "true" : "false"}
      label={<TrackLabel track={track} />}
      meta={<TrackCellsView track={track} />}
    />
  );
}

// A subtitle file beside the video: not a track of it, but carried along by
// Apply, so it is listed with the tracks. Nothing to decide on it here.
export function SideFileRow({ sideFile, keepOriginal }: { sideFile: SideFileView; keepOriginal: boolean }) {
  const cells = sideFileCells(sideFile, keepOriginal);
  return (
    <ListRow
      level={1}
      className={styles.trackRow}
      data-testid="side-file-row"
      label={
        <>
          <BreakableName text={sideFile.name} />
          <Tooltip content={sideFileTip(keepOriginal)}>
            <span className={styles.sideTag} data-testid="side-file-tag">
              side file
            </span>
          </Tooltip>
          {cells.marks.map((mark) => (
            <span key={mark} className={styles.markTag}>
              {mark}
            </span>
          ))}
        </>
      }
      meta={
        <span className={styles.cells} data-testid="track-cells">
          <span data-cell="type">{cells.type}</span>
          <span data-cell="lang" className={styles.confidence}>
            {cells.language}
          </span>
          <span data-cell="verdict" className={styles.confidence}>
            {cells.verdict}
          </span>
          <span data-cell="confidence" className={styles.confidence}>
            {cells.confidence}
          </span>
          <span data-cell="action" className={styles.actionKeep}>
            {cells.action}
          </span>
        </span>
      }
    />
  );
}
