import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { SettingsProvider } from "../settings/SettingsProvider";
import { ScriptedBridge } from "../test/scriptedBridge";
import {
  healthView,
  initialHealthState,
  splitReportPath,
  useHealthCheck,
  type HealthCheck,
  type HealthState,
} from "./healthCheck";
import { headlineText, LibraryHealthCheckView, statusText } from "./LibraryHealthCheckView";
import type { HealthReport } from "../bridge/records";

const sure = (problem: HealthReport["findings"][number]["problem"], message = "m") => ({
  problem,
  message,
  sure: true,
});
const unsure = (problem: HealthReport["findings"][number]["problem"], message = "m") => ({
  problem,
  message,
  sure: false,
});
const report = (path: string, findings: HealthReport["findings"], error: string | null = null): HealthReport => ({
  path,
  findings,
  error,
});
const state = (extra: Partial<HealthState>): HealthState => ({ ...initialHealthState, ...extra });

describe("health check derivations", () => {
  it("hides unsure findings unless asked, and the filter falls back to all", () => {
    const reports = [
      report("/lib/b.mkv", [sure("default_audio"), unsure("name")]),
      report("/lib/a.mkv", [unsure("default_subtitle")]),
      report("/lib/c.mkv", [], "bad file"),
    ];
    const done = state({ phase: "done", total: 3, checked: 3, reports });
    const hidden = healthView(done, "default_subtitle", false);
    expect(hidden.visible.map((r) => r.path)).toEqual(["/lib/b.mkv", "/lib/c.mkv"]);
    expect(hidden.visible[0]?.findings).toEqual([sure("default_audio")]);
    expect(hidden.worthALookOnly).toBe(1);
    expect(hidden.anyUnsure).toBe(true);
    expect(hidden.filter).toBe("all");
    expect(hidden.counts.default_audio).toBe(1);
    expect(hidden.unreadable).toBe(1);
    expect(hidden.openable).toEqual(["/lib/b.mkv"]);

    const shown = healthView(done, "default_subtitle", true);
    expect(shown.filter).toBe("default_subtitle");
    expect(shown.shown.map((r) => r.path)).toEqual(["/lib/a.mkv"]);
    expect(healthView(done, "all", true).shown.map((r) => r.path)).toEqual(["/lib/a.mkv", "/lib/b.mkv", "/lib/c.mkv"]);
    expect(healthView(done, "unreadable", true).shown.map((r) => r.path)).toEqual(["/lib/c.mkv"]);
  });

  it("counts a report once per kind and rounds the percent", () => {
    const reports = [report("/x.mkv", [sure("duplicate_subtitles"), sure("duplicate_subtitles")])];
    const view = healthView(state({ phase: "running", total: 3, checked: 2, reports }), "all", false);
    expect(view.counts.duplicate_subtitles).toBe(1);
    expect(view.percent).toBe(67);
    expect(healthView(state({ phase: "running" }), "all", false).percent).toBe(0);
  });

  it("splits paths relative to the checked folder whatever its case", () => {
    expect(splitReportPath("/Media/Lib/Movies/A (2001)/a.mkv", "/media/lib")).toEqual({
      name: "a.mkv",
      folder: "Movies/A (2001)",
    });
    expect(splitReportPath("/Media/Lib/a.mkv", "/media/lib")).toEqual({ name: "a.mkv", folder: "" });
    expect(splitReportPath("C:\\Lib\\TV\\b.mkv", "c:\\lib")).toEqual({ name: "b.mkv", folder: "TV" });
    expect(splitReportPath("/a.mkv", null)).toEqual({ name: "a.mkv", folder: "" });
    expect(splitReportPath("a.mkv", null)).toEqual({ name: "a.mkv", folder: "" });
  });

  it("words the status and the headline", () => {
    const base = { error: null, cancelled: false };
    expect(statusText({ ...base, phase: "idle", checked: 0, total: 0 })).toBe("Nothing checked yet.");
    expect(statusText({ ...base, phase: "running", checked: 0, total: 0 })).toBe("Finding videos…");
    expect(statusText({ ...base, phase: "running", checked: 3, total: 12 })).toBe("Checked 3 of 12 files…");
    expect(statusText({ ...base, phase: "done", checked: 1, total: 1 })).toBe("Checked 1 file.");
    expect(statusText({ ...base, phase: "done", checked: 0, total: 0 })).toBe("Checked 0 files.");
    expect(statusText({ ...base, phase: "done", checked: 4, total: 9, cancelled: true })).toBe(
      "Stopped after 4 of 9 files.",
    );
    expect(statusText({ ...base, phase: "done", checked: 0, total: 0, error: "x" })).toBe("The check couldn't run.");
    expect(headlineText(0, 5, true, false)).toBe("No problems so far, only things worth a look.");
    expect(headlineText(0, 5, false, false)).toBe("No problems, only things worth a look.");
    expect(headlineText(1, 1, false, false)).toBe("1 of 1 file has a problem.");
    expect(headlineText(2, 7, true, true)).toBe("2 of 7 files have something to look at so far.");
  });
});

// The hook and the view together, against a scripted native side.
function mount() {
  const bridge = new ScriptedBridge();
  const opened = vi.fn();
  const back = vi.fn();
  const seen: { current: HealthCheck | null } = { current: null };
  const Harness = () => {
    const health = useHealthCheck(bridge);
    seen.current = health;
    return <LibraryHealthCheckView bridge={bridge} health={health} onBack={back} onOpenInOrganise={opened} />;
  };
  render(
    <ConfirmProvider>
      <SettingsProvider bridge={bridge}>
        <Harness />
      </SettingsProvider>
    </ConfirmProvider>,
  );
  return { bridge, opened, back, health: () => seen.current! };
}

describe("useHealthCheck with its view", () => {
  it("follows a check from the folder dialog to its findings", async () => {
    const { bridge, opened } = mount();
    expect(screen.getByText("Nothing checked yet.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Choose a folder…" }));
    await act(() => bridge.last("shell:dialog.open").answer("/Lib"));
    expect(bridge.last("shell:dialog.open").args).toEqual({ multiple: false, directory: true, filters: [] });
    const run = bridge.last("run_health_check");
    expect(run.args).toEqual({ folder: "/Lib" });
    expect(screen.getByText("Finding videos…")).toBeTruthy();

    act(() => bridge.emit("health:started", { folder: "/Lib", total: 3 }));
    // Out of order: the largest count is kept.
    act(() =>
      bridge.emit("health:file", {
        checked: 2,
        total: 3,
        report: report("/Lib/Movies/b.mkv", [sure("default_audio", "Default audio is wrong.")]),
      }),
    );
    act(() => bridge.emit("health:file", { checked: 1, total: 3, report: null }));
    expect(screen.getByText("Checked 2 of 3 files…")).toBeTruthy();
    expect(screen.getByText("67%")).toBeTruthy();
    act(() =>
      bridge.emit("health:file", { checked: 3, total: 3, report: report("/Lib/a.mkv", [unsure("name", "No year.")]) }),
    );
    act(() => bridge.emit("health:done", { total: 3, checked: 3, cancelled: false }));
    await act(() => run.answer({ total: 3, checked: 3, cancelled: false }));

    expect(screen.getByText("Checked 3 files.")).toBeTruthy();
    expect(screen.getByText("1 of 3 files has a problem.")).toBeTruthy();
    expect(screen.getByText("Default audio is wrong.")).toBeTruthy();
    expect(screen.queryByText("No year.")).toBeNull();
    const list = screen.getByRole("list", { name: "Files with findings" });
    expect(within(list).getByText("Movies")).toBeTruthy();

    fireEvent.click(screen.getByRole("checkbox"));
    expect(screen.getByText("No year.")).toBeTruthy();
    expect(screen.getByText("Name · worth a look")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open 2 files in Organise" }));
    await act(async () => undefined);
    expect(opened).toHaveBeenCalledWith(["/Lib/a.mkv", "/Lib/Movies/b.mkv"]);
  }, 30_000);

  it("shows a refusal and a stopped check", async () => {
    const { bridge, health } = mount();
    act(() => health().start("/Lib"));
    await act(() => bridge.last("run_health_check").fail("A health check is already running."));
    expect(screen.getByRole("alert").textContent).toBe("A health check is already running.");
    expect(screen.getByText("The check couldn't run.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Check again" })).toBeTruthy();

    act(() => health().start("/Lib"));
    act(() => bridge.emit("health:started", { folder: "/Lib", total: 10 }));
    act(() => bridge.emit("health:file", { checked: 1, total: 10, report: null }));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(bridge.sent("cancel_health_check")).toHaveLength(1);
    act(() => bridge.emit("health:done", { total: 10, checked: 1, cancelled: true }));
    expect(screen.getByText("Stopped after 1 of 10 files.")).toBeTruthy();
    expect(screen.getByText("Nothing found.")).toBeTruthy();
    expect(screen.getByText("The file looks right from their tags, as far as the check got.")).toBeTruthy();
  }, 30_000);

  it("an empty folder and the question before opening many files", async () => {
    const { bridge, health, opened } = mount();
    act(() => health().start("/Empty"));
    act(() => bridge.emit("health:started", { folder: "/Empty", total: 0 }));
    act(() => bridge.emit("health:done", { total: 0, checked: 0, cancelled: false }));
    expect(screen.getByText("No videos found in this folder.")).toBeTruthy();
    expect(screen.getByText("Checked 0 files.")).toBeTruthy();

    const many = (count: number) => {
      act(() => health().start("/Lib"));
      act(() => bridge.emit("health:started", { folder: "/Lib", total: count }));
      // One render for the whole burst, as the page gets it from a quick check.
      act(() => {
        for (let i = 0; i < count; i += 1) {
          bridge.emit("health:file", {
            checked: i + 1,
            total: count,
            report: report(`/Lib/f${100 + i}.mkv`, [sure("commentary")]),
          });
        }
      });
      act(() => bridge.emit("health:done", { total: count, checked: count, cancelled: false }));
    };
    many(25);
    fireEvent.click(screen.getByRole("button", { name: "Open 25 files in Organise" }));
    await act(async () => undefined);
    expect(opened).toHaveBeenLastCalledWith(expect.arrayContaining(["/Lib/f100.mkv"]));
    expect(opened.mock.calls.at(-1)![0]).toHaveLength(25);

    many(26);
    fireEvent.click(screen.getByRole("button", { name: "Open 26 files in Organise" }));
    await act(async () => undefined);
    expect(screen.getByText("Open 26 files in Organise?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await act(async () => undefined);
    expect(opened).toHaveBeenCalledTimes(1);
  }, 60_000);
});
