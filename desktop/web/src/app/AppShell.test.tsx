import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ReactNode } from "react";
import type { RenameView, SessionFileRecord, SettingsChanges, SettingsView, TrackView } from "../bridge/records";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { SettingsProvider, useSettings } from "../settings/SettingsProvider";
import { presetRow, stateView } from "../test/compressRecords";
import { ScriptedBridge, settle } from "../test/scriptedBridge";
import { firstTabWidth } from "./AppHeader";
import { AppShell, clearMessage, rematchTargets, toggledRows } from "./AppShell";
import { sessionFile, trackView } from "../test/sessionRecords";

const track = (index: number, extra: Partial<TrackView> = {}): TrackView =>
  trackView(index, { track_type: "audio", codec: "aac", confidence: 0.9, verdict: "Main", ...extra });

const record = (path: string, extra: Partial<SessionFileRecord> = {}): SessionFileRecord =>
  sessionFile(path, { tracks: [track(0)], destination_path: `/out/${path.split("/").pop()}`, ...extra });

async function mountShell(beside?: ReactNode) {
  const bridge = new ScriptedBridge();
  render(
    <ConfirmProvider>
      <SettingsProvider bridge={bridge}>
        <AppShell bridge={bridge} />
        {beside}
      </SettingsProvider>
    </ConfirmProvider>,
  );
  await act(async () => {
    await bridge.last("core_version").answer("0.1.0");
  });
  return bridge;
}

const stageTab = (label: string) =>
  within(screen.getByRole("navigation", { name: "Stages" })).getByRole("button", { name: new RegExp(`^${label}`) });
const openStage = (label: string) => fireEvent.click(stageTab(label));
const activeStage = () =>
  within(screen.getByRole("navigation", { name: "Stages" }))
    .getAllByRole("button")
    .filter((tab) => tab.getAttribute("aria-current") === "page")
    .map((tab) => tab.textContent?.replace(/\d+$/, ""));

async function clearAll(bridge: ScriptedBridge) {
  fireEvent.click(screen.getByRole("button", { name: "Clear" }));
  fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Clear" }));
  await act(settle);
  await act(() => bridge.last("clear_files").answer(null));
  expect(screen.queryByRole("navigation", { name: "Stages" })).toBeNull();
}

describe("the page shell", () => {
  it("shows the full header and the drop zone with its three steps while the session is empty", async () => {
    await mountShell();
    expect(screen.getByText("Clean up your video library")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear" })).toBeDisabled();
    expect(screen.getByText("Drop video files or a folder here")).toBeInTheDocument();
    expect(screen.getAllByText(/^Step \d · /).map((el) => el.textContent)).toEqual([
      "Step 1 · Inspect",
      "Step 2 · Decide",
      "Step 3 · Write",
    ]);
    expect(screen.queryByRole("navigation", { name: "Stages" })).toBeNull();
    expect(screen.queryByText("Apply without encoding")).toBeNull();
    // The header is the page's banner and the stage its main landmark.
    expect(within(screen.getByRole("banner")).getByText("Clean up your video library")).toBeInTheDocument();
    expect(within(screen.getByRole("main")).getByText("Drop video files or a folder here")).toBeInTheDocument();
  });

  it("asks the file dialog for videos, scans the chosen list, and does nothing when it is cancelled", async () => {
    const bridge = await mountShell();
    fireEvent.click(screen.getByRole("button", { name: "Add files" }));
    const dialog = bridge.last("shell:dialog.open");
    expect(dialog.args).toEqual({
      multiple: true,
      directory: false,
      filters: [{ name: "Video files", extensions: ["mkv", "mp4", "m4v", "avi", "mov", "ts", "webm"] }],
    });
    await act(() => dialog.answer(["/v/a.mkv", "/v/b.mkv"]));
    expect(bridge.last("scan_files").args).toEqual({ paths: ["/v/a.mkv", "/v/b.mkv"] });

    fireEvent.click(screen.getAllByRole("button", { name: "Add folder" })[0]!);
    expect(bridge.last("shell:dialog.open").args).toMatchObject({ multiple: false, directory: true });
    await act(() => bridge.last("shell:dialog.open").answer("/v/Films"));
    expect(bridge.last("scan_files").args).toEqual({ paths: ["/v/Films"] });

    fireEvent.click(screen.getByRole("button", { name: "Add files" }));
    await act(() => bridge.last("shell:dialog.open").answer(null));
    expect(bridge.sent("scan_files")).toHaveLength(2);

    fireEvent.click(screen.getByRole("button", { name: "Add files" }));
    await act(() => bridge.last("shell:dialog.open").fail("File dialogs need QuillBarrow's window."));
    expect(await screen.findByText("File dialogs need QuillBarrow's window.")).toBeInTheDocument();
  });

  it("highlights the drop zone while files are dragged over the window and scans what is dropped", async () => {
    const bridge = await mountShell();
    const area = screen.getByTestId("drop-area");
    act(() => bridge.emit("shell:drag-drop", { type: "over", position: { x: 5, y: 5 } }));
    expect(area.className).toMatch(/dragover/);
    act(() => bridge.emit("shell:drag-drop", { type: "leave" }));
    expect(area.className).not.toMatch(/dragover/);
    act(() => bridge.emit("shell:drag-drop", { type: "over", position: { x: 5, y: 5 } }));
    act(() =>
      bridge.emit("shell:drag-drop", { type: "drop", paths: ["/v/x.mkv", "/v/Shows"], position: { x: 5, y: 5 } }),
    );
    expect(area.className).not.toMatch(/dragover/);
    expect(bridge.last("scan_files").args).toEqual({ paths: ["/v/x.mkv", "/v/Shows"] });
  });

  it("turns compact with stage counts on the first record, and Clear asks before clearing every file", async () => {
    const bridge = await mountShell();
    act(() => {
      bridge.emit("scan:file-result", record("/v/a.mkv"));
      bridge.emit("scan:file-result", record("/v/b.mkv", { error: "unreadable" }));
    });
    const tabs = within(screen.getByRole("navigation", { name: "Stages" })).getAllByRole("button");
    expect(tabs.map((tab) => tab.textContent)).toEqual(["Compress1", "Organise2", "Queue0", "Tools"]);
    expect(tabs[0]).toHaveAttribute("aria-current", "page");
    expect(screen.queryByText("Clean up your video library")).toBeNull();
    expect(within(screen.getByRole("banner")).getByRole("navigation", { name: "Stages" })).toBeInTheDocument();
    expect(within(screen.getByRole("main")).queryByRole("navigation")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog).toHaveTextContent("Clear 2 files from this session?");
    fireEvent.click(within(dialog).getByRole("button", { name: "Keep them" }));
    await act(settle);
    expect(bridge.sent("clear_files")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Clear" }));
    await act(settle);
    expect(bridge.last("clear_files").args).toEqual({ paths: ["/v/a.mkv", "/v/b.mkv"] });
  });

  it("keeps the stage while the batch's only file is written and comes back under its new name", async () => {
    const bridge = await mountShell();
    act(() => bridge.emit("scan:file-result", record("/v/a.mkv")));
    openStage("Organise");
    act(() => bridge.emit("session:file-rewritten", { path: "/v/a.mkv", final_path: "/Movies/A (2004).mkv" }));
    expect(bridge.last("scan_files").args).toEqual({ paths: ["/Movies/A (2004).mkv"] });
    act(() => bridge.emit("scan:file-result", record("/Movies/A (2004).mkv")));
    act(() => bridge.emit("scan:done", {}));
    expect(activeStage()).toEqual(["Organise"]);
  });

  it("opens every fresh batch on Compress, and on Organise only for a batch the health check opened", async () => {
    const bridge = await mountShell();
    act(() => bridge.emit("scan:file-result", record("/v/a.mkv")));
    expect(activeStage()).toEqual(["Compress"]);
    // The user's choice lasts while the batch does, not into the next one.
    openStage("Organise");
    act(() => bridge.emit("scan:file-result", record("/v/b.mkv")));
    expect(activeStage()).toEqual(["Organise"]);
    await clearAll(bridge);
    act(() => bridge.emit("scan:file-result", record("/v/c.mkv")));
    expect(activeStage()).toEqual(["Compress"]);
    await clearAll(bridge);

    // Open in Organise on an empty session: the batch it starts opens on Organise.
    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    fireEvent.click(screen.getByRole("button", { name: "Choose a folder…" }));
    await act(() => bridge.last("shell:dialog.open").answer("/Lib"));
    const run = bridge.last("run_health_check");
    act(() => bridge.emit("health:started", { folder: "/Lib", total: 1 }));
    const finding = { problem: "default_audio", message: "Default audio is wrong.", sure: true };
    act(() =>
      bridge.emit("health:file", {
        checked: 1,
        total: 1,
        report: { path: "/Lib/d.mkv", findings: [finding], error: null },
      }),
    );
    act(() => bridge.emit("health:done", { total: 1, checked: 1, cancelled: false }));
    await act(() => run.answer({ total: 1, checked: 1, cancelled: false }));
    fireEvent.click(screen.getByRole("button", { name: "Open it in Organise" }));
    await act(settle);
    expect(bridge.last("scan_files").args).toEqual({ paths: ["/Lib/d.mkv"] });
    expect(screen.queryByRole("heading", { name: "Library health check" })).toBeNull();
    act(() => {
      bridge.emit("scan:file-result", record("/Lib/d.mkv"));
      bridge.emit("scan:done", {});
    });
    expect(activeStage()).toEqual(["Organise"]);

    // Opened again while files are there: the stage is Organise, the file is not scanned twice,
    // and the next fresh batch still opens on Compress.
    openStage("Compress");
    const scans = bridge.sent("scan_files").length;
    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    fireEvent.click(screen.getByRole("button", { name: "Open it in Organise" }));
    await act(settle);
    expect(activeStage()).toEqual(["Organise"]);
    expect(bridge.sent("scan_files")).toHaveLength(scans);
    await clearAll(bridge);
    act(() => bridge.emit("scan:file-result", record("/v/e.mkv")));
    expect(activeStage()).toEqual(["Compress"]);
  }, 30_000);

  it("queues files from Organise: several only wait, the refused are told, the queued are locked and kept by Clear", async () => {
    const bridge = await mountShell();
    await act(() => bridge.last("get_settings").answer({ keep_original: false, queue_finish_action: "nothing" }));
    act(() => {
      for (const path of ["/v/a.mkv", "/v/b.mkv", "/v/c.mkv"]) bridge.emit("scan:file-result", record(path));
      bridge.emit("scan:file-result", record("/v/busy.mkv", { analyzing: true }));
    });
    openStage("Organise");
    fireEvent.click(screen.getByRole("button", { name: /^Add 4 to queue/ }));
    await act(settle);
    expect(bridge.last("enqueue_files").args).toEqual({
      paths: ["/v/a.mkv", "/v/b.mkv", "/v/c.mkv"],
      applyEdits: true,
    });
    await act(() =>
      bridge.last("enqueue_files").answer([
        { path: "/v/a.mkv", ok: true, error: null },
        { path: "/v/b.mkv", ok: false, error: "unknown file — scan it first" },
        { path: "/v/c.mkv", ok: false, error: "still scanning tracks — try again once scanning finishes" },
      ]),
    );
    const alert = screen.getByRole("alertdialog", { name: "2 files weren't added to the queue" });
    expect(alert).toHaveTextContent(
      "b.mkv: unknown file — scan it first; c.mkv: still scanning tracks — try again once scanning finishes",
    );
    fireEvent.click(within(alert).getByRole("button", { name: "OK" }));
    expect(bridge.sent("run_queue")).toHaveLength(0);
    const tabs = within(screen.getByRole("navigation", { name: "Stages" })).getAllByRole("button");
    expect(tabs[2]).toHaveAttribute("aria-current", "page");
    expect(tabs[2]!.textContent).toBe("Queue1");
    expect(screen.getAllByTestId("queue-row").map((row) => row.getAttribute("data-queue-path"))).toEqual(["/v/a.mkv"]);

    // Encode without organising starts the queue at once for what is accepted.
    fireEvent.click(screen.getByRole("button", { name: "Back to Organise" }));
    expect(screen.getByText("In queue")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Encode without organising" }));
    await act(settle);
    expect(bridge.last("enqueue_files").args).toEqual({ paths: ["/v/b.mkv", "/v/c.mkv"], applyEdits: false });
    await act(() =>
      bridge.last("enqueue_files").answer([
        { path: "/v/b.mkv", ok: true, error: null },
        { path: "/v/c.mkv", ok: true, error: null },
      ]),
    );
    expect(bridge.last("run_queue").args).toEqual({ paths: ["/v/b.mkv", "/v/c.mkv"], keepOriginal: false });
    expect(screen.queryByRole("alertdialog")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(await screen.findByRole("alertdialog")).toHaveTextContent("Clear 1 file from this session?");
    expect(screen.getByRole("alertdialog")).toHaveTextContent("3 files that are queued or encoding will be kept.");
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Keep them" }));
    await act(settle);

    // Removing a queued file from Compress: the native refusal is shown and the file stays.
    const queueText = "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";
    await act(async () => {
      await bridge.last("get_compress_state").answer(stateView());
      await bridge.last("list_encode_presets").answer([presetRow("1080p-balanced")]);
    });
    openStage("Compress");
    fireEvent.click(screen.getByRole("button", { name: "Remove a.mkv" }));
    await act(settle);
    expect(bridge.last("remove_file").args).toEqual({ path: "/v/a.mkv" });
    await act(() => bridge.last("remove_file").fail(queueText));
    expect(await screen.findByRole("alertdialog")).toHaveTextContent(queueText);
    expect(screen.getAllByRole("button", { name: "Remove a.mkv" })).toHaveLength(1);
  });

  it("starts a single file at once from the primary button", async () => {
    const bridge = await mountShell();
    act(() => bridge.emit("scan:file-result", record("/v/one.mkv")));
    openStage("Organise");
    fireEvent.click(screen.getByRole("button", { name: "Start encode" }));
    await act(settle);
    await act(() => bridge.last("enqueue_files").answer([{ path: "/v/one.mkv", ok: true, error: null }]));
    expect(bridge.last("run_queue").args).toEqual({ paths: ["/v/one.mkv"], keepOriginal: true });
    expect(screen.getByRole("button", { name: /Pause/ })).toBeDisabled();
  });

  it("opens Tools in place of the stage, keeps the check while closed, and a stage tab closes it", async () => {
    const bridge = await mountShell();
    const tools = () => screen.getByRole("button", { name: "Tools" });
    expect(tools().getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(tools());
    expect(tools().getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("heading", { name: "Library health check" })).toBeInTheDocument();
    expect(screen.queryByTestId("drop-area")).toBeNull();

    act(() => bridge.emit("health:started", { folder: "/v", total: 4 }));
    act(() => bridge.emit("health:file", { checked: 1, total: 4, report: null }));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByTestId("drop-area")).toBeInTheDocument();
    act(() => bridge.emit("health:file", { checked: 2, total: 4, report: null }));
    fireEvent.click(tools());
    expect(screen.getByText("Checked 2 of 4 files…")).toBeInTheDocument();

    // With files in the session the stage tabs show; none is marked while Tools is open.
    act(() => bridge.emit("scan:file-result", record("/v/a.mkv")));
    const nav = within(screen.getByRole("navigation", { name: "Stages" }));
    expect(nav.getAllByRole("button").filter((tab) => tab.getAttribute("aria-current") === "page")).toHaveLength(0);
    fireEvent.click(nav.getByRole("button", { name: /^Organise/ }));
    expect(screen.getByRole("button", { name: "Tools" }).getAttribute("aria-pressed")).toBe("false");
    expect(nav.getByRole("button", { name: /^Organise/ }).getAttribute("aria-current")).toBe("page");
  }, 30_000);
});

describe("the Compress stage in the shell", () => {
  it("opens from its tab, and the compress store forgets a file that leaves the session", async () => {
    const bridge = await mountShell();
    await act(async () => {
      await bridge.last("get_compress_state").answer(stateView());
      await bridge.last("list_encode_presets").answer([presetRow("1080p-balanced")]);
    });
    act(() => bridge.emit("scan:file-result", record("/v/a.mkv")));
    act(() => bridge.emit("scan:file-result", record("/v/b.mkv", { error: "unreadable" })));
    const nav = within(screen.getByRole("navigation", { name: "Stages" }));
    expect(nav.getByRole("button", { name: /^Compress/ })).toHaveTextContent("Compress1");
    fireEvent.click(nav.getByRole("button", { name: /^Compress/ }));
    expect(screen.getAllByTestId("compress-file")).toHaveLength(1);
    await act(() =>
      bridge.last("get_compress_file_meta").answer({
        video_codec: "h264",
        container: "matroska",
        encode_enabled: true,
        has_override: false,
        audio_warning: false,
      }),
    );
    expect(screen.getByText("h264")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Remove a.mkv" }));
    await act(settle);
    expect(bridge.last("remove_file").args).toEqual({ path: "/v/a.mkv" });
    // Added again, the file has no meta left and is read afresh.
    fireEvent.click(screen.getByRole("button", { name: "Add files" }));
    await act(() => bridge.last("shell:dialog.open").answer(["/v/a.mkv"]));
    await act(() => bridge.last("scan_files").answer(null));
    act(() => bridge.emit("scan:file-result", record("/v/a.mkv")));
    expect(screen.queryByText("h264")).toBeNull();
    expect(bridge.sent("get_compress_file_meta")).toHaveLength(2);

    fireEvent.click(screen.getByRole("button", { name: "Continue to organising" }));
    expect(nav.getByRole("button", { name: /^Organise/ })).toHaveAttribute("aria-current", "page");
  });
});

describe("the Settings dialog in the shell", () => {
  it("opens from the header's gear, holding the theme that left the header, and closes again", async () => {
    const bridge = await mountShell();
    expect(screen.queryByRole("radio", { name: "Dark" })).toBeNull();
    const gear = screen.getByRole("button", { name: "Settings" });
    expect(gear).toBeEnabled();
    fireEvent.click(gear);
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(within(dialog).getByRole("tab", { name: "General" })).toHaveAttribute("aria-selected", "true");
    fireEvent.click(within(dialog).getByRole("radio", { name: "Dark" }));
    expect(bridge.last("update_settings").args.theme).toBe("dark");
    fireEvent.click(within(dialog).getByRole("button", { name: "Close settings" }));
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
  });
});

describe("shell helpers", () => {
  it("words the Clear question for the files cleared and kept", () => {
    expect(clearMessage(1, 0)).toBe(
      "Clear 1 file from this session? Any track decisions and rename edits you've made are discarded — no media files are touched.",
    );
    expect(clearMessage(2, 1)).toMatch(/^Clear 2 files .* touched\. 1 file that is queued or encoding will be kept\.$/);
    expect(clearMessage(2, 3)).toMatch(/ 3 files that are queued or encoding will be kept\.$/);
  });

  it("folds a never-touched row on its first toggle and unfolds it on the next", () => {
    const once = toggledRows(new Map(), "/a");
    expect(once.get("/a")).toBe(false);
    expect(toggledRows(once, "/a").get("/a")).toBe(true);
    expect(toggledRows(new Map([["/a", true]]), "/a").get("/a")).toBe(false);
  });

  it("sizes the first tab to the pane width minus the brand, never below 0", () => {
    expect(firstTabWidth("264px", 150)).toBe(114);
    expect(firstTabWidth(" 264px", 300)).toBe(0);
    expect(firstTabWidth("", 100)).toBeNull();
  });
});

// A proposal matched with `provider` (none: made without one).
const proposal = (provider?: string): RenameView => ({
  original_filename: "a.mkv",
  guessed_query: "a",
  year_hint: null,
  media_type: "movie",
  candidates: [],
  selected_index: null,
  new_filename: "a.mkv",
  apply_rename: true,
  apply_container_title: false,
  move_to_library: false,
  error: null,
  disc_rip: null,
  provider: provider ?? null,
});

const providerSettings = (active: "omdb" | "tmdb", offline = false) =>
  ({
    keep_original: true,
    metadata_provider: active,
    active_metadata_provider: active,
    offline_mode: offline,
  }) as SettingsView;

describe("rematch after a change of metadata provider", () => {
  it("picks files matched with another provider once per label, never while offline or for files the queue holds", () => {
    const rematched = new Set<string>();
    const files = [
      record("/v/omdb.mkv", { rename: proposal("OMDb") }),
      record("/v/tmdb.mkv", { rename: proposal("TMDB") }),
      record("/v/none.mkv", { rename: proposal() }),
      record("/v/unmatched.mkv"),
      record("/v/queued.mkv", { rename: proposal("OMDb") }),
      record("/v/running.mkv", { rename: proposal("OMDb") }),
      record("/v/done.mkv", { rename: proposal("OMDb") }),
    ];
    const rows: Record<string, "queued" | "running" | "done"> = {
      "/v/queued.mkv": "queued",
      "/v/running.mkv": "running",
      "/v/done.mkv": "done",
    };
    const state = (path: string) => rows[path];
    expect(rematchTargets(files, null, state, rematched)).toEqual([]);
    expect(rematchTargets(files, providerSettings("tmdb", true), state, rematched)).toEqual([]);
    expect(rematched.size).toBe(0);
    expect(rematchTargets(files, providerSettings("tmdb"), state, rematched)).toEqual(["/v/omdb.mkv", "/v/done.mkv"]);
    expect(rematchTargets(files, providerSettings("tmdb"), state, rematched)).toEqual([]);
    expect(rematched).toEqual(new Set(["/v/omdb.mkv\0TMDB", "/v/done.mkv\0TMDB"]));
    // Once the queue lets it go, a held file is rematched too.
    delete rows["/v/queued.mkv"];
    expect(rematchTargets(files, providerSettings("tmdb"), state, rematched)).toEqual(["/v/queued.mkv"]);
  });

  it("rematches through the session store when the provider changes: once per file and label, failures not retried", async () => {
    let save: ((changes: SettingsChanges) => Promise<SettingsView>) | null = null;
    function SettingsHandle() {
      save = useSettings().save;
      return null;
    }
    const bridge = await mountShell(<SettingsHandle />);
    await act(() => bridge.last("get_settings").answer(providerSettings("omdb")));
    const switchTo = async (active: "omdb" | "tmdb") => {
      await act(async () => {
        const saved = save!({ metadataProvider: active });
        await bridge.last("update_settings").answer(providerSettings(active));
        await saved;
      });
    };
    const rematches = () => bridge.sent("rematch_rename").map((call) => call.args.path);
    const reply = (provider: string) => ({ rename: proposal(provider), destination_path: null, library_note: null });

    act(() => {
      bridge.emit("scan:file-result", record("/v/a.mkv", { rename: proposal("OMDb") }));
      bridge.emit("scan:file-result", record("/v/b.mkv", { rename: proposal("OMDb") }));
    });
    await act(settle);
    expect(rematches()).toEqual([]);

    await switchTo("tmdb");
    expect(rematches()).toEqual(["/v/a.mkv", "/v/b.mkv"]);
    await act(() => bridge.sent("rematch_rename")[0]!.answer(reply("TMDB")));
    await act(() => bridge.sent("rematch_rename")[1]!.fail("The lookup failed."));
    // No alert for the failure, and b is not asked again as the list changes.
    expect(screen.queryByRole("alertdialog")).toBeNull();
    act(() => bridge.emit("scan:file-result", record("/v/b.mkv", { rename: proposal("OMDb") })));
    await act(settle);
    expect(rematches()).toEqual(["/v/a.mkv", "/v/b.mkv"]);

    // Back to the first provider: a, now matched with TMDB, is rematched
    // under the other label; b still has its OMDb proposal.
    await switchTo("omdb");
    expect(rematches()).toEqual(["/v/a.mkv", "/v/b.mkv", "/v/a.mkv"]);
    await act(() => bridge.sent("rematch_rename")[2]!.answer(reply("OMDb")));

    // A third switch, to the provider both were rematched with once: nothing.
    await switchTo("tmdb");
    expect(rematches()).toEqual(["/v/a.mkv", "/v/b.mkv", "/v/a.mkv"]);
  });
});
