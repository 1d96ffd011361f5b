import { useCallback, useEffect, useRef, useState } from "react";
import { call, type BridgeLike } from "../bridge/commands";
import { Button, classNames } from "../controls/Button";
import { useConfirm } from "../controls/ConfirmDialog";
import { SegmentedControl } from "../controls/SegmentedControl";
import { revealInFileManager } from "../shell/platform";
import { durationText, fileNameOf, historyStatus, logLineLevel, modeText, settingsLine } from "./logsModel";
import parts from "./SettingsParts.module.css";
import styles from "./LogsPanel.module.css";
import type { HistoryEntry } from "../bridge/records";

// Keeps a view's answers only while it is shown.
function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

const logViews = [
  { value: "history", label: "Encode history" },
  { value: "diagnostics", label: "Diagnostics" },
];

// The Logs tab: the encode history or the diagnostics log, each loaded
// afresh whenever it is shown.
export function LogsPanel({ bridge }: { bridge: BridgeLike }) {
  const [view, setView] = useState("history");
  return (
    <div className={parts.group}>
      <SegmentedControl aria-label="Log" options={logViews} value={view} onChange={setView} />
      {view === "history" ? <HistoryList bridge={bridge} /> : <DiagnosticsLogSection bridge={bridge} />}
    </div>
  );
}

function HistoryEntryRow({ entry, open, onToggle }: { entry: HistoryEntry; open: boolean; onToggle: () => void }) {
  const { status, label } = historyStatus(entry);
  const when = new Date(entry.timestamp_ms).toLocaleString();
  return (
    <div className={styles.entry} data-testid="history-entry">
      <div className={styles.entryBody}>
        <div className={styles.entryHeader}>
          <span className={styles.fileName}>{fileNameOf(entry.path)}</span>
          <span className={classNames(styles.status, styles[status])}>{label}</span>
        </div>
        <div
          className={styles.meta}
        >{`${when} · ${modeText(entry.mode)} · ${durationText(entry.duration_seconds)}`}</div>
        {entry.encode_settings && <div className={styles.meta}>{settingsLine(entry.encode_settings)}</div>}
        {entry.error && <div className={styles.entryError}>{entry.error}</div>}
      </div>
      {entry.encode_settings && (
        <div className={styles.actions}>
          <Button variant="tiny" onClick={onToggle} aria-expanded={open}>
            {open ? "Hide full settings" : "View full settings"}
          </Button>
        </div>
      )}
      {entry.encode_settings && open && (
        <pre className={styles.json}>{JSON.stringify(entry.encode_settings, null, 2)}</pre>
      )}
    </div>
  );
}

export function HistoryList({ bridge }: { bridge: BridgeLike }) {
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const confirm = useConfirm();
  const mounted = useMounted();

  const load = useCallback(async () => {
    try {
      const answer = await call(bridge, "list_history", {});
      if (mounted.current) setEntries(answer);
    } catch {
      // An unreadable history leaves "Loading…" shown.
    }
  }, [bridge, mounted]);

  useEffect(() => {
    void load();
  }, [load]);

  const clear = async () => {
    const confirmed = await confirm(
      "Clear the entire encode history? This only forgets the record — no media files are touched.",
      {
        title: "Clear encode history?",
      },
    );
    if (!confirmed) return;
    setBusy(true);
    try {
      await call(bridge, "clear_history", {});
      await load();
    } catch {
      // A refused clear leaves the list as it was.
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const toggle = (id: string) =>
    setOpen((held) => {
      const next = new Set(held);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <div className={parts.group}>
      <div className={parts.groupLabel}>Encode history</div>
      {entries && entries.length > 0 && (
        <div className={styles.historyToolbar}>
          <Button variant="danger" disabled={busy} onClick={() => void clear()}>
            Clear history
          </Button>
        </div>
      )}
      <div className={styles.historyList}>
        {entries === null ? (
          <div className={styles.placeholder}>Loading…</div>
        ) : entries.length === 0 ? (
          <div className={styles.placeholder}>
            Nothing written yet — finished Queue jobs and Applies will show up here.
          </div>
        ) : (
          entries.map((entry) => (
            <HistoryEntryRow key={entry.id} entry={entry} open={open.has(entry.id)} onToggle={() => toggle(entry.id)} />
          ))
        )}
      </div>
    </div>
  );
}

export const diagnosticsHint =
  "A running log of things worth knowing about if something goes wrong — scan/apply/encode failures, missing external tools, and so on. Not a complete trace of everything the app does.";

export function DiagnosticsLogSection({ bridge }: { bridge: BridgeLike }) {
  const [lines, setLines] = useState<string[] | null>(null);
  const [busy, setBusy] = useState(false);
  const confirm = useConfirm();
  const mounted = useMounted();

  const load = useCallback(async () => {
    try {
      const answer = await call(bridge, "get_diagnostics_log", { maxLines: 1000 });
      if (mounted.current) setLines(answer);
    } catch {
      // An unreadable log leaves what was shown.
    }
  }, [bridge, mounted]);

  useEffect(() => {
    void load();
  }, [load]);

  const openFolder = async () => {
    try {
      const folder = await call(bridge, "get_data_dir", {});
      if (folder) await revealInFileManager(bridge, folder);
    } catch {
      // Nothing to open.
    }
  };

  const clear = async () => {
    const confirmed = await confirm("Clear the diagnostics log?", { title: "Clear diagnostics log?" });
    if (!confirmed) return;
    setBusy(true);
    try {
      await call(bridge, "clear_diagnostics_log", {});
      await load();
    } catch {
      // A refused clear leaves the log as it was.
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <div className={parts.group}>
      <div className={parts.groupLabel}>Diagnostics</div>
      <div className={parts.hint}>{diagnosticsHint}</div>
      <div className={styles.toolbar}>
        <Button variant="tiny" disabled={busy} onClick={() => void load()}>
          Refresh
        </Button>
        <Button variant="tiny" onClick={() => void openFolder()}>
          Open log folder…
        </Button>
        <Button variant="danger" disabled={busy || lines === null || lines.length === 0} onClick={() => void clear()}>
          Clear log
        </Button>
      </div>
      <div className={styles.logBox} data-testid="diagnostics-log">
        {lines === null ? (
          <div className={styles.placeholder}>Loading…</div>
        ) : lines.length === 0 ? (
          <div className={styles.placeholder}>Nothing logged yet.</div>
        ) : (
          lines
            .map((line, index) => ({ line, index }))
            .reverse()
            .map(({ line, index }) => {
              const level = logLineLevel(line);
              return (
                <div
                  key={index}
                  className={classNames(styles.logLine, level !== "plain" && styles[level])}
                  data-level={level}
                >
                  {line}
                </div>
              );
            })
        )}
      </div>
    </div>
  );
}
