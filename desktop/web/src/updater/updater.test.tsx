import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Channel } from "../bridge/bridge";
import { ScriptedBridge, settle } from "../test/scriptedBridge";
import { UpdateBanner, aboutUpdateText } from "./UpdateBanner";
import { downloadPercent, offlineCheckText, useUpdater, type Updater } from "./useUpdater";
import type { DownloadEvent } from "../bridge/records";

const release = { rid: 3, version: "1.0.2", currentVersion: "1.0.1", date: "", body: "", rawJson: {} };

let latest: Updater | null = null;
function Harness({ bridge, checkAtStart = false }: { bridge: ScriptedBridge; checkAtStart?: boolean }) {
  const updater = useUpdater(bridge, { checkAtStart });
  latest = updater;
  return (
    <>
      <UpdateBanner updater={updater} />
      <p data-testid="about">{aboutUpdateText(updater)}</p>
    </>
  );
}

// Starts a check inside act(), so what it does before its first call is
// drawn at once; the answers land inside act() of their own.
function startCheck(): Promise<void> {
  let check: Promise<void> = Promise.resolve();
  act(() => {
    check = latest!.checkForUpdates();
  });
  return check;
}

async function checkFinding(bridge: ScriptedBridge, found: unknown) {
  const check = startCheck();
  await bridge.last("get_settings").answer({ offline_mode: false });
  await bridge.last("shell:updater.check").answer(found);
  await act(() => check);
}

function send(bridge: ScriptedBridge, message: DownloadEvent) {
  const channel = bridge.last("shell:updater.download_and_install").args.onEvent as Channel<DownloadEvent>;
  act(() => channel.onmessage(message));
}

afterEach(() => vi.useRealTimers());

describe("the update prompt", () => {
  it("checks once 3 seconds after start and offers a newer release", async () => {
    vi.useFakeTimers();
    const bridge = new ScriptedBridge();
    render(<Harness bridge={bridge} checkAtStart />);
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(bridge.sent("get_settings")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    vi.useRealTimers();
    await bridge.last("get_settings").answer({ offline_mode: false });
    await bridge.last("shell:updater.check").answer(release);
    expect(screen.getByText("Update available")).toBeInTheDocument();
    expect(screen.getByText("QuillBarrow 1.0.2 is available — you're on 1.0.1.")).toBeInTheDocument();
    expect(screen.getByTestId("about")).toHaveTextContent("Version 1.0.2 is available.");
    expect(bridge.sent("shell:updater.check")).toHaveLength(1);
  });

  it("shows no card when Work Offline is on, and the About words say why", async () => {
    const bridge = new ScriptedBridge();
    render(<Harness bridge={bridge} />);
    const check = startCheck();
    await bridge.last("get_settings").answer({ offline_mode: true });
    await act(() => check);
    expect(bridge.sent("shell:updater.check")).toHaveLength(0);
    expect(screen.queryByText("Update available")).toBeNull();
    expect(screen.getByTestId("about")).toHaveTextContent(`Couldn't check for updates: ${offlineCheckText}`);
  });

  it("says up to date, shows a failed check only in the About words, and ignores a second check while one runs", async () => {
    const bridge = new ScriptedBridge();
    render(<Harness bridge={bridge} />);
    const first = startCheck();
    void startCheck();
    await bridge.last("get_settings").answer({ offline_mode: false });
    await bridge.last("shell:updater.check").answer(null);
    await act(() => first);
    expect(bridge.sent("get_settings")).toHaveLength(1);
    expect(screen.getByTestId("about")).toHaveTextContent("You're up to date.");

    const second = startCheck();
    await bridge.last("get_settings").fail("unreadable");
    await bridge.last("shell:updater.check").fail("no route to host");
    await act(() => second);
    expect(screen.queryByText("Update available")).toBeNull();
    expect(screen.getByTestId("about")).toHaveTextContent("Couldn't check for updates: no route to host");

    // A build without an update address says so in the user's words.
    const third = startCheck();
    await bridge.last("get_settings").answer({ offline_mode: false });
    await bridge.last("shell:updater.check").fail("Updater does not have any endpoints set.");
    await act(() => third);
    expect(screen.getByTestId("about")).toHaveTextContent(
      "This copy of QuillBarrow doesn't check for updates: it was built without an update address.",
    );
    expect(screen.getByTestId("about").textContent).not.toContain("endpoints");
  });

  it("downloads with progress, then installs and restarts", async () => {
    const bridge = new ScriptedBridge();
    render(<Harness bridge={bridge} />);
    await checkFinding(bridge, release);
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    await settle();
    expect(bridge.last("shell:updater.download_and_install").args.rid).toBe(3);
    expect(
      within(screen.getByRole("status", { name: "Update available" })).getByText("Downloading update…"),
    ).toBeInTheDocument();
    expect(screen.getByTestId("about")).toHaveTextContent("Downloading update…");
    expect(screen.getByTestId("update-progress").style.width).toBe("30%");

    send(bridge, { event: "Started", data: { contentLength: 20_000_000 } });
    send(bridge, { event: "Progress", data: { chunkLength: 3_000_000 } });
    send(bridge, { event: "Progress", data: { chunkLength: 2_000_000 } });
    expect(screen.getByText("Downloading update — 25%")).toBeInTheDocument();
    expect(screen.getByTestId("update-progress").style.width).toBe("25%");

    await bridge.last("shell:updater.download_and_install").answer(null);
    expect(screen.getByText("Installing update — QuillBarrow will restart shortly…")).toBeInTheDocument();
    expect(bridge.sent("shell:process.restart")).toHaveLength(1);
  });

  it("shows a failed download's text with Try again, which starts over from 0, and Dismiss hides the card", async () => {
    const bridge = new ScriptedBridge();
    render(<Harness bridge={bridge} />);
    await checkFinding(bridge, release);
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    await settle();
    send(bridge, { event: "Started", data: { contentLength: 100 } });
    send(bridge, { event: "Progress", data: { chunkLength: 60 } });
    await bridge.last("shell:updater.download_and_install").fail("The signature verification failed");
    expect(screen.getByText("The signature verification failed")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(bridge.sent("shell:updater.download_and_install")).toHaveLength(2);
    expect(latest!.progress).toEqual({ downloaded: 0, total: null });
    await bridge.last("shell:updater.download_and_install").fail("The download broke off before it was complete");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Update available")).toBeNull();
  });

  it("hides the card on Later until a later check finds the release again", async () => {
    const bridge = new ScriptedBridge();
    render(<Harness bridge={bridge} />);
    await checkFinding(bridge, release);
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByText("Update available")).toBeNull();
    await checkFinding(bridge, release);
    expect(screen.getByText("Update available")).toBeInTheDocument();
  });

  it("never shows more than 100 percent", () => {
    expect(downloadPercent({ downloaded: 5_000_000, total: 20_000_000 })).toBe(25);
    expect(downloadPercent({ downloaded: 30, total: 20 })).toBe(100);
    expect(downloadPercent({ downloaded: 30, total: null })).toBeNull();
    expect(downloadPercent({ downloaded: 30, total: 0 })).toBeNull();
  });
});
