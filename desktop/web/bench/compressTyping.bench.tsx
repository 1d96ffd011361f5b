// Typing into a settings field of a 200-file session on the Compress stage:
// reports the time from a keystroke in the Width box to the selected file's
// summary redrawn with it (the 150 ms wait for the typing to stop included,
// and without it), and how many calls each keystroke costs. The native side
// is played by a bridge that answers at once.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { it } from "vitest";
import type { BridgeLike } from "../src/bridge/commands";
import type { SessionFileRecord } from "../src/bridge/records";
import { CompressView } from "../src/compress/CompressView";
import { useCompressStore } from "../src/compress/compressStore";
import { selectedFileReadDelayMs } from "../src/compress/debouncedRead";
import { ConfirmProvider } from "../src/controls/ConfirmDialog";
import { presetRow, stateView } from "../src/test/compressRecords";

const files = Number(process.env.QB_BENCH_FILES ?? 200);
const keystrokes = 20;

const record = (n: number): SessionFileRecord => ({
  type: "file",
  path: `/library/incoming/Show ${Math.floor(n / 10)}/Episode ${n}.mkv`,
  container: "matroska",
  duration_ms: 1_380_000 + n,
  tracks: Array.from({ length: 4 }, (_, i) => ({ track_index: i, action: "keep", pending: false }) as never),
  analyzing: false,
  error: null,
});

// Answers like the native side, at once; tells when a summary was asked for.
class InstantBridge implements BridgeLike {
  batch: Record<string, unknown> = { encoder: "x265", quality: 20, width: 0 };
  calls = 0;
  onSummary: (() => void) | null = null;
  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls += 1;
    const answer = (): unknown => {
      switch (cmd) {
        case "get_compress_state":
          return stateView({ batch_settings: this.batch, preset_dirty: true });
        case "list_encode_presets":
          return [presetRow("1080p-balanced")];
        case "update_compress_settings":
          this.batch = { ...this.batch, ...(args.updates as object) };
          return { batch_settings: this.batch, preset_dirty: true };
        case "get_compress_file_meta":
          return {
            video_codec: "h264",
            container: "matroska",
            encode_enabled: true,
            has_override: false,
            audio_warning: false,
          };
        case "get_compress_summary":
          queueMicrotask(() => this.onSummary?.());
          return [["Width", String(this.batch.width)]];
        case "get_compress_command":
          return {
            command: `ffmpeg -vf scale=${String(this.batch.width)}:-2`,
            warnings: [],
            estimated_size: "1.2 GB",
            settings_key: String(this.batch.width),
          };
        case "get_compress_preview_frame":
          return "data:image/jpeg;base64,";
        default:
          return null;
      }
    };
    return Promise.resolve(answer() as T);
  }
  listen() {
    return () => undefined;
  }
}

function Stage({ bridge, list }: { bridge: BridgeLike; list: SessionFileRecord[] }) {
  const compress = useCompressStore(bridge);
  return (
    <CompressView
      files={list}
      compress={compress}
      onRemoveFile={() => undefined}
      queueStatus={() => undefined}
      onContinueToOrganise={() => undefined}
      onOpenPresets={() => undefined}
    />
  );
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

function describeTimes(label: string, times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const total = times.reduce((sum, t) => sum + t, 0);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return `${label}: mean ${(total / times.length).toFixed(1)} ms, median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${at(1).toFixed(1)} ms`;
}

it("reports keystroke to summary on a 200-file Compress stage", async () => {
  const bridge = new InstantBridge();
  const list = Array.from({ length: files }, (_, n) => record(n));
  const container = document.body.appendChild(document.createElement("div"));
  const root = createRoot(container);
  flushSync(() =>
    root.render(
      <ConfirmProvider>
        <Stage bridge={bridge} list={list} />
      </ConfirmProvider>,
    ),
  );
  await pause(400);
  const tab = (name: string) =>
    [...container.querySelectorAll<HTMLButtonElement>("[role=tab]")].find((button) => button.textContent === name)!;
  const summaryShows = (width: number) =>
    [...container.querySelectorAll("dd")].some((cell) => cell.textContent === String(width));

  const total: number[] = [];
  const keystroke: number[] = [];
  const callsPer: number[] = [];
  for (let n = 1; n <= keystrokes; n += 1) {
    flushSync(() => tab("Dimensions").click());
    const box = [...container.querySelectorAll<HTMLInputElement>("input[type=number]")][0]!;
    const width = 640 + n * 2;
    const summoned = new Promise<void>((done) => (bridge.onSummary = done));
    const callsBefore = bridge.calls;
    const start = performance.now();
    flushSync(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(box, String(width));
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
    keystroke.push(performance.now() - start);
    await summoned;
    flushSync(() => tab("Summary").click());
    await pause(0);
    if (!summaryShows(width)) throw new Error(`the summary does not show width ${width}`);
    total.push(performance.now() - start);
    callsPer.push(bridge.calls - callsBefore);
    await pause(50);
  }
  root.unmount();
  console.log(
    [
      `Compress stage, ${files} files: a keystroke in Width until the summary shows it (jsdom, React ${process.env.NODE_ENV} build, instant native answers)`,
      describeTimes("keystroke handled and drawn", keystroke),
      describeTimes(`keystroke to summary redrawn (with the ${selectedFileReadDelayMs} ms wait)`, total),
      describeTimes(
        `keystroke to summary redrawn (less the ${selectedFileReadDelayMs} ms wait)`,
        total.map((t) => t - selectedFileReadDelayMs),
      ),
      `calls per keystroke: ${callsPer[callsPer.length - 1]} (the file meta of every file is read again after a batch change)`,
    ].join("\n"),
  );
}, 120_000);
