import { beforeEach, describe, expect, it } from "vitest";
import { Channel } from "../bridge/bridge";
import type { SessionFileRecord, TrackView } from "../bridge/records";
import { ScriptedBridge } from "../test/scriptedBridge";
import { awaitsDecision, SessionStore } from "./sessionStore";
import { sessionFile, trackFlags } from "../test/sessionRecords";

const track = (index: number, name: string, extra: Partial<TrackView> = {}): TrackView => ({
  track_index: index,
  track_type: "audio",
  language: "eng",
  codec: "aac",
  name,
  ...extra,
});

const record = (path: string, extra: Partial<SessionFileRecord> = {}): SessionFileRecord =>
  sessionFile(path, {
    container: "matroska",
    duration_ms: 1000,
    tracks: [track(0, "Main")],
    destination_path: `${path}.out`,
    ...extra,
  });

let bridge: ScriptedBridge;
let store: SessionStore;
let stop: () => void;

beforeEach(() => {
  bridge = new ScriptedBridge();
  store = new SessionStore(bridge);
  stop = store.start();
});

const paths = () => store.getState().files.map((file) => file.path);
const file = (path: string) => store.getState().files.find((entry) => entry.path === path);

describe("scan events", () => {
  it("appends new paths, replaces a known one in place and keeps first-report order", () => {
    bridge.emit(
      "scan:file-result",
      record("/v/a.mkv", { analyzing: true, tracks: [track(0, "", { scanning: true })] }),
    );
    bridge.emit("scan:file-result", record("/v/b.mkv", { analyzing: true }));
    bridge.emit("scan:file-result", record("/v/a.mkv", { container: "mp4" }));
    expect(paths()).toEqual(["/v/a.mkv", "/v/b.mkv"]);
    expect(file("/v/a.mkv")).toEqual(record("/v/a.mkv", { container: "mp4" }));
  });

  it("keeps the path list itself while records change, and renews it when files come or go", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    bridge.emit("scan:file-result", record("/v/b.mkv"));
    const list = store.getPaths();
    bridge.emit("scan:file-result", record("/v/a.mkv", { analyzing: true }));
    bridge.emit("session:destinations", [{ path: "/v/b.mkv", destination_path: "/x", library_note: null }]);
    expect(store.getPaths()).toBe(list);
    void store.removeFile("/v/a.mkv");
    expect(store.getPaths()).toEqual(["/v/b.mkv"]);
    bridge.emit("scan:file-result", record("/v/c.mkv"));
    expect(store.getPaths()).toEqual(["/v/b.mkv", "/v/c.mkv"]);
    expect(store.getPaths()).toEqual(paths());
  });

  it("collects skipped inputs with their reasons over scans until the next add or clear, which sends nothing for an empty list", async () => {
    await Promise.all([store.scan(["/v"]), bridge.last("scan_files").answer(null)]);
    expect(store.getState().scanning).toBe(true);
    bridge.emit("scan:done", { skipped: ["/v/x.txt"], skipped_reasons: [{ path: "/v/x.txt", reason: "not a video" }] });
    expect(store.getState().scanning).toBe(false);
    bridge.emit("scan:done", {
      skipped: ["/v/empty", "/v/z.nfo"],
      skipped_reasons: [
        { path: "/v/empty", reason: "empty folder" },
        { path: "/v/z.nfo", reason: "not a video" },
      ],
    });
    expect(store.getState().skipped).toEqual([
      { path: "/v/x.txt", reason: "not a video" },
      { path: "/v/empty", reason: "empty folder" },
      { path: "/v/z.nfo", reason: "not a video" },
    ]);
    void store.scan(["/w"]);
    expect(store.getState().skipped).toEqual([]);
    bridge.emit("scan:done", { skipped: ["/w/gone"] });
    expect(store.getState().skipped).toEqual([{ path: "/w/gone", reason: "not a recognised video file or folder" }]);
    await store.clear([]);
    expect(store.getState().skipped).toEqual([]);
    expect(bridge.sent("clear_files")).toEqual([]);
  });

  it("sends nothing for an empty scan, and a failed scan ends scanning and keeps what was reported", async () => {
    await store.scan([]);
    expect(bridge.calls).toEqual([]);
    expect(store.getState().scanning).toBe(false);
    const scanning = store.scan(["/v"]);
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    expect(store.getState().scanning).toBe(true);
    await bridge.last("scan_files").fail("The connection to QuillBarrow was lost.");
    await scanning;
    expect(store.getState().scanning).toBe(false);
    expect(paths()).toEqual(["/v/a.mkv"]);
  });

  it("a rewritten file in place keeps its record and is scanned again", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    bridge.emit("scan:file-result", record("/v/b.mkv"));
    bridge.emit("session:file-rewritten", { path: "/v/a.mkv", final_path: "/v/a.mkv" });
    expect(paths()).toEqual(["/v/a.mkv", "/v/b.mkv"]);
    expect(bridge.sent("remove_file")).toEqual([]);
    expect(bridge.last("scan_files").args).toEqual({ paths: ["/v/a.mkv"] });
    expect(store.getState().scanning).toBe(true);
    bridge.emit("scan:file-result", record("/v/a.mkv", { container: "rewritten" }));
    expect(paths()).toEqual(["/v/a.mkv", "/v/b.mkv"]);
  });

  it("a file written under a new name drops the old record, forgets it natively and scans the new path to the end", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    bridge.emit("scan:file-result", record("/v/b.mkv"));
    bridge.emit("session:file-rewritten", { path: "/v/a.mkv", final_path: "/lib/A (2020).mkv" });
    expect(paths()).toEqual(["/v/b.mkv"]);
    expect(bridge.last("remove_file").args).toEqual({ path: "/v/a.mkv" });
    expect(bridge.last("scan_files").args).toEqual({ paths: ["/lib/A (2020).mkv"] });
    await bridge.last("remove_file").fail("ignored");
    bridge.emit("scan:file-result", record("/lib/A (2020).mkv"));
    expect(paths()).toEqual(["/v/b.mkv", "/lib/A (2020).mkv"]);
    await bridge.last("scan_files").fail("gone");
    expect(store.getState().scanning).toBe(false);
  });

  it("destinations reach the listed records only", () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    bridge.emit("scan:file-result", record("/v/b.mkv"));
    const before = file("/v/b.mkv");
    bridge.emit("session:destinations", [
      { path: "/v/a.mkv", destination_path: "/lib/A.mkv", library_note: null },
      { path: "/v/unknown.mkv", destination_path: "/x", library_note: "n" },
    ]);
    expect(file("/v/a.mkv")).toMatchObject({
      destination_path: "/lib/A.mkv",
      library_note: null,
      container: "matroska",
    });
    expect(file("/v/b.mkv")).toBe(before);
    expect(paths()).toEqual(["/v/a.mkv", "/v/b.mkv"]);
  });

  it("stops following events when stopped", () => {
    expect(bridge.listening("scan:file-result")).toBe(1);
    stop();
    for (const event of ["scan:file-result", "scan:done", "session:file-rewritten", "session:destinations"])
      expect(bridge.listening(event)).toBe(0);
  });
});

describe("answers merged by path into the list as it is when they arrive", () => {
  const edited = {
    tracks: [track(0, "Renamed", { action: "remove" as const })],
    destination_path: "/lib/A.mkv",
    library_note: "note",
  };

  it("an answer lands in the current record, after and before the scanner's newer record", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv", { analyzing: true }));
    bridge.emit("scan:file-result", record("/v/b.mkv"));
    const edit = store.updateTrackField("/v/a.mkv", 0, "name", "Renamed");
    // The scanner's next stage arrives while the edit is in flight: the
    // answer merges into that newer record, keeping its other fields.
    bridge.emit("scan:file-result", record("/v/a.mkv", { analyzing: false, container: "stage-2" }));
    await bridge.last("update_track_field").answer(edited);
    await edit;
    expect(file("/v/a.mkv")).toEqual(record("/v/a.mkv", { container: "stage-2", ...edited }));
    expect(file("/v/b.mkv")).toEqual(record("/v/b.mkv"));
    // A later scanner record is the newer truth and replaces the merge.
    bridge.emit("scan:file-result", record("/v/a.mkv", { container: "stage-3" }));
    expect(file("/v/a.mkv")).toEqual(record("/v/a.mkv", { container: "stage-3" }));
  });

  it("several calls for one file merge in the order their answers arrive", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    const first = store.setSubtitleOffset("/v/a.mkv", 1, 500);
    const second = store.scanSubtitleTrack("/v/a.mkv", 1);
    await bridge.last("scan_subtitle_track").answer({ tracks: [track(1, "scanned")] });
    await bridge.last("set_subtitle_offset").answer({ tracks: [track(1, "offset", { sync_offset_ms: 500 })] });
    await Promise.all([first, second]);
    expect(file("/v/a.mkv")?.tracks).toEqual([track(1, "offset", { sync_offset_ms: 500 })]);
    expect(bridge.last("set_subtitle_offset").args).toEqual({ path: "/v/a.mkv", trackIndex: 1, offsetMs: 500 });
  });

  it("an answer for a file removed meanwhile changes nothing, and its late scan results don't bring it back", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv", { analyzing: true }));
    bridge.emit("scan:file-result", record("/v/b.mkv"));
    const edit = store.updateTrackField("/v/a.mkv", 0, "action", true);
    const removal = store.removeFile("/v/a.mkv");
    expect(paths()).toEqual(["/v/b.mkv"]);
    expect(bridge.last("remove_file").args).toEqual({ path: "/v/a.mkv" });
    await bridge.last("update_track_field").answer(edited);
    await expect(edit).resolves.toEqual(edited);
    // Sent by the scanner before the native side forgot the file.
    bridge.emit("scan:file-result", record("/v/a.mkv", { container: "late" }));
    expect(paths()).toEqual(["/v/b.mkv"]);
    await bridge.last("remove_file").answer(null);
    await removal;
    // Added again by the user: reported as new, at the end.
    void store.scan(["/v/a.mkv"]);
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    expect(paths()).toEqual(["/v/b.mkv", "/v/a.mkv"]);
    expect(store.getState().skipped).toEqual([]);
  });

  it("a removal the native side refuses puts the row back where it was and hands the refusal on", async () => {
    for (const path of ["/v/a.mkv", "/v/b.mkv", "/v/c.mkv"]) bridge.emit("scan:file-result", record(path));
    const text = "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";
    const removal = expect(store.removeFile("/v/b.mkv")).rejects.toThrow(text);
    expect(paths()).toEqual(["/v/a.mkv", "/v/c.mkv"]);
    await bridge.last("remove_file").fail(text);
    await removal;
    expect(paths()).toEqual(["/v/a.mkv", "/v/b.mkv", "/v/c.mkv"]);
    expect(store.getPaths()).toEqual(paths());
    expect(file("/v/b.mkv")).toEqual(record("/v/b.mkv"));
  });

  it("clear drops the listed records once the native side has them cleared, and keeps them when it refuses", async () => {
    for (const path of ["/v/a.mkv", "/v/b.mkv", "/v/c.mkv"]) bridge.emit("scan:file-result", record(path));
    const refused = expect(store.clear(["/v/a.mkv"])).rejects.toThrow("could not clear");
    await bridge.last("clear_files").fail("could not clear");
    await refused;
    expect(paths()).toEqual(["/v/a.mkv", "/v/b.mkv", "/v/c.mkv"]);
    const cleared = store.clear(["/v/a.mkv", "/v/c.mkv"]);
    await bridge.last("clear_files").answer(null);
    await cleared;
    expect(paths()).toEqual(["/v/b.mkv"]);
    bridge.emit("scan:file-result", record("/v/b.mkv", { container: "again" }));
    expect(file("/v/b.mkv")?.container).toBe("again");
  });

  it("rename answers merge the proposal, destination and note; refreshes and overviews ignore failures", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    const rename = { new_filename: "A (2020).mkv", candidates: [] } as unknown as NonNullable<
      SessionFileRecord["rename"]
    >;
    const search = store.searchRenameCandidates("/v/a.mkv", "A");
    await bridge
      .last("search_rename_candidates")
      .answer({ rename, destination_path: "/lib/A (2020).mkv", library_note: "n" });
    await expect(search).resolves.toBe(rename);
    expect(file("/v/a.mkv")).toMatchObject({ rename, destination_path: "/lib/A (2020).mkv", library_note: "n" });

    const overview = store.fetchCandidateOverview("/v/a.mkv", 0);
    await bridge
      .last("fetch_candidate_overview")
      .answer({ rename: { ...rename, guessed_query: "x" }, destination_path: "/elsewhere", library_note: null });
    await overview;
    expect(file("/v/a.mkv")).toMatchObject({
      rename: { guessed_query: "x" },
      destination_path: "/lib/A (2020).mkv",
      library_note: "n",
    });

    const rematch = store.rematchRename("/v/a.mkv");
    await bridge.last("rematch_rename").fail("Work Offline is on");
    await expect(rematch).resolves.toBeUndefined();
    const select = expect(store.selectRenameCandidate("/v/a.mkv", null)).rejects.toThrow(
      "This file was removed from the list while its lookup was running.",
    );
    expect(bridge.last("select_rename_candidate").args).toEqual({ path: "/v/a.mkv", index: null });
    await bridge
      .last("select_rename_candidate")
      .fail("This file was removed from the list while its lookup was running.");
    await select;
  });

  it("copying track choices updates each changed target and counts them", async () => {
    for (const path of ["/v/a.mkv", "/v/b.mkv", "/v/c.mkv"]) bridge.emit("scan:file-result", record(path));
    const none = store.copyTrackChoices("/v/a.mkv", ["/v/b.mkv"]);
    await bridge.last("copy_track_choices").answer({});
    await expect(none).resolves.toBe(0);
    expect(file("/v/b.mkv")).toEqual(record("/v/b.mkv"));

    const some = store.copyTrackChoices("/v/a.mkv", ["/v/b.mkv", "/v/c.mkv", "/v/gone.mkv"]);
    await bridge.last("copy_track_choices").answer({ "/v/c.mkv": edited, "/v/gone.mkv": edited });
    await expect(some).resolves.toBe(2);
    expect(file("/v/c.mkv")).toEqual(record("/v/c.mkv", edited));
    expect(file("/v/b.mkv")).toEqual(record("/v/b.mkv"));
    expect(paths()).toEqual(["/v/a.mkv", "/v/b.mkv", "/v/c.mkv"]);
  });

  it("converting a picture track reports progress from its channel and merges the new tracks", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    const progress: [number, number][] = [];
    const converting = store.convertSubtitleToText("/v/a.mkv", 2, (done, total) => progress.push([done, total]));
    const sent = bridge.last("convert_subtitle_to_text");
    const channel = sent.args.onProgress;
    expect(channel).toBeInstanceOf(Channel);
    for (const message of [{ done: 0, total: 0 }, { done: 3, total: 10 }, new Uint8Array([1]), { done: 10, total: 10 }])
      (channel as Channel).onmessage(message);
    await sent.answer({ tracks: [track(3, "text")], track_index: 3 });
    await expect(converting).resolves.toEqual({ tracks: [track(3, "text")], track_index: 3 });
    expect(progress).toEqual([
      [0, 0],
      [3, 10],
      [10, 10],
    ]);
    expect(file("/v/a.mkv")?.tracks).toEqual([track(3, "text")]);
  });

  it("takes a file's side files from the answers that send them, and keeps them otherwise", async () => {
    const side = (name: string) => ({ path: `/v/${name}`, name, language: "eng", flags: trackFlags() });
    bridge.emit("scan:file-result", record("/v/a.mkv", { side_files: [side("a.en.srt"), side("a.fr.srt")] }));
    const attached = store.addExternalSubtitleFile("/v/a.mkv", "/v/a.en.srt");
    await bridge
      .last("add_external_subtitle_file")
      .answer({ tracks: [track(-1, "a.en.srt")], side_files: [side("a.fr.srt")] });
    await attached;
    expect(file("/v/a.mkv")?.side_files).toEqual([side("a.fr.srt")]);
    const removed = store.updateTrackField("/v/a.mkv", -1, "action", true);
    await bridge.last("update_track_field").answer({
      tracks: [track(-1, "a.en.srt", { action: "remove" })],
      side_files: [side("a.en.srt"), side("a.fr.srt")],
      destination_path: null,
      library_note: null,
    });
    await removed;
    expect(file("/v/a.mkv")?.side_files).toEqual([side("a.en.srt"), side("a.fr.srt")]);
    const offset = store.setSubtitleOffset("/v/a.mkv", -1, 500);
    await bridge.last("set_subtitle_offset").answer({ tracks: [track(-1, "a.en.srt")] });
    await offset;
    expect(file("/v/a.mkv")?.side_files).toEqual([side("a.en.srt"), side("a.fr.srt")]);
  });

  it("reads that change nothing return their answers as they are", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    const before = store.getState();
    const cues = store.getSubtitleCuesForEdit("/v/a.mkv", -1);
    await bridge.last("get_subtitle_cues_for_edit").answer({ cues: [{ start_ms: 0, end_ms: 900, text: "Hi" }] });
    await expect(cues).resolves.toEqual([{ start_ms: 0, end_ms: 900, text: "Hi" }]);
    const matching = store.matchingFiles("/v/a.mkv");
    await bridge.last("matching_files").answer({ to_change: ["/v/b.mkv"], with_own_changes: [] });
    await expect(matching).resolves.toEqual({ to_change: ["/v/b.mkv"], with_own_changes: [] });
    expect(store.getState()).toBe(before);
  });
});

describe("native failures reach the caller unchanged", () => {
  it.each([
    [
      "update_track_field",
      (s: SessionStore) => s.updateTrackField("/v/a.mkv", 0, "language", "xx"),
      "unknown language code xx",
    ],
    [
      "add_external_subtitle_file",
      (s: SessionStore) => s.addExternalSubtitleFile("/v/a.mkv", "/v/a.srt"),
      "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.",
    ],
    [
      "update_rename",
      (s: SessionStore) => s.updateRename("/v/a.mkv", { new_filename: "///" }),
      "That filename can't be used — it's empty once unusable characters are removed.",
    ],
    [
      "copy_track_choices",
      (s: SessionStore) => s.copyTrackChoices("/v/a.mkv", ["/v/b.mkv"]),
      "this file is still being read",
    ],
    ["scan_file_tracks", (s: SessionStore) => s.scanFileTracks("/v/a.mkv"), "unknown file — scan it first"],
    [
      "save_edited_subtitle",
      (s: SessionStore) => s.saveEditedSubtitle("/v/a.mkv", 1, []),
      "could not write edited subtitle: disk full",
    ],
    ["remove_file", (s: SessionStore) => s.removeFile("/v/a.mkv"), "The connection to QuillBarrow was lost."],
  ] as const)("%s", async (cmd, run, text) => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    const before = file("/v/a.mkv");
    const failed = expect(run(store)).rejects.toThrow(text);
    await bridge.last(cmd).fail(text);
    await failed;
    expect(file("/v/a.mkv")).toBe(before);
  });
});

describe("keystroke calls", () => {
  it("of 100 rapid renames the native side gets the first and the last, and the store ends with the last", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    const typed = Array.from({ length: 100 }, (_, i) => `Name ${i + 1}`);
    const answers = typed.map((name) => store.updateRename("/v/a.mkv", { new_filename: name }));
    expect(bridge.sent("update_rename").map((call) => call.args.newFilename)).toEqual(["Name 1"]);
    const reply = (name: string) => ({
      rename: { new_filename: name },
      destination_path: `/out/${name}`,
      library_note: null,
    });
    await bridge.last("update_rename").answer(reply("Name 1"));
    expect(file("/v/a.mkv")?.destination_path).toBe("/out/Name 1");
    expect(bridge.sent("update_rename").map((call) => call.args.newFilename)).toEqual(["Name 1", "Name 100"]);
    expect(bridge.last("update_rename").args).toEqual({
      path: "/v/a.mkv",
      newFilename: "Name 100",
      applyRename: null,
      applyContainerTitle: null,
      moveToLibrary: null,
    });
    await bridge.last("update_rename").answer(reply("Name 100"));
    const settled = await Promise.all(answers);
    expect(settled[0]).toEqual(reply("Name 1"));
    expect(settled.slice(1).every((answer) => answer.destination_path === "/out/Name 100")).toBe(true);
    expect(bridge.sent("update_rename")).toHaveLength(2);
    expect(file("/v/a.mkv")?.rename).toEqual({ new_filename: "Name 100" });
    expect(file("/v/a.mkv")?.destination_path).toBe("/out/Name 100");
  });

  it("keeps different files and different fields apart, and a failure reaches only the callers it carried", async () => {
    bridge.emit("scan:file-result", record("/v/a.mkv"));
    bridge.emit("scan:file-result", record("/v/b.mkv"));
    void store.updateRename("/v/a.mkv", { new_filename: "x" });
    const locked = expect(store.updateRename("/v/b.mkv", { new_filename: "y" })).rejects.toThrow(
      "This file is in the queue",
    );
    void store.updateRename("/v/a.mkv", { apply_rename: false });
    expect(bridge.sent("update_rename").map((call) => call.args)).toEqual([
      { path: "/v/a.mkv", newFilename: "x", applyRename: null, applyContainerTitle: null, moveToLibrary: null },
      { path: "/v/b.mkv", newFilename: "y", applyRename: null, applyContainerTitle: null, moveToLibrary: null },
      { path: "/v/a.mkv", newFilename: null, applyRename: false, applyContainerTitle: null, moveToLibrary: null },
    ]);
    const waiting = expect(store.updateRename("/v/b.mkv", { new_filename: "yz" })).rejects.toThrow(
      "unknown file — scan it first",
    );
    await bridge
      .sent("update_rename")[1]!
      .fail("This file is in the queue, so its settings are locked. Remove it from the Queue to change them.");
    await locked;
    const retried = bridge.last("update_rename");
    expect(retried.args.newFilename).toBe("yz");
    await retried.fail("unknown file — scan it first");
    await waiting;
  });
});

describe("awaitsDecision", () => {
  it.each([
    [{ pending: true }, true],
    [{ pending: true, scanned: false }, false],
    [{ pending: true, scanned: false, verdict_from_label: true }, true],
    [{ pending: false, verdict_from_label: true }, false],
  ])("%j → %s", (input, expected) => {
    expect(awaitsDecision(input)).toBe(expected);
  });
});
