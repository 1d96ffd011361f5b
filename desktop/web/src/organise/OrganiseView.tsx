import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import type { BridgeLike, SkippedInput } from "../bridge/commands";
import type { SessionFileRecord } from "../bridge/records";
import { Badge } from "../controls/Badge";
import { Button, classNames } from "../controls/Button";
import { useConfirm, useFailureAlert } from "../controls/ConfirmDialog";
import { FilterIcon } from "../controls/icons";
import { ListRow } from "../controls/ListRow";
import { queueLockTexts } from "../controls/QueueLockBadge";
import { Tooltip } from "../controls/Tooltip";
import { BreakableName } from "../format/nameBreaks";
import { fileName } from "../format/text";
import { useSessionStore } from "../session/SessionProvider";
import { keepOriginal, useSettings } from "../settings/SettingsProvider";
import { chooseFiles, chooseFolder } from "../shell/platform";
import { useApplyState } from "./ApplyProvider";
import { appliedAsIs, resultsByPath } from "./applyState";
import { CopyChangesBanner } from "./CopyChangesBanner";
import { useCopyOffer } from "./copyOffer";
import { DropZone } from "./DropZone";
import { ExternalSubtitlesSection } from "./ExternalSubtitlesSection";
import { RenamePane } from "./RenamePane";
import { Spinner } from "../controls/Spinner";
import type { AudioTracksAnswer } from "./trackDetail";
import { TrackDetailPane, type TrackConversion } from "./TrackDetailPane";
import detailStyles from "./TrackDetailPane.module.css";
import { SideFileRow, TrackRow, TrackTableHead } from "./TrackTable";
import { rowFocus, tabStop, type Selection } from "./rowFocus";
import { keyboardRows, type KeyboardRow, type TrackPosition } from "./trackTableModel";
import { useTrackKeyboard } from "./useTrackKeyboard";
import {
  failedApplies,
  failedApplyLine,
  notWrittenLine,
  footerText,
  isExpanded,
  needsReview,
  organiseCounts,
  primaryLabel,
  shownFiles,
  trackCountsText,
  type QueueStatus,
} from "./organiseModel";
import styles from "./OrganiseView.module.css";

export interface OrganiseViewProps {
  bridge: BridgeLike;
  dragOver: boolean;
  expanded?: ReadonlyMap<string, boolean>;
  onToggleExpand?: (path: string) => void;
  needsReviewOnly?: boolean;
  onNeedsReviewOnlyChange?: (on: boolean) => void;
  queueStatus?: (path: string) => QueueStatus;
  onAddToQueue?: () => void;
  onAddToQueueSkipEdits?: () => void;
  getAudioTracks?: (path: string) => Promise<AudioTracksAnswer>;
}

// The one conversion of a picture track to text the view runs at a time,
// and the last one that failed.
type Conversion = { path: string; trackIndex: number } & TrackConversion;
type ConversionError = { path: string; trackIndex: number; text: string };

const noQueue = (): QueueStatus => undefined;
const noEdit = () => Promise.resolve();
const noConversion = {
  conversion: null,
  conversionError: null,
  otherConverting: false,
  readableLanguages: null,
  onConvert: () => undefined,
};

// How many skipped inputs the notice names; the log names them all.
const namedSkips = 5;

// What the last add left out: each path with its reason.
function SkippedNotice({ skipped }: { skipped: readonly SkippedInput[] }) {
  const named = skipped.slice(0, namedSkips);
  const more = skipped.length - named.length;
  return (
    <div className={styles.warning} role="status">
      {skipped.length} item(s) skipped:
      <ul className={styles.skippedList}>
        {named.map((item, index) => (
          <li key={`${index}:${item.path}`}>
            {item.path || "(empty path)"} — {item.reason}
          </li>
        ))}
      </ul>
      {more > 0 && <span>…and {more} more, listed in Settings → Logs.</span>}
    </div>
  );
}

export function OrganiseView(props: OrganiseViewProps) {
  const { bridge, dragOver, queueStatus = noQueue } = props;
  const { files, scanning, skipped, store } = useSessionStore();
  const apply = useApplyState();
  const { settings } = useSettings();
  const failure = useFailureAlert();
  const [ownRows, setOwnRows] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [ownFilter, setOwnFilter] = useState(false);
  const [selection, setSelection] = useState<Selection>(null);
  const [reading, setReading] = useState<ReadonlyMap<string, { running: boolean; error: string }>>(new Map());
  const [conversion, setConversion] = useState<Conversion | null>(null);
  const [conversionError, setConversionError] = useState<ConversionError | null>(null);
  const [readable, setReadable] = useState<readonly string[] | null>(null);
  const listRef = useRef<HTMLElement>(null);

  const rows = props.expanded ?? ownRows;
  const toggle =
    props.onToggleExpand ?? ((path: string) => setOwnRows((r) => new Map(r).set(path, r.get(path) === false)));
  const reviewOnly = props.needsReviewOnly ?? ownFilter;
  const setReviewOnly = props.onNeedsReviewOnlyChange ?? setOwnFilter;

  const busy = scanning || apply.applying;
  const locked = apply.applying;
  const counts = useMemo(() => organiseCounts(files, queueStatus), [files, queueStatus]);
  const results = useMemo(() => resultsByPath(apply.results), [apply.results]);
  const failures = failedApplies(apply.results, files);
  const notWritten = notWrittenLine(apply.results);
  const reviewCount = files.filter(needsReview).length;
  const shown = shownFiles(files, reviewOnly);
  const selectedFile = selection ? files.find((file) => file.path === selection.path) : undefined;
  const selectedTrack = selection?.kind === "track" ? selectedFile?.tracks?.[selection.trackIndex] : undefined;
  const confirm = useConfirm();
  const copyOffer = useCopyOffer({
    store,
    files,
    selectedPath: selectedFile?.path ?? null,
    queueStatus,
    applying: apply.applying,
    confirm,
  });
  const trackSelection: TrackPosition | null =
    selection?.kind === "track"
      ? { path: selection.path, trackIndex: selection.trackIndex, reachedBySettling: selection.reachedBySettling }
      : null;

  useEffect(() => {
    let live = true;
    const read = () =>
      store.readableSubtitleLanguages().then(
        (list) => live && setReadable(Array.isArray(list) ? list : null),
        () => live && setReadable(null),
      );
    void read();
    // Read again when the connection is back after it was lost.
    const stop = store.onReconnect(() => void read());
    return () => {
      live = false;
      stop();
    };
  }, [store]);

  // The selected row comes into view by the shortest way; while the list
  // holds the focus, the focus follows the selection.
  useEffect(() => {
    const list = listRef.current;
    const row = list?.querySelector<HTMLElement>('[data-track-selected="true"]');
    row?.scrollIntoView?.({ block: "nearest" });
    const selected = list?.querySelector<HTMLElement>('[data-row-selected="true"]');
    if (selected && list?.contains(document.activeElement) && document.activeElement !== selected)
      selected.focus({ preventScroll: true });
  }, [selection]);

  const setRemove = (row: KeyboardRow, remove: boolean) => {
    if (queueStatus(row.path)) return;
    store.updateTrackField(row.path, row.track.track_index, "action", remove).catch(failure);
  };

  const trackRows = keyboardRows(shown, rows);
  const stop = tabStop(selection, shown, rows, trackRows);

  useTrackKeyboard({
    enabled: !locked,
    rows: trackRows,
    selected: trackSelection,
    select: (position) => setSelection({ kind: "track", ...position }),
    setRemove,
  });

  const convert = (path: string, position: number, trackIndex: number) => {
    setConversionError(null);
    setConversion({ path, trackIndex, done: 0, total: 0 });
    store
      .convertSubtitleToText(path, trackIndex, (done, total) =>
        setConversion((now) =>
          now && now.path === path && now.trackIndex === trackIndex ? { ...now, done, total } : now,
        ),
      )
      .then(
        (reply) => {
          const found = reply.tracks.findIndex((entry) => entry.track_index === reply.track_index);
          setSelection((now) =>
            now?.kind === "track" && now.path === path && now.trackIndex === position && found >= 0
              ? { kind: "track", path, trackIndex: found }
              : now,
          );
        },
        (error: unknown) => setConversionError({ path, trackIndex, text: errorText(error) }),
      )
      .finally(() => setConversion(null));
  };

  const scan = useCallback((paths: string[]) => void store.scan(paths).catch(failure), [store, failure]);
  const choose = useCallback(
    (pick: (bridge: BridgeLike) => Promise<string[] | null>) => {
      pick(bridge).then((paths) => paths && scan(paths), failure);
    },
    [bridge, scan, failure],
  );

  const readUnscanned = (path: string) => {
    setReading((r) => new Map(r).set(path, { running: true, error: "" }));
    store.scanFileTracks(path).then(
      () => setReading((r) => new Map(r).set(path, { running: false, error: "" })),
      (error: unknown) => setReading((r) => new Map(r).set(path, { running: false, error: errorText(error) })),
    );
  };

  // Every file Apply would take was applied and has not changed since.
  const nothingToApply =
    counts.addable.length > 0 && counts.addable.every((file) => appliedAsIs(file, results, apply.sources));
  const applyNow = () => {
    apply.apply(counts.addable, keepOriginal(settings)).catch(failure);
  };

  const fileMeta = (file: SessionFileRecord) => {
    if (file.error) return <span className={styles.fileError}>Error: {file.error}</span>;
    if (file.analyzing)
      return (
        <span className={styles.confidence}>
          <Spinner /> Scanning tracks…
        </span>
      );
    const status = queueStatus(file.path);
    if (status) return <Badge>{queueLockTexts[status].label}</Badge>;
    const result = results.get(file.path);
    if (result) {
      if (!result.ok) return <Badge status="remove">Apply failed</Badge>;
      return <Badge status="keep">{result.unchanged ? "Applied already" : "Applied"}</Badge>;
    }
    const { text, unread } = trackCountsText(file);
    const request = reading.get(file.path);
    return (
      <span className={styles.confidence}>
        {text}
        {unread > 0 && (
          <>
            {" · "}
            <button
              type="button"
              className={styles.link}
              tabIndex={stop?.path === file.path ? 0 : -1}
              disabled={request?.running}
              onClick={(event) => {
                event.stopPropagation();
                readUnscanned(file.path);
              }}
            >
              {request?.running ? "reading…" : `read ${unread} unscanned`}
            </button>
          </>
        )}
        {request?.error ? <span className={styles.fileErrorInline}> · {request.error}</span> : null}
      </span>
    );
  };

  const fileRows = (file: SessionFileRecord) => {
    const open = isExpanded(rows, file.path);
    const name = fileName(file.path);
    // Only the file holding the list's tab stop offers its own buttons to Tab.
    const ownTab = stop?.path === file.path ? 0 : -1;
    const renameSelected = selection?.kind === "rename" && selection.path === file.path;
    return (
      <div key={file.path} className={styles.fileGroup} data-path={file.path} data-testid="file-group">
        <ListRow
          label={
            <span className={styles.name}>
              <BreakableName text={name} />
            </span>
          }
          meta={fileMeta(file)}
          expandable
          expanded={open}
          onToggleExpand={() => toggle(file.path)}
          toggleTabIndex={ownTab}
          action={
            file.analyzing ? undefined : (
              <Tooltip content="Remove this file">
                <button
                  type="button"
                  className={styles.remove}
                  tabIndex={ownTab}
                  aria-label={`Remove ${name}`}
                  onClick={() => void store.removeFile(file.path).catch(failure)}
                >
                  ×
                </button>
              </Tooltip>
            )
          }
        />
        {open && !file.error && (
          <>
            <ListRow
              level={1}
              label="Rename suggestion"
              selected={renameSelected}
              {...rowFocus(stop?.kind === "rename" && stop.path === file.path, renameSelected)}
              meta={
                file.rename ? (
                  <span className={classNames(styles.confidence, styles.name)} data-testid="proposed-name">
                    <BreakableName text={file.rename.new_filename} />
                  </span>
                ) : (
                  <span className={styles.confidence}>
                    <Spinner /> looking up a title match…
                  </span>
                )
              }
              onSelect={file.rename ? () => setSelection({ kind: "rename", path: file.path }) : undefined}
            />
            {(file.tracks ?? []).map((track, position) => (
              <TrackRow
                key={`${track.track_index}:${position}`}
                track={track}
                selected={
                  selection?.kind === "track" && selection.path === file.path && selection.trackIndex === position
                }
                tabStop={stop?.kind === "track" && stop.path === file.path && stop.trackIndex === position}
                onSelect={() => setSelection({ kind: "track", path: file.path, trackIndex: position })}
              />
            ))}
            {(file.side_files ?? []).map((sideFile) => (
              <SideFileRow key={sideFile.path} sideFile={sideFile} keepOriginal={keepOriginal(settings)} />
            ))}
            {!file.analyzing && !queueStatus(file.path) && (
              <ExternalSubtitlesSection
                tabIndex={ownTab}
                bridge={bridge}
                attach={(subtitle) => store.addExternalSubtitleFile(file.path, subtitle)}
              />
            )}
          </>
        )}
      </div>
    );
  };

  const detail = () => {
    if (selection?.kind === "track" && selectedTrack?.scanning) {
      return (
        <aside className={detailStyles.scanningNote} aria-label="Track details">
          <Spinner />
          <span>
            This track is still being classified — its verdict, confidence, and evidence will appear here once scanning
            finishes.
          </span>
        </aside>
      );
    }
    if (selection?.kind === "rename" && selectedFile?.rename) {
      const status = queueStatus(selectedFile.path);
      return (
        <aside className={detailStyles.pane} aria-label="Rename">
          <RenamePane
            key={selectedFile.path}
            bridge={bridge}
            path={selectedFile.path}
            lockedReason={status ? queueLockTexts[status].explanation : undefined}
          />
        </aside>
      );
    }
    if (selection?.kind !== "track" || !selectedFile || !selectedTrack)
      return <TrackDetailPane bridge={bridge} edit={noEdit} {...noConversion} />;
    const { path } = selectedFile;
    const trackIndex = selectedTrack.track_index;
    const status = queueStatus(path);
    const position = selection.trackIndex;
    return (
      <TrackDetailPane
        key={JSON.stringify([path, position])}
        bridge={bridge}
        path={path}
        track={selectedTrack}
        edit={(field, value) => store.updateTrackField(path, trackIndex, field, value)}
        scanTrack={() => store.scanSubtitleTrack(path, trackIndex)}
        lockedReason={status ? queueLockTexts[status].explanation : undefined}
        getAudioTracks={props.getAudioTracks}
        conversion={conversion && conversion.path === path && conversion.trackIndex === trackIndex ? conversion : null}
        conversionError={
          conversionError && conversionError.path === path && conversionError.trackIndex === trackIndex
            ? conversionError.text
            : null
        }
        otherConverting={conversion !== null && (conversion.path !== path || conversion.trackIndex !== trackIndex)}
        readableLanguages={readable}
        onConvert={() => convert(path, position, trackIndex)}
        banner={<CopyChangesBanner {...copyOffer} />}
        loadCues={() => store.getSubtitleCuesForEdit(path, trackIndex)}
        saveCues={(cues) => store.saveEditedSubtitle(path, trackIndex, cues)}
        saveOffset={(offsetMs) => store.setSubtitleOffset(path, trackIndex, offsetMs)}
      />
    );
  };

  return (
    <div className={styles.organise}>
      <div className={styles.scroll}>
        <div className={styles.intro}>
          <DropZone
            compact={files.length > 0}
            disabled={busy}
            dragOver={dragOver}
            scanning={scanning}
            skipped={skipped}
            onScan={scan}
            onAddFiles={() => choose(chooseFiles)}
            onAddFolder={() => choose(chooseFolder)}
          />
          {skipped.length > 0 && <SkippedNotice skipped={skipped} />}
          {failures.length > 0 && (
            <div className={styles.warning} role="alert">
              {failedApplyLine(failures)}
            </div>
          )}
          {notWritten && (
            <div className={styles.warning} role="status" data-testid="not-written">
              {notWritten}
            </div>
          )}
          {scanning && (
            <Progress
              label={
                counts.classifying > 0
                  ? `Scanning… ${counts.classifying} file(s) still classifying tracks`
                  : "Scanning…"
              }
            />
          )}
          {apply.applying && (
            <Progress label={`Applying changes to ${apply.results.length} of ${apply.total} files…`} />
          )}
        </div>
        {files.length > 0 && (
          <div className={classNames(styles.split, locked && styles.locked)} inert={locked}>
            <section className={styles.listPane} aria-label="Files" ref={listRef}>
              {files.length > 1 && (
                <div className={styles.toolbar}>
                  <Tooltip content="Hides the files with nothing left to decide. It only changes what the list shows.">
                    <Button
                      className={classNames(reviewOnly && styles.filterOn)}
                      aria-pressed={reviewOnly}
                      onClick={() => setReviewOnly(!reviewOnly)}
                    >
                      <FilterIcon size={14} /> Show only files that need a review ({reviewCount})
                    </Button>
                  </Tooltip>
                </div>
              )}
              <TrackTableHead />
              {shown.length === 0 ? <div className={styles.nothing}>Nothing needs a review.</div> : shown.map(fileRows)}
            </section>
            {detail()}
          </div>
        )}
      </div>
      {files.length > 0 && (
        // The bar keeps its room while nothing is selected, so that the list
        // does not move when a click on a row makes it appear.
        <div
          className={classNames(styles.destinationBar, !(selectedFile && !selectedFile.error) && styles.unused)}
          aria-hidden={selectedFile && !selectedFile.error ? undefined : true}
          data-testid="destination-bar"
        >
          <span className={styles.destinationLabel}>Destination file</span>
          <span className={styles.destinationPath}>
            {selectedFile && !selectedFile.error ? <BreakableName text={selectedFile.destination_path ?? ""} /> : null}
          </span>
        </div>
      )}
      {files.length > 0 && (
        <footer className={styles.footer}>
          <span className={styles.status} title={footerText(files.length, counts)}>
            {footerText(files.length, counts)}
          </span>
          <div className={styles.footerButtons}>
            <Tooltip content="Applies track edits and renames now, without going through the Queue stage — does not encode/compress anything. Files already in the queue are skipped.">
              <Button disabled={busy || counts.addable.length === 0 || nothingToApply} onClick={applyNow}>
                {nothingToApply ? "Nothing to apply" : "Apply without encoding"}
              </Button>
            </Tooltip>
            {props.onAddToQueueSkipEdits && (
              <Tooltip content="Queues/encodes using the original tracks and filename — ignores every track decision and rename from Organise, not just the rename">
                <Button disabled={busy || counts.addable.length === 0} onClick={props.onAddToQueueSkipEdits}>
                  Encode without organising
                </Button>
              </Tooltip>
            )}
            {props.onAddToQueue && (
              <Button variant="primary" disabled={busy || counts.addable.length === 0} onClick={props.onAddToQueue}>
                {primaryLabel(counts)}
              </Button>
            )}
          </div>
        </footer>
      )}
    </div>
  );
}

function Progress({ label }: { label: string }) {
  return (
    <div className={styles.progress}>
      <span className={styles.progressLabel}>{label}</span>
      <div className={styles.bar} role="progressbar" aria-label={label}>
        <div className={styles.barFill} />
      </div>
    </div>
  );
}
