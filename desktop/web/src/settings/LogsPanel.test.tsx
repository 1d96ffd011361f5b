import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { ScriptedBridge } from "../test/scriptedBridge";
import { LogsPanel } from "./LogsPanel";
import type { HistoryEntry } from "../bridge/records";

const entry = (id: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  path: `/films/${id}.mkv`,
  final_path: null,
  timestamp_ms: Date.UTC(2026, 11, 17, 10, 30),
  ok: true,
  cancelled: false,
  error: null,
  mode: "apply",
  encode_settings: null,
  duration_seconds: 1.25,
  ...extra,
});

function mount() {
  const bridge = new ScriptedBridge();
  render(
    <ConfirmProvider>
      <LogsPanel bridge={bridge} />
    </ConfirmProvider>,
  );
  return bridge;
}

const entries = () => screen.queryAllByTestId("history-entry");

describe("the encode history", () => {
  it("loads when shown and draws each entry with its status, mode, duration and settings", async () => {
    const bridge = mount();
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    const settings = {
      container: "mkv",
      encoder: "x265",
      quality_mode: "quality",
      quality: 20,
      resolution_limit: "1080p",
    };
    await act(() =>
      bridge.last("list_history").answer([
        entry("Encoded", { mode: "encode", encode_settings: settings, duration_seconds: 119.6 }),
        entry("Stopped", { ok: false, cancelled: true, mode: "encode", encode_settings: settings }),
        entry("Broken", {
          ok: false,
          error: "mkvmerge failed: no space left",
          mode: "remux",
          duration_seconds: 59.94,
        }),
        entry("Lost", { ok: false, mode: "unknown" }),
      ]),
    );
    const [encoded, stopped, broken, lost] = entries().map((element) => within(element));
    expect(encoded!.getByText("Encoded.mkv")).toBeInTheDocument();
    expect(encoded!.getByText("Done")).toBeInTheDocument();
    expect(encoded!.getByText(/ · Encoded · 2m 0s$/)).toBeInTheDocument();
    expect(encoded!.getByText("MKV · x265 · RF 20 · 1080p")).toBeInTheDocument();
    expect(stopped!.getByText("Cancelled")).toBeInTheDocument();
    expect(stopped!.queryByText("Failed")).toBeNull();
    expect(broken!.getByText("Failed")).toBeInTheDocument();
    expect(broken!.getByText(/ · Track edit\/rename · 59\.9s$/)).toBeInTheDocument();
    expect(broken!.getByText("mkvmerge failed: no space left")).toBeInTheDocument();
    expect(broken!.queryByRole("button", { name: "View full settings" })).toBeNull();
    expect(lost!.getByText(/ · Not run · /)).toBeInTheDocument();
  });

  it("opens one entry's full settings at a time and closes them again", async () => {
    const bridge = mount();
    const settings = { container: "mp4", encoder: "x264", quality: 22 };
    await act(() =>
      bridge
        .last("list_history")
        .answer([entry("A", { encode_settings: settings }), entry("B", { encode_settings: settings })]),
    );
    const [a, b] = entries().map((element) => within(element));
    fireEvent.click(a!.getByRole("button", { name: "View full settings" }));
    expect(a!.getByText(/"encoder": "x264"/).textContent).toBe(JSON.stringify(settings, null, 2));
    expect(b!.queryByText(/"encoder"/)).toBeNull();
    fireEvent.click(a!.getByRole("button", { name: "Hide full settings" }));
    expect(a!.queryByText(/"encoder"/)).toBeNull();
  });

  it("shows no Clear button on an empty history, and clears a full one only after the question", async () => {
    const bridge = mount();
    await act(() => bridge.last("list_history").answer([]));
    expect(
      screen.getByText("Nothing written yet — finished Queue jobs and Applies will show up here."),
    ).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Clear history" })).toBeNull();

    fireEvent.click(screen.getByRole("radio", { name: "Diagnostics" }));
    fireEvent.click(screen.getByRole("radio", { name: "Encode history" }));
    await act(() => bridge.last("list_history").answer([entry("A")]));
    fireEvent.click(screen.getByRole("button", { name: "Clear history" }));
    const question = screen.getByRole("alertdialog", { name: "Clear encode history?" });
    expect(question.textContent).toContain(
      "Clear the entire encode history? This only forgets the record — no media files are touched.",
    );
    await act(async () => fireEvent.click(within(question).getByRole("button", { name: "Cancel" })));
    expect(bridge.sent("clear_history")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Clear history" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Confirm" })));
    expect(screen.getByRole("button", { name: "Clear history" })).toBeDisabled();
    const loads = bridge.sent("list_history").length;
    await act(() => bridge.last("clear_history").answer(null));
    expect(bridge.sent("list_history")).toHaveLength(loads + 1);
    await act(() => bridge.last("list_history").answer([]));
    expect(entries()).toHaveLength(0);
  });

  it("keeps the list and reads nothing again when clearing is refused", async () => {
    const bridge = mount();
    await act(() => bridge.last("list_history").answer([entry("A")]));
    fireEvent.click(screen.getByRole("button", { name: "Clear history" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Confirm" })));
    await act(() => bridge.last("clear_history").fail("could not determine the app history directory"));
    expect(bridge.sent("list_history")).toHaveLength(1);
    expect(entries()).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Clear history" })).toBeEnabled();
    expect(screen.queryByText("could not determine the app history directory")).toBeNull();
  });
});

describe("the diagnostics log", () => {
  const lines = [
    "[2026-12-17 10:00:00.000Z] INFO  first line",
    "[2026-12-17 10:00:01.000Z] WARN  ffprobe is missing",
    "[2026-12-17 10:00:02.000Z] ERROR apply: A.mkv failed (apply): disk full",
  ];

  async function showLog(answer: string[]) {
    const bridge = mount();
    fireEvent.click(screen.getByRole("radio", { name: "Diagnostics" }));
    expect(bridge.last("get_diagnostics_log").args).toEqual({ maxLines: 1000 });
    expect(screen.getByRole("button", { name: "Clear log" })).toBeDisabled();
    await act(() => bridge.last("get_diagnostics_log").answer(answer));
    return bridge;
  }

  it("shows the newest line first, each in its level's style", async () => {
    await showLog(lines);
    const shown = within(screen.getByTestId("diagnostics-log")).getAllByText(/^\[/);
    expect(shown.map((line) => line.textContent)).toEqual([...lines].reverse());
    expect(shown.map((line) => line.dataset.level)).toEqual(["error", "warning", "plain"]);
    expect(shown[0]!.className).not.toBe(shown[1]!.className);
    expect(screen.getByRole("button", { name: "Clear log" })).toBeEnabled();
  });

  it("disables Clear on an empty log, and keeps the old lines while Refresh reads again", async () => {
    const bridge = await showLog([]);
    expect(screen.getByText("Nothing logged yet.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear log" })).toBeDisabled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Refresh" })));
    expect(screen.getByText("Nothing logged yet.")).toBeInTheDocument();
    await act(() => bridge.last("get_diagnostics_log").answer(lines.slice(0, 1)));
    expect(screen.getByText("first line", { exact: false }).textContent).toBe(lines[0]);
  });

  it("clears the log after the question and reads it again", async () => {
    const bridge = await showLog(lines);
    fireEvent.click(screen.getByRole("button", { name: "Clear log" }));
    const question = screen.getByRole("alertdialog", { name: "Clear diagnostics log?" });
    expect(question.textContent).toContain("Clear the diagnostics log?");
    await act(async () => fireEvent.click(within(question).getByRole("button", { name: "Confirm" })));
    await act(() => bridge.last("clear_diagnostics_log").answer(null));
    await act(() => bridge.last("get_diagnostics_log").answer([]));
    expect(screen.getByText("Nothing logged yet.")).toBeInTheDocument();
  });

  it("reveals the data folder, and opens nothing without one", async () => {
    const bridge = await showLog(lines);
    fireEvent.click(screen.getByRole("button", { name: "Open log folder…" }));
    await act(() => bridge.last("get_data_dir").answer("/home/me/.config/QuillBarrow"));
    expect(bridge.last("shell:opener.reveal_item_in_dir").args).toEqual({ path: "/home/me/.config/QuillBarrow" });
    fireEvent.click(screen.getByRole("button", { name: "Open log folder…" }));
    await act(() => bridge.last("get_data_dir").answer(null));
    expect(bridge.sent("shell:opener.reveal_item_in_dir")).toHaveLength(1);
  });
});
