// The page's copy of the native session: the files the user has added, each
// the scanner's last record with command answers merged into it by path.
// Events and answers are applied to the list as it is when they arrive,
// never to a copy taken when a call started.

import { Channel } from "../bridge/bridge";
import {
  call,
  follow,
  followReconnect,
  type BridgeLike,
  type CommandResult,
  type ConvertProgress,
  type SkippedInput,
} from "../bridge/commands";
import { keystrokeKey, LatestCallGate } from "../bridge/latestCall";
import type { DestinationEntry, SessionFileRecord, SubtitleCue, TrackEditReply } from "../bridge/records";

export interface SessionState {
  files: readonly SessionFileRecord[];
  scanning: boolean;
  // What the last add left out, each with its reason; cleared by the next add.
  skipped: readonly SkippedInput[];
}

export interface RenameEdits {
  new_filename?: string;
  apply_rename?: boolean;
  apply_container_title?: boolean;
  move_to_library?: boolean;
}

const renameFields = ["new_filename", "apply_rename", "apply_container_title", "move_to_library"] as const;

type Merge = Partial<Omit<SessionFileRecord, "path" | "type">>;

export class SessionStore {
  private state: SessionState = { files: [], scanning: false, skipped: [] };
  private positions = new Map<string, number>();
  private readonly listeners = new Set<() => void>();
  private readonly gate = new LatestCallGate();
  // Paths the page has dropped whose removal the native side has not yet
  // answered: a scan result it sent before the removal may still be on
  // its way and must not bring the file back.
  private readonly removing = new Map<string, number>();

  constructor(private readonly bridge: BridgeLike) {}

  // Follows the session's events until the returned function is called.
  start(): () => void {
    const stops = [
      follow(this.bridge, "scan:file-result", (record) => this.fileResult(record)),
      follow(this.bridge, "scan:done", (payload) => this.scanDone(payload)),
      follow(this.bridge, "session:file-rewritten", (payload) => this.fileRewritten(payload.path, payload.final_path)),
      follow(this.bridge, "session:destinations", (entries) => this.destinations(entries)),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): SessionState => this.state;

  // The files' paths in order; a new list only when a file comes or goes,
  // so a view of the list doesn't redraw when one record changes.
  readonly getPaths = (): readonly string[] => this.paths;
  private paths: readonly string[] = [];

  file(path: string): SessionFileRecord | undefined {
    const at = this.positions.get(path);
    return at === undefined ? undefined : this.state.files[at];
  }

  // --- events

  private fileResult(record: SessionFileRecord): void {
    if (typeof record?.path !== "string" || this.removing.has(record.path)) return;
    const at = this.positions.get(record.path);
    const files = [...this.state.files];
    if (at === undefined) {
      this.positions.set(record.path, files.length);
      files.push(record);
      this.paths = [...this.paths, record.path];
    } else {
      files[at] = record;
    }
    this.set({ files });
  }

  private scanDone(payload: { skipped?: string[]; skipped_reasons?: SkippedInput[] }): void {
    const reasons = Array.isArray(payload?.skipped_reasons) ? payload.skipped_reasons : null;
    const paths = Array.isArray(payload?.skipped) ? payload.skipped : [];
    const skipped = reasons ?? paths.map((path) => ({ path, reason: "not a recognised video file or folder" }));
    this.set({
      scanning: false,
      skipped: skipped.length > 0 ? [...this.state.skipped, ...skipped] : this.state.skipped,
    });
  }

  private fileRewritten(path: string, finalPath: string): void {
    if (typeof path !== "string" || typeof finalPath !== "string") return;
    // Scanning first: the session is never seen without files and without a
    // scan while the written file comes back under its new name.
    this.set({ scanning: true });
    if (finalPath !== path) {
      this.drop([path]);
      this.sendRemoval(path).catch(() => {});
    }
    this.removing.delete(finalPath);
    call(this.bridge, "scan_files", { paths: [finalPath] }).catch(() => this.set({ scanning: false }));
  }

  private destinations(entries: DestinationEntry[]): void {
    if (!Array.isArray(entries)) return;
    let files: SessionFileRecord[] | null = null;
    for (const entry of entries) {
      const at = this.positions.get(entry.path);
      if (at === undefined) continue;
      files ??= [...this.state.files];
      files[at] = { ...files[at]!, destination_path: entry.destination_path, library_note: entry.library_note };
    }
    if (files) this.set({ files });
  }

  // --- operations

  async scan(paths: string[]): Promise<void> {
    if (paths.length === 0) return;
    for (const path of paths) this.removing.delete(path);
    this.set({ scanning: true, skipped: [] });
    try {
      await call(this.bridge, "scan_files", { paths });
    } catch {
      this.set({ scanning: false });
    }
  }

  async clear(paths: string[]): Promise<void> {
    this.set({ skipped: [] });
    if (paths.length === 0) return;
    await call(this.bridge, "clear_files", { paths });
    this.drop(paths);
  }

  // The row goes at once; when the native side refuses (a queued file, or
  // one being written) it comes back where it was and the refusal goes to
  // the caller.
  async removeFile(path: string): Promise<void> {
    const at = this.positions.get(path);
    const record = at === undefined ? undefined : this.state.files[at];
    this.drop([path]);
    try {
      await this.sendRemoval(path);
    } catch (error) {
      if (record && at !== undefined) this.restore(record, at);
      throw error;
    }
  }

  // Sent on every keystroke of the name field: at most one call per file
  // and set of fields is in flight, and only the latest value follows it.
  async updateRename(path: string, edits: RenameEdits): Promise<CommandResult<"update_rename">> {
    const given = renameFields.filter((field) => edits[field] !== undefined);
    const reply = await this.gate.run(keystrokeKey("update_rename", path, given), () =>
      call(this.bridge, "update_rename", {
        path,
        newFilename: edits.new_filename ?? null,
        applyRename: edits.apply_rename ?? null,
        applyContainerTitle: edits.apply_container_title ?? null,
        moveToLibrary: edits.move_to_library ?? null,
      }),
    );
    this.mergeRename(path, reply);
    return reply;
  }

  async selectRenameCandidate(path: string, index: number | null): Promise<CommandResult<"select_rename_candidate">> {
    const reply = await call(this.bridge, "select_rename_candidate", { path, index });
    this.mergeRename(path, reply);
    return reply;
  }

  async searchRenameCandidates(path: string, query: string) {
    const reply = await call(this.bridge, "search_rename_candidates", { path, query });
    this.mergeRename(path, reply);
    return reply.rename;
  }

  // A proposal that can't be refreshed keeps its old candidates.
  async rematchRename(path: string): Promise<void> {
    try {
      this.mergeRename(path, await call(this.bridge, "rematch_rename", { path }));
    } catch {
      // ignored
    }
  }

  // A synopsis that can't be fetched stays empty.
  async fetchCandidateOverview(path: string, index: number): Promise<void> {
    try {
      const reply = await call(this.bridge, "fetch_candidate_overview", { path, index });
      this.merge(path, { rename: reply.rename });
    } catch {
      // ignored
    }
  }

  async updateTrackField(path: string, trackIndex: number, field: string, value: unknown): Promise<TrackEditReply> {
    const reply = await call(this.bridge, "update_track_field", { path, trackIndex, field, value });
    this.mergeTrackEdit(path, reply);
    return reply;
  }

  async addExternalSubtitleFile(path: string, subtitlePath: string) {
    const reply = await call(this.bridge, "add_external_subtitle_file", { path, subtitlePath });
    this.merge(path, { tracks: reply.tracks, ...(reply.side_files && { side_files: reply.side_files }) });
    return reply;
  }

  async scanSubtitleTrack(path: string, trackIndex: number) {
    const reply = await call(this.bridge, "scan_subtitle_track", { path, trackIndex });
    this.merge(path, { tracks: reply.tracks });
    return reply;
  }

  async scanFileTracks(path: string) {
    const reply = await call(this.bridge, "scan_file_tracks", { path });
    this.merge(path, { tracks: reply.tracks });
    return reply;
  }

  async getSubtitleCuesForEdit(path: string, trackIndex: number): Promise<SubtitleCue[]> {
    const reply = await call(this.bridge, "get_subtitle_cues_for_edit", { path, trackIndex });
    return reply.cues;
  }

  async saveEditedSubtitle(path: string, trackIndex: number, cues: SubtitleCue[]) {
    const reply = await call(this.bridge, "save_edited_subtitle", { path, trackIndex, cues });
    this.merge(path, { tracks: reply.tracks });
    return reply;
  }

  async setSubtitleOffset(path: string, trackIndex: number, offsetMs: number) {
    const reply = await call(this.bridge, "set_subtitle_offset", { path, trackIndex, offsetMs });
    this.merge(path, { tracks: reply.tracks });
    return reply;
  }

  matchingFiles(path: string): Promise<CommandResult<"matching_files">> {
    return call(this.bridge, "matching_files", { path });
  }

  // Returns how many files the native side changed.
  async copyTrackChoices(path: string, targets: string[]): Promise<number> {
    const reply = await call(this.bridge, "copy_track_choices", { path, targets });
    const changed = Object.entries(reply ?? {});
    let files: SessionFileRecord[] | null = null;
    for (const [target, edit] of changed) {
      const at = this.positions.get(target);
      if (at === undefined) continue;
      files ??= [...this.state.files];
      files[at] = {
        ...files[at]!,
        tracks: edit.tracks,
        destination_path: edit.destination_path,
        library_note: edit.library_note,
      };
    }
    if (files) this.set({ files });
    return changed.length;
  }

  async convertSubtitleToText(path: string, trackIndex: number, onProgress: (done: number, total: number) => void) {
    const channel = new Channel<ConvertProgress>((message) => {
      if (message instanceof Uint8Array) return;
      onProgress(message.done, message.total);
    });
    const reply = await call(this.bridge, "convert_subtitle_to_text", { path, trackIndex, onProgress: channel });
    this.merge(path, { tracks: reply.tracks });
    return reply;
  }

  readableSubtitleLanguages(): Promise<string[]> {
    return call(this.bridge, "readable_subtitle_languages", {});
  }

  // Calls `handler` each time the connection is back after it was lost.
  onReconnect(handler: () => void): () => void {
    return followReconnect(this.bridge, handler);
  }

  // --- changes to the list

  private mergeRename(path: string, reply: CommandResult<"update_rename">): void {
    this.merge(path, {
      rename: reply.rename,
      destination_path: reply.destination_path,
      library_note: reply.library_note,
    });
  }

  private mergeTrackEdit(path: string, reply: TrackEditReply): void {
    this.merge(path, {
      tracks: reply.tracks,
      ...(reply.side_files && { side_files: reply.side_files }),
      destination_path: reply.destination_path,
      library_note: reply.library_note,
    });
  }

  // The record with that path, as it is now, takes the fields; an answer for
  // a file removed meanwhile changes nothing.
  private merge(path: string, fields: Merge): void {
    const at = this.positions.get(path);
    if (at === undefined) return;
    const files = [...this.state.files];
    files[at] = { ...files[at]!, ...fields };
    this.set({ files });
  }

  private drop(paths: readonly string[]): void {
    const gone = new Set(paths);
    if (!this.state.files.some((file) => gone.has(file.path))) return;
    const files = this.state.files.filter((file) => !gone.has(file.path));
    this.positions = new Map(files.map((file, at) => [file.path, at]));
    this.paths = files.map((file) => file.path);
    this.set({ files });
  }

  private restore(record: SessionFileRecord, at: number): void {
    if (this.positions.has(record.path)) return;
    const files = [...this.state.files];
    files.splice(Math.min(at, files.length), 0, record);
    this.positions = new Map(files.map((file, index) => [file.path, index]));
    this.paths = files.map((file) => file.path);
    this.set({ files });
  }

  private async sendRemoval(path: string): Promise<void> {
    this.removing.set(path, (this.removing.get(path) ?? 0) + 1);
    try {
      await call(this.bridge, "remove_file", { path });
    } finally {
      const left = (this.removing.get(path) ?? 1) - 1;
      if (left > 0) this.removing.set(path, left);
      else this.removing.delete(path);
    }
  }

  private set(change: Partial<SessionState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}

// A track awaits a decision while its verdict is only suggested and it has
// been read, or the verdict came from its label.
export function awaitsDecision(track: { pending?: boolean; scanned?: boolean; verdict_from_label?: boolean }): boolean {
  return track.pending === true && (track.scanned !== false || track.verdict_from_label === true);
}
