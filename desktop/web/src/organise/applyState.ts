import { call, follow, type ApplyFileResult, type BridgeLike } from "../bridge/commands";
import type { SessionFileRecord } from "../bridge/records";

export interface ApplyState {
  applying: boolean;
  total: number;
  results: readonly ApplyFileResult[];
  // The records the current apply was started from, by path.
  sources: ReadonlyMap<string, SessionFileRecord>;
}

// The running or last apply of edits without encoding. It lives as long as
// the page, so leaving Organise during an apply loses nothing.
export class ApplyStore {
  private state: ApplyState = { applying: false, total: 0, results: [], sources: new Map() };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly bridge: BridgeLike) {}

  start(): () => void {
    const stops = [
      follow(this.bridge, "apply:file-result", (result) => this.set({ results: [...this.state.results, result] })),
      follow(this.bridge, "apply:done", () => this.set({ applying: false })),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): ApplyState => this.state;

  // Starts writing the files; progress arrives by the events. A refused
  // call ends the apply at once and keeps the results already received.
  async apply(files: readonly SessionFileRecord[], keepOriginal: boolean): Promise<void> {
    if (files.length === 0) return;
    const paths = files.map((file) => file.path);
    this.set({
      applying: true,
      total: paths.length,
      results: [],
      sources: new Map(files.map((file) => [file.path, file])),
    });
    try {
      await call(this.bridge, "apply_files", { paths, keepOriginal });
    } catch (error) {
      this.set({ applying: false });
      throw error;
    }
  }

  private set(changes: Partial<ApplyState>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of this.listeners) listener();
  }
}

// Results of the current apply by path, found also under the final path of
// a file that was renamed or moved.
export function resultsByPath(results: readonly ApplyFileResult[]): Map<string, ApplyFileResult> {
  const byPath = new Map<string, ApplyFileResult>();
  for (const result of results) {
    byPath.set(result.path, result);
    if (result.final_path) byPath.set(result.final_path, result);
  }
  return byPath;
}

// Whether the file's last apply wrote it (or found it written) and the file
// is still the very record that apply started from: nothing has changed
// since, so applying it again would do nothing.
export function appliedAsIs(
  file: SessionFileRecord,
  results: ReadonlyMap<string, ApplyFileResult>,
  sources: ReadonlyMap<string, SessionFileRecord>,
): boolean {
  return results.get(file.path)?.ok === true && sources.get(file.path) === file;
}
