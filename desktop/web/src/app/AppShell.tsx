import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { pageBridge } from "../bridge/bridge";
import { follow, type BridgeLike } from "../bridge/commands";
import { useAlert, useConfirm, useFailureAlert } from "../controls/ConfirmDialog";
import { ApplyProvider, useApplyState } from "../organise/ApplyProvider";
import { OrganiseView } from "../organise/OrganiseView";
import { SessionProvider, useSessionStore } from "../session/SessionProvider";
import { chooseFiles, chooseFolder } from "../shell/platform";
import { SettingsDialog, type SettingsTab } from "../settings/SettingsDialog";
import { useCompressState, useCompressStore } from "../compress/compressStore";
import { CompressView } from "../compress/CompressView";
import { UpdateBanner } from "../updater/UpdateBanner";
import { useUpdater } from "../updater/useUpdater";
import { useHealthCheck } from "../tools/healthCheck";
import { ToolsView } from "../tools/ToolsView";
import { FinishCountdownDialog } from "../queue/FinishCountdownDialog";
import { QueueView } from "../queue/QueueView";
import { useQueueStore, type EnqueueAnswer, type QueueRowState } from "../queue/queueStore";
import type { QueueStatus } from "../organise/organiseModel";
import type { SessionFileRecord, SettingsView } from "../bridge/records";
import { fileName } from "../format/text";
import { keepOriginal, useSettings } from "../settings/SettingsProvider";
import { useCoreVersion } from "./coreVersion";
import { AppHeader, type Stage, type StageTab } from "./AppHeader";
import { StartupNotices } from "./StartupNotices";
import styles from "./AppShell.module.css";

// The Clear question's text for n files cleared and k kept.
export function clearMessage(removable: number, kept: number): string {
  let text = `Clear ${removable} file${removable === 1 ? "" : "s"} from this session? Any track decisions and rename edits you've made are discarded — no media files are touched.`;
  if (kept > 0) text += ` ${kept} file${kept === 1 ? " that is" : "s that are"} queued or encoding will be kept.`;
  return text;
}

// The label a view shows for a file in the queue: none once it has left
// the waiting and running rows.
export function queueStatusOf(state: QueueRowState | undefined): QueueStatus {
  if (state === "running") return "encoding";
  if (state === "queued") return "queued";
  return undefined;
}

// The alert for files the queue refused, or null when none was.
export function refusalAlert(refused: EnqueueAnswer["refused"]): { title: string; message: string } | null {
  if (refused.length === 0) return null;
  return {
    title:
      refused.length === 1 ? "A file wasn't added to the queue" : `${refused.length} files weren't added to the queue`,
    message: refused.map((entry) => `${fileName(entry.path)}: ${entry.error ?? ""}`).join("; "),
  };
}

// Flips one file row: the first toggle of a row never touched folds it.
export function toggledRows(rows: ReadonlyMap<string, boolean>, path: string): Map<string, boolean> {
  const next = new Map(rows);
  next.set(path, rows.get(path) === false);
  return next;
}

// The label the native side stores as a proposal's provider, per setting.
const providerLabels: Record<string, string> = { omdb: "OMDb", tmdb: "TMDB" };

// The files to rematch after a change of metadata provider: each file whose
// proposal came from another provider than the active one and that the
// queue doesn't lock, once per file and provider for the life of the page.
// Marks them in `rematched` (keys of path, NUL and provider label).
export function rematchTargets(
  files: readonly SessionFileRecord[],
  settings: SettingsView | null,
  queueState: (path: string) => QueueRowState | undefined,
  rematched: Set<string>,
): string[] {
  if (!settings || settings.offline_mode) return [];
  const label = providerLabels[settings.active_metadata_provider];
  if (!label) return [];
  const targets: string[] = [];
  for (const file of files) {
    const provider = file.rename?.provider;
    if (!provider || provider === label) continue;
    const state = queueState(file.path);
    if (state === "queued" || state === "running") continue;
    const key = `${file.path}\0${label}`;
    if (rematched.has(key)) continue;
    rematched.add(key);
    targets.push(file.path);
  }
  return targets;
}

function Shell({ bridge, given }: { bridge: BridgeLike; given?: BridgeLike }) {
  const session = useSessionStore();
  const apply = useApplyState();
  const confirm = useConfirm();
  const alert = useAlert();
  const failure = useFailureAlert();
  const [stage, setStage] = useState<Stage>("compress");
  // The stage a fresh batch opens on; open in Organise sets it for one batch.
  const firstStage = useRef<Stage>("compress");
  const [dragOver, setDragOver] = useState(false);
  const [foldedRows, setFoldedRows] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [reviewOnly, setReviewOnly] = useState(false);
  const [toolsOpen, setToolsOpen] = useState(false);
  const health = useHealthCheck(bridge);
  const { store, files } = session;
  const nonEmpty = files.length > 0;
  // A batch is under way while it has files or a scan is adding them: a
  // written file's record leaves and comes back under its new name through
  // a scan, and that moment without files is not a fresh batch.
  const batchUnderWay = nonEmpty || session.scanning;
  const wasUnderWay = useRef(false);
  const core = useCoreVersion(given);
  const updater = useUpdater(bridge);
  const compress = useCompressStore(bridge);
  const queue = useQueueStore(bridge);
  const { settings } = useSettings();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsTab, setSettingsTab] = useState<SettingsTab | null>(null);
  const openSettings = useCallback((tab: SettingsTab | null) => {
    setSettingsTab(tab);
    setSettingsOpen(true);
  }, []);

  useEffect(() => {
    queue.store.setPrompts(
      (message, options) => confirm(message, { ...options, kind: "warning" }),
      (text) => void alert(text, { title: "QuillBarrow could not close" }),
    );
  }, [queue.store, confirm, alert]);

  const queueRows = queue.rows;
  const queueStatus = useCallback((path: string) => queueStatusOf(queueRows[path]?.state), [queueRows]);

  // A file matched with another provider is matched again with the active one.
  const rematched = useRef(new Set<string>());
  useEffect(() => {
    for (const path of rematchTargets(files, settings, (path) => queueRows[path]?.state, rematched.current)) {
      void store.rematchRename(path);
    }
  }, [files, settings, queueRows, store]);

  // Hands the usable files to the queue; a single file, or every file sent
  // without its edits, starts writing at once.
  const enqueue = useCallback(
    async (skipEdits: boolean, startSingle: boolean) => {
      const candidates = files
        .filter((file) => !file.error && !file.analyzing && queueStatus(file.path) === undefined)
        .map((file) => file.path);
      if (candidates.length === 0) return;
      try {
        const answer = await queue.store.enqueue(candidates, !skipEdits);
        if (answer.accepted.length > 0) {
          if (skipEdits || (startSingle && candidates.length === 1))
            await queue.store.run(keepOriginal(settings), answer.accepted);
          setToolsOpen(false);
          setStage("queue");
        }
        const refusal = refusalAlert(answer.refused);
        if (refusal) await alert(refusal.message, { title: refusal.title });
      } catch (error) {
        await failure(error);
      }
    },
    [files, queueStatus, queue.store, settings, alert, failure],
  );

  // A fresh batch opens on Compress, or on Organise when the health check
  // opened it there; either way the next batch opens on Compress again. Set
  // before paint, so the batch never shows a frame of the stage left before.
  useLayoutEffect(() => {
    if (batchUnderWay && !wasUnderWay.current) {
      setStage(firstStage.current);
      firstStage.current = "compress";
    }
    wasUnderWay.current = batchUnderWay;
  }, [batchUnderWay]);

  // Files dropped anywhere on the window are scanned as they are.
  useEffect(
    () =>
      follow(bridge, "shell:drag-drop", (event) => {
        if (event.type === "over") {
          setDragOver(true);
          return;
        }
        setDragOver(false);
        if (event.type === "drop") setToolsOpen(false);
        if (event.type === "drop" && event.paths && event.paths.length > 0) store.scan(event.paths).catch(failure);
      }),
    [bridge, store, failure],
  );

  const scanChosen = useCallback(
    async (choose: (bridge: BridgeLike) => Promise<string[] | null>) => {
      try {
        const paths = await choose(bridge);
        if (!paths) return;
        setToolsOpen(false);
        await store.scan(paths);
      } catch (error) {
        await failure(error);
      }
    },
    [bridge, store, failure],
  );

  const clear = useCallback(async () => {
    const removable = files.filter((file) => queueStatus(file.path) === undefined).map((file) => file.path);
    if (removable.length === 0) {
      await alert("Every file here is queued or currently encoding — remove them from the Queue first.", {
        title: "Nothing to clear",
      });
      return;
    }
    const confirmed = await confirm(clearMessage(removable.length, files.length - removable.length), {
      title: "Clear all files?",
      kind: "warning",
      okLabel: "Clear",
      cancelLabel: "Keep them",
    });
    if (!confirmed) return;
    setFoldedRows(new Map());
    setReviewOnly(false);
    await store.clear(removable).catch(failure);
  }, [files, alert, confirm, store, failure, queueStatus]);

  // The compress store forgets files that left the session, however they left.
  const { fileMeta, samples } = useCompressState(compress);
  useEffect(() => {
    const known = new Set(files.map((file) => file.path));
    const gone = [...Object.keys(fileMeta), ...Object.keys(samples)].filter((path) => !known.has(path));
    if (gone.length > 0) compress.forgetFiles(gone);
  }, [files, fileMeta, samples, compress]);

  // A file the queue holds stays until it leaves the queue: the native side
  // refuses it, and the refusal is shown.
  const removeFile = useCallback(
    (path: string) => {
      store.removeFile(path).catch(failure);
    },
    [store, failure],
  );

  const tabs: StageTab[] = [
    { stage: "compress", label: "Compress", count: files.filter((file) => !file.error).length, available: true },
    { stage: "organise", label: "Organise", count: files.length, available: true },
    {
      stage: "queue",
      label: "Queue",
      count: queue.order.filter((path) => queueRows[path]?.state !== "done").length,
      available: true,
    },
  ];

  return (
    <div className={styles.shell}>
      <AppHeader
        compact={nonEmpty}
        tabs={tabs}
        activeStage={toolsOpen ? null : stage}
        onSelectStage={(chosen) => {
          setToolsOpen(false);
          setStage(chosen);
        }}
        toolsOpen={toolsOpen}
        onToggleTools={() => setToolsOpen((open) => !open)}
        onAddFiles={() => void scanChosen(chooseFiles)}
        onAddFolder={() => void scanChosen(chooseFolder)}
        onClear={() => void clear()}
        clearDisabled={!nonEmpty || apply.applying}
        onOpenSettings={() => openSettings(null)}
        extra={
          !nonEmpty && (
            <span className={styles.version} data-testid="core-version">
              {core.state === "ready" ? `core ${core.version}` : ""}
            </span>
          )
        }
      />
      <main className={styles.view}>
        {core.state === "failed" && (
          <p className={styles.error} role="alert">
            {core.text}
          </p>
        )}
        {toolsOpen ? (
          <ToolsView
            bridge={bridge}
            health={health}
            onBack={() => setToolsOpen(false)}
            onOpenInOrganise={(paths) => {
              if (!nonEmpty) firstStage.current = "organise";
              setStage("organise");
              setToolsOpen(false);
              const known = new Set(files.map((file) => file.path));
              const fresh = paths.filter((path) => !known.has(path));
              if (fresh.length > 0) store.scan(fresh).catch(failure);
            }}
          />
        ) : stage === "compress" && nonEmpty ? (
          <CompressView
            files={files}
            compress={compress}
            onRemoveFile={removeFile}
            queueStatus={queueStatus}
            onContinueToOrganise={() => setStage("organise")}
            onOpenPresets={() => openSettings("presets")}
          />
        ) : stage === "queue" && nonEmpty ? (
          <QueueView
            bridge={bridge}
            files={files}
            queue={queue}
            onBackToOrganise={() => setStage("organise")}
            onViewHistory={() => openSettings("logs")}
            onOpenQueueSettings={() => openSettings("general")}
          />
        ) : (
          <OrganiseView
            bridge={bridge}
            dragOver={dragOver}
            expanded={foldedRows}
            onToggleExpand={(path) => setFoldedRows((rows) => toggledRows(rows, path))}
            needsReviewOnly={reviewOnly}
            onNeedsReviewOnlyChange={setReviewOnly}
            queueStatus={queueStatus}
            onAddToQueue={() => void enqueue(false, true)}
            onAddToQueueSkipEdits={() => void enqueue(true, false)}
          />
        )}
      </main>
      <UpdateBanner updater={updater} />
      <StartupNotices bridge={bridge} />
      <FinishCountdownDialog bridge={bridge} powerAvailable={settings?.power_actions_available !== false} />
      <SettingsDialog
        bridge={bridge}
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        tab={settingsTab}
        compress={compress}
        updater={updater}
      />
    </div>
  );
}

// The page's root below the settings: the long-lived state holders, the
// header and the stage area.
export function AppShell({ bridge }: { bridge?: BridgeLike }) {
  const [shared] = useState(() => bridge ?? pageBridge());
  return (
    <SessionProvider bridge={shared}>
      <ApplyProvider bridge={shared}>
        <Shell bridge={shared} given={bridge} />
      </ApplyProvider>
    </SessionProvider>
  );
}
