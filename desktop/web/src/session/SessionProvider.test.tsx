import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { SessionFileRecord } from "../bridge/records";
import { ConfirmProvider, useFailureAlert } from "../controls/ConfirmDialog";
import { ScriptedBridge, settle } from "../test/scriptedBridge";
import { SessionFileList } from "./SessionFileList";
import { SessionProvider, useSessionFile, useSessionStore } from "./SessionProvider";
import { sessionFile } from "../test/sessionRecords";

const record = (path: string, extra: Partial<SessionFileRecord> = {}): SessionFileRecord =>
  sessionFile(path, {
    container: "matroska",
    duration_ms: 61_000,
    tracks: [{ track_index: 0, track_type: "audio", language: "eng", codec: "aac", name: "" }],
    ...extra,
  });

// A control that edits a track and shows a refusal the way every view does.
function KeepButton({ path }: { path: string }) {
  const { store } = useSessionStore();
  const showFailure = useFailureAlert();
  const file = useSessionFile(path);
  return (
    <button type="button" onClick={() => store.updateTrackField(path, 0, "action", false).catch(showFailure)}>
      Keep {file?.tracks?.[0]?.action ?? "undecided"}
    </button>
  );
}

describe("the session store on the page", () => {
  it("shows files as their scan events arrive and follows events only while mounted", () => {
    const bridge = new ScriptedBridge();
    const { unmount } = render(
      <SessionProvider bridge={bridge}>
        <SessionFileList />
      </SessionProvider>,
    );
    act(() => {
      bridge.emit(
        "scan:file-result",
        record("/v/One.mkv", {
          analyzing: true,
          tracks: [{ track_index: 0, track_type: "audio", language: "", codec: "aac", name: "", scanning: true }],
        }),
      );
      bridge.emit(
        "scan:file-result",
        record("C:\\v\\Two.mp4", {
          error: "QuillBarrow couldn't read this file — it may be malformed or corrupt. (moov atom not found)",
          tracks: [],
        }),
      );
    });
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((row) => row.querySelector(".fileName")?.textContent)).toEqual(["One.mkv", "Two.mp4"]);
    expect(within(rows[0]!).getByText("Reading")).toBeInTheDocument();
    expect(within(rows[0]!).getByText("1:01")).toBeInTheDocument();
    expect(within(rows[1]!).getByText(/moov atom not found/)).toBeInTheDocument();
    expect(screen.getByTestId("file-count")).toHaveTextContent("2 files");
    act(() => bridge.emit("scan:file-result", record("/v/One.mkv")));
    expect(within(screen.getAllByRole("listitem")[0]!).getByText("Ready")).toBeInTheDocument();
    unmount();
    expect(bridge.listening("scan:file-result")).toBe(0);
  });

  it("a refused edit's native text reaches the page in an alert, unchanged", async () => {
    const bridge = new ScriptedBridge();
    render(
      <ConfirmProvider>
        <SessionProvider bridge={bridge}>
          <KeepButton path="/v/One.mkv" />
        </SessionProvider>
      </ConfirmProvider>,
    );
    act(() => bridge.emit("scan:file-result", record("/v/One.mkv")));
    fireEvent.click(screen.getByRole("button", { name: "Keep undecided" }));
    const text = "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";
    await act(() => bridge.last("update_track_field").fail(text));
    expect(await screen.findByRole("alertdialog")).toHaveTextContent(text);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    fireEvent.click(screen.getByRole("button", { name: "Keep undecided" }));
    await act(async () => {
      await bridge.last("update_track_field").answer({
        tracks: [{ track_index: 0, track_type: "audio", language: "eng", codec: "aac", name: "", action: "keep" }],
        destination_path: null,
        library_note: null,
      });
      await settle();
    });
    expect(screen.getByRole("button", { name: "Keep keep" })).toBeInTheDocument();
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("useSessionStore outside its provider fails at once", () => {
    const Lone = () => {
      useSessionStore();
      return null;
    };
    expect(() => render(<Lone />)).toThrow("useSessionStore() must be called within a SessionProvider");
  });
});
