// 1,000 files' "scan:file-result" events applied to the session store and
// rendered into the file list, one render per event as on the page: reports
// the time per event and in all, first for files reported for the first
// time (appended) and then for their final records (replaced in place).

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { it } from "vitest";
import type { SessionFileRecord, TrackView } from "../src/bridge/records";
import { SessionFileList } from "../src/session/SessionFileList";
import { SessionProvider } from "../src/session/SessionProvider";
import { ScriptedBridge } from "../src/test/scriptedBridge";
import { trackFlags } from "../src/test/sessionRecords";

const files = Number(process.env.QB_BENCH_FILES ?? 1000);

const tracks = (reading: boolean): TrackView[] =>
  Array.from({ length: 4 }, (_, i) => ({
    track_index: i,
    track_type: i < 2 ? "audio" : "subtitle",
    language: "eng",
    codec: i < 2 ? "aac" : "subrip",
    name: `Track ${i}`,
    ...(reading
      ? { scanning: true }
      : {
          action: "keep" as const,
          pending: false,
          flags: trackFlags({ default: i === 0 }),
          evidence: ["Dialogue throughout."],
        }),
  }));

const record = (n: number, analyzing: boolean): SessionFileRecord => ({
  type: "file",
  path: `/library/incoming/Show ${Math.floor(n / 10)}/Episode ${n}.mkv`,
  container: "matroska",
  duration_ms: 1_380_000 + n,
  tracks: tracks(analyzing),
  rename: null,
  destination_path: analyzing ? null : `/library/Show/Episode ${n}.mkv`,
  library_note: null,
  analyzing,
  error: null,
});

function describeTimes(label: string, times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const total = times.reduce((sum, t) => sum + t, 0);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return `${label}: ${times.length} events, total ${total.toFixed(0)} ms, mean ${(total / times.length).toFixed(2)} ms, median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${at(1).toFixed(2)} ms`;
}

it("reports the cost of 1,000 files' scan results", () => {
  const bridge = new ScriptedBridge();
  const container = document.body.appendChild(document.createElement("div"));
  const root = createRoot(container);
  flushSync(() =>
    root.render(
      <SessionProvider bridge={bridge}>
        <SessionFileList />
      </SessionProvider>,
    ),
  );
  const play = (analyzing: boolean) =>
    Array.from({ length: files }, (_, n) => {
      const payload = record(n, analyzing);
      const start = performance.now();
      flushSync(() => bridge.emit("scan:file-result", payload));
      return performance.now() - start;
    });
  const started = performance.now();
  const appended = play(true);
  const replaced = play(false);
  const whole = performance.now() - started;
  const rows = container.querySelectorAll("li").length;
  root.unmount();
  if (rows !== files) throw new Error(`expected ${files} rows, found ${rows}`);
  console.log(
    [
      `session store: scan:file-result applied and rendered (jsdom, React ${process.env.NODE_ENV} build)`,
      describeTimes("first reports (append)", appended),
      describeTimes("final records (replace)", replaced),
      `all ${appended.length + replaced.length} events: ${whole.toFixed(0)} ms`,
    ].join("\n"),
  );
});
