import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { call, type BridgeLike } from "../bridge/commands";
import type { SessionFileRecord } from "../bridge/records";
import { Button, classNames } from "../controls/Button";
import { useConfirm } from "../controls/ConfirmDialog";
import { DragHandleIcon, PauseIcon, PlayIcon, StopIcon } from "../controls/icons";
import { Tooltip } from "../controls/Tooltip";
import { fileName } from "../format/text";
import { awaitsDecision } from "../session/sessionStore";
import { keepOriginal, useSettings } from "../settings/SettingsProvider";
import {
  displayName,
  elapsedText,
  etaText,
  finishedTitle,
  queueLayout,
  sizeText,
  stateLabel,
  type ListedRow,
} from "./queueModel";
import { movedOrder, steppedOrder, type QueueView as QueueStoreView } from "./queueStore";
import styles from "./QueueView.module.css";

export interface QueueViewProps {
  bridge: BridgeLike;
  files: readonly SessionFileRecord[];
  queue: QueueStoreView;
  onBackToOrganise: () => void;
  onViewHistory: () => void;
  onOpenQueueSettings: () => void;
}

export function QueueView(props: QueueViewProps) {
  const { bridge, files, queue, onBackToOrganise, onViewHistory, onOpenQueueSettings } = props;
  const { store, rows, order, running, paused } = queue;
  const { settings } = useSettings();
  const confirm = useConfirm();
  const [sizes, setSizes] = useState<ReadonlyMap<string, number | null>>(new Map());
  const [dragged, setDragged] = useState<string | null>(null);
  const asked = useRef(new Set<string>());
  const layout = useMemo(() => queueLayout({ rows, order, running }), [rows, order, running]);
  const byPath = useMemo(() => new Map(files.map((file) => [file.path, file])), [files]);
  const runningRow = layout.running;

  // Sizes of written files, asked once each while the view is shown.
  const doneKey = layout.shown
    .filter(({ row }) => row.state === "done" && row.finalPath)
    .map(({ row }) => `${row.path}\u0000${row.finalPath}`)
    .join("\n");
  useEffect(() => {
    for (const line of doneKey ? doneKey.split("\n") : []) {
      const [path, finalPath] = line.split("\u0000") as [string, string];
      if (asked.current.has(path)) continue;
      asked.current.add(path);
      // An answer that comes after the list changed is still kept: the path is
      // not asked again (after the view closed, React drops it).
      call(bridge, "get_file_size", { path: finalPath }).then(
        (bytes) => setSizes((known) => new Map(known).set(path, typeof bytes === "number" ? bytes : null)),
        () => asked.current.delete(path),
      );
    }
    // Asked again only when the set of written files changes.
  }, [bridge, doneKey]);

  const stop = async () => {
    if (!runningRow) return;
    const path = runningRow.path;
    const confirmed = await confirm("Are you sure you want to stop this encode? Progress on this file will be lost.", {
      title: "Stop this encode?",
      kind: "warning",
      okLabel: "Stop encode",
      cancelLabel: "Continue encoding",
    });
    if (confirmed) store.cancelFile(path);
  };

  const startDrag = (event: PointerEvent<HTMLElement>, path: string) => {
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setDragged(path);
  };
  const moveDrag = (event: PointerEvent<HTMLElement>) => {
    if (dragged === null) return;
    const under = document.elementFromPoint(event.clientX, event.clientY);
    const target = under?.closest<HTMLElement>("[data-queue-path]")?.dataset.queuePath;
    if (target === undefined || target === dragged) return;
    const next = movedOrder(store.getState().order, dragged, target);
    if (next !== store.getState().order) store.previewReorder(next);
  };
  const endDrag = (event: PointerEvent<HTMLElement>) => {
    if (dragged === null) return;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    setDragged(null);
    store.commitReorder();
  };
  const keyMove = (event: KeyboardEvent<HTMLElement>, path: string) => {
    const step = event.key === "ArrowUp" ? -1 : event.key === "ArrowDown" ? 1 : 0;
    if (step === 0) return;
    event.preventDefault();
    const current = store.getState();
    const next = steppedOrder(current.order, current.rows, path, step);
    if (next === current.order) return;
    store.previewReorder(next);
    store.commitReorder();
  };

  const finishAction = settings?.queue_finish_action;
  const usable = files.filter((file) => !file.error).length;
  const decisions = files.reduce((sum, file) => sum + (file.tracks ?? []).filter(awaitsDecision).length, 0);
  const showPauseNote =
    runningRow !== null && queue.pauseRefusedFor === runningRow.path && runningRow.fps === null && !paused;
  const canReorder = !layout.singleRow;

  const controlBar = (
    <div className={styles.controlBar}>
      {showPauseNote && (
        <span className={styles.pauseNote}>
          Only the encoding itself can be paused, and this file isn't encoding right now.
        </span>
      )}
      <Tooltip content="What's been written before, in Settings > Logs">
        <Button onClick={onViewHistory}>View encode history</Button>
      </Tooltip>
      {paused ? (
        <Tooltip content="Carry on encoding from where it paused">
          <Button disabled={!runningRow} onClick={() => void store.unpause()}>
            <PlayIcon size={14} /> Resume
          </Button>
        </Tooltip>
      ) : (
        <Tooltip content="Pause the file encoding now. Nothing else in the queue starts while it's paused">
          <Button disabled={!runningRow} onClick={() => void store.pause()}>
            <PauseIcon size={14} /> Pause
          </Button>
        </Tooltip>
      )}
      <Tooltip content="Stop the file encoding now. The queue moves on to the next file">
        <Button disabled={!runningRow} onClick={() => void stop()}>
          <StopIcon size={14} /> Stop
        </Button>
      </Tooltip>
    </div>
  );

  const rowLine = ({ row, position }: ListedRow) => {
    const file = byPath.get(row.path);
    const name = displayName(row, file);
    const present = fileName(row.path);
    const percent = Math.round(row.percent);
    const handle = row.state === "queued" && canReorder;
    return (
      <div
        key={row.path}
        className={classNames(styles.row, layout.singleRow && styles.single, dragged === row.path && styles.dragging)}
        data-queue-path={row.path}
        data-testid="queue-row"
        data-state={row.state}
        role="row"
      >
        {!layout.singleRow && (
          <div className={classNames(styles.handle, handle && styles.handleActive)} role="cell">
            {handle && (
              <Tooltip content="Drag to reorder">
                <span
                  role="button"
                  tabIndex={0}
                  aria-label={`Move ${name} (arrow keys)`}
                  className={styles.grip}
                  onPointerDown={(event) => startDrag(event, row.path)}
                  onPointerMove={moveDrag}
                  onPointerUp={endDrag}
                  onPointerCancel={endDrag}
                  onKeyDown={(event) => keyMove(event, row.path)}
                >
                  <DragHandleIcon size={14} />
                </span>
              </Tooltip>
            )}
          </div>
        )}
        {!layout.singleRow && (
          <div className={styles.mono} role="cell">
            {position ?? "—"}
          </div>
        )}
        <div className={styles.fileCell} role="cell">
          <span className={styles.fileName}>{name}</span>
          {name !== present && <span className={styles.was}>was: {present}</span>}
          <span className={classNames(styles.stateLabel, styles[row.state])} data-testid="queue-state">
            {stateLabel(row, paused && row === runningRow)}
          </span>
        </div>
        <div className={styles.progressCell} role="cell">
          <div
            className={styles.track}
            role="progressbar"
            aria-valuenow={percent}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-label={`Progress of ${name}`}
          >
            <div
              className={classNames(styles.fill, row.state === "done" && styles.fillDone)}
              style={{ width: `${percent}%` }}
            />
          </div>
          <span className={styles.percent}>{percent}%</span>
        </div>
        <div className={styles.mono} role="cell">
          {row.fps === null ? "—" : `${Math.round(row.fps)} fps`}
        </div>
        <div className={styles.mono} role="cell">
          {row.state === "running" || row.state === "done" ? elapsedText(row.elapsedSeconds) : "—"}
        </div>
        <div className={styles.mono} role="cell">
          {row.state === "running" ? etaText(row.etaSeconds) : "—"}
        </div>
        <div className={styles.mono} role="cell">
          {row.state === "done" ? sizeText(sizes.get(row.path)) : "—"}
        </div>
        <div className={styles.actions} role="cell">
          <Tooltip
            content={
              row.state === "done"
                ? "Clear this row from the queue. The encoded file is kept"
                : "Remove this file from the queue"
            }
          >
            <button type="button" className={styles.rowButton} onClick={() => void store.removeRow(row.path)}>
              {row.state === "done" ? "Clear" : "Remove"}
            </button>
          </Tooltip>
        </div>
      </div>
    );
  };

  return (
    <div className={styles.view}>
      <div className={styles.main}>
        <div className={styles.intro}>
          {layout.allFinished && (
            <div className={styles.doneBanner} role="status">
              <div>
                <span className={styles.doneTitle}>{finishedTitle(layout)}</span>
                <span className={styles.doneLine}>Originals left in place — nothing is trashed automatically.</span>
              </div>
            </div>
          )}
          {queue.notice && (
            <div className={styles.notice} role="status">
              {queue.notice}
            </div>
          )}
          {controlBar}
        </div>
        {order.length === 0 ? (
          <div className={styles.empty}>
            <span className={styles.emptyTitle}>Nothing queued yet</span>
            <span>Add {usable} file(s) to the queue from Organise to start writing.</span>
          </div>
        ) : (
          <div
            className={classNames(styles.table, dragged !== null && styles.noSelect)}
            role="table"
            aria-label="Queue"
          >
            <div className={classNames(styles.row, styles.head, layout.singleRow && styles.single)} role="row">
              {!layout.singleRow && <span role="columnheader" />}
              {!layout.singleRow && (
                <Tooltip content="The order these will encode in">
                  <span role="columnheader">#</span>
                </Tooltip>
              )}
              <span role="columnheader">File</span>
              <span role="columnheader">Progress</span>
              <span role="columnheader">fps</span>
              <span role="columnheader">Elapsed</span>
              <span role="columnheader">ETA</span>
              <span role="columnheader">Size</span>
              <span role="columnheader" />
            </div>
            {layout.shown.map(rowLine)}
          </div>
        )}
      </div>
      <footer className={styles.footer}>
        <div className={styles.status}>
          <span className={styles.statusLine}>
            {order.length > 0
              ? `${layout.written} of ${order.length} written`
              : `${decisions} tracks waiting on a decision`}
          </span>
          {(finishAction === "sleep" || finishAction === "shutdown") && (
            <span className={styles.finishLine}>
              When the queue is done: {finishAction === "sleep" ? "sleep" : "shut down"}
              {settings?.power_actions_available === false && " isn\u2019t available on this system"} ·{" "}
              <button type="button" className={styles.link} onClick={onOpenQueueSettings}>
                Change
              </button>
            </span>
          )}
        </div>
        <div className={styles.footerButtons}>
          <Button onClick={onBackToOrganise}>Back to Organise</Button>
          {order.length > 0 && (
            <Tooltip content="Removes every row from the queue — asks first if one is currently encoding">
              <Button onClick={() => void store.clearAll()}>Clear queue</Button>
            </Tooltip>
          )}
          {order.length > 0 && (
            // One button whatever the run's state, as wide as its widest
            // label: a click that starts the run finds the same button there
            // afterwards, greyed, and nothing else slides under the pointer.
            <Button
              variant="primary"
              disabled={running}
              onClick={() => (layout.allFinished ? store.reset() : void store.run(keepOriginal(settings)))}
            >
              <StableLabel
                shown={
                  running
                    ? "Queue running…"
                    : layout.allFinished
                      ? "Start over"
                      : layout.hasHistory
                        ? "Resume queue"
                        : "Start Queue"
                }
              />
            </Button>
          )}
        </div>
      </footer>
    </div>
  );
}

const runLabels = ["Start Queue", "Resume queue", "Queue running…", "Start over"] as const;

// The run button's label over hidden copies of the others, so that its
// width never changes with its label.
function StableLabel({ shown }: { shown: (typeof runLabels)[number] }) {
  return (
    <span className={styles.stableLabel}>
      {runLabels.map((label) =>
        label === shown ? (
          <span key={label}>{label}</span>
        ) : (
          <span key={label} className={styles.ghostLabel} aria-hidden="true">
            {label}
          </span>
        ),
      )}
    </span>
  );
}
