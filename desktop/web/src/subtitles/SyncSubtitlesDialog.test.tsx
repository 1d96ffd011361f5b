import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ScriptedBridge } from "../test/scriptedBridge";
import { SyncSubtitlesDialog } from "./SyncSubtitlesDialog";
import type { SyncSession } from "../bridge/records";

const minus = "\u2212";

function session(overrides: Partial<SyncSession> = {}): SyncSession {
  return {
    cues: [
      { start_ms: 1000, end_ms: 2000, text: "One" },
      { start_ms: 3000, end_ms: 4000, text: "Two" },
    ],
    window: { start_ms: 0, len_ms: 60_000, lines: 2 },
    offset_ms: 0,
    max_offset_ms: 600_000,
    is_image_based: false,
    has_images: false,
    audio_stream: 1,
    duration_ms: 90_000,
    mime: 'video/mp4; codecs="avc1.42C01F, mp4a.40.2"',
    section_count: 7,
    ...overrides,
  };
}

function open(onSave = vi.fn(() => Promise.resolve()), onClose = vi.fn()) {
  const bridge = new ScriptedBridge();
  render(
    <SyncSubtitlesDialog
      bridge={bridge}
      path="/films/a.mkv"
      trackIndex={3}
      title="English"
      meta="track 3"
      onSave={onSave}
      onClose={onClose}
    />,
  );
  return { bridge, onSave, onClose };
}

describe("the Sync subtitles dialog", () => {
  it("shows why there is no session, alone, with Save disabled", async () => {
    const { bridge } = open();
    expect(bridge.last("get_sync_session").args).toEqual({ path: "/films/a.mkv", trackIndex: 3, section: 0 });
    await act(() => bridge.last("get_sync_session").fail("still scanning tracks — try again once scanning finishes"));
    expect(screen.getByRole("alert").textContent).toBe("still scanning tracks — try again once scanning finishes");
    expect(screen.queryByRole("button", { name: "Line is now" })).toBeNull();
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
  });

  it("moves the offset only once the stored one is known, so a quick nudge is not lost to it", async () => {
    const { bridge, onSave } = open();
    const later = screen.getByRole("button", { name: "Later by 1000 milliseconds" });
    expect(later).toHaveProperty("disabled", true);
    expect(screen.getByRole("textbox", { name: "Offset in milliseconds" })).toHaveProperty("disabled", true);
    fireEvent.click(later);
    fireEvent.keyDown(screen.getByTestId("sync-dialog"), { key: ">" });
    await act(() => bridge.last("get_sync_session").answer(session({ offset_ms: 250 })));
    expect(screen.getByTestId("sync-offset").textContent).toBe("+0.250 s");
    fireEvent.click(later);
    expect(screen.getByTestId("sync-offset").textContent).toBe("+1.250 s");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(onSave).toHaveBeenCalledWith(1250);
  });

  it("says so when the web view can't play the preview, and the offset still works and saves", async () => {
    const { bridge, onSave, onClose } = open();
    await act(() => bridge.last("get_sync_session").answer(session({ offset_ms: -1500 })));
    // The test's web view has no Media Source: nothing is asked of the native side.
    expect(screen.getByText("This system's web view can't play the preview format.")).toBeTruthy();
    expect(bridge.sent("start_sync_preview")).toHaveLength(0);
    expect(screen.getByText(/track 3 · previewing 0:00–1:00, 2 lines/)).toBeTruthy();
    expect(screen.getByTestId("sync-offset").textContent).toBe(`${minus}1.500 s`);
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toHaveProperty("disabled", true);

    const body = screen.getByTestId("sync-dialog");
    fireEvent.keyDown(body, { key: "." });
    fireEvent.keyDown(body, { key: ">" });
    expect(screen.getByTestId("sync-offset").textContent).toBe(`${minus}0.450 s`);
    fireEvent.keyDown(body, { key: ",", shiftKey: true });
    expect(screen.getByTestId("sync-offset").textContent).toBe(`${minus}1.450 s`);
    // Enter in the typed box commits it, and is not "Line is now".
    const typed = screen.getByRole("textbox", { name: "Offset in milliseconds" });
    fireEvent.change(typed, { target: { value: "abc" } });
    fireEvent.blur(typed);
    expect((typed as HTMLInputElement).value).toBe("-1450");
    fireEvent.change(typed, { target: { value: "-1500" } });
    fireEvent.keyDown(typed, { key: "Enter" });
    expect(save).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Later by 50 milliseconds" }));
    expect(
      screen.getByText("The first line would start before the film does, and is dropped when the file is written."),
    ).toBeTruthy();

    // Another section keeps the offset being edited.
    fireEvent.click(screen.getByRole("button", { name: "Try another section" }));
    expect(bridge.last("get_sync_session").args.section).toBe(1);
    await act(() =>
      bridge
        .last("get_sync_session")
        .answer(session({ offset_ms: 0, window: { start_ms: 10_000, len_ms: 60_000, lines: 1 } })),
    );
    expect(screen.getByTestId("sync-offset").textContent).toBe(`${minus}1.450 s`);

    await act(async () => fireEvent.click(save));
    expect(onSave).toHaveBeenCalledWith(-1450);
    expect(onClose).toHaveBeenCalled();
  });

  it("keeps the dialog open with the failure when saving fails", async () => {
    const { bridge, onClose } = open(vi.fn(() => Promise.reject(new Error("the queue holds this file"))));
    await act(() => bridge.last("get_sync_session").answer(session()));
    fireEvent.click(screen.getByRole("button", { name: "Earlier by 1000 milliseconds" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(screen.getByText("the queue holds this file")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByTestId("sync-dialog"), { key: "Escape" });
    expect(onClose).toHaveBeenCalled();
  });
});
