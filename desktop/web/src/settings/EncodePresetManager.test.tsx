import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useCompressStore } from "../compress/compressStore";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { presetRow, stateView } from "../test/compressRecords";
import { ScriptedBridge } from "../test/scriptedBridge";
import { EncodePresetManager, exportedAllText, importedText, transferHint } from "./EncodePresetManager";

function Manager({ bridge }: { bridge: ScriptedBridge }) {
  const store = useCompressStore(bridge);
  return <EncodePresetManager bridge={bridge} store={store} />;
}

const saved = (id: string, name: string) => presetRow(id, { name, is_custom: true, group: "Your presets" });
const builtIns = [
  presetRow("1080p-balanced", { name: "1080p Balanced", description: "A sensible size for HD." }),
  presetRow("720p-small", { name: "720p Small", hidden: true, description: "Small files." }),
  presetRow("4k-hdr", { name: "4K HDR", group: "4K" }),
];

// The manager inside its provider, before any answer.
function renderManager() {
  const bridge = new ScriptedBridge();
  render(
    <ConfirmProvider>
      <Manager bridge={bridge} />
    </ConfirmProvider>,
  );
  return bridge;
}

async function mount(
  rows = builtIns,
  state = stateView({ active_preset_id: "1080p-balanced", default_preset_id: "4k-hdr" }),
) {
  const bridge = renderManager();
  await act(async () => {
    await bridge.last("get_compress_state").answer(state);
    await bridge.last("list_encode_presets").answer(rows);
  });
  return bridge;
}

const row = (id: string) => {
  const found = screen.getAllByTestId("preset-row").find((element) => element.dataset.id === id);
  if (!found) throw new Error(`no row ${id}`);
  return within(found);
};
const errorLine = () => screen.queryByRole("alert")?.textContent ?? null;
const messageLine = () => screen.queryByRole("status")?.textContent ?? null;

describe("the encode preset manager's words", () => {
  it.each([
    [0, "Import a single preset or a whole exported set. Save a preset below and it can be exported too."],
    [1, "Export your one saved preset, or use its own Export button. Import takes a single preset or a whole set."],
    [
      3,
      "Export all 3 of your saved presets as one file, or use a preset's own Export button for just that one. Import takes either.",
    ],
  ])("with %i saved presets the hint reads as it should", (count, hint) => {
    expect(transferHint(count)).toBe(hint);
  });

  it.each([
    [1, "Exported 1 preset to one file."],
    [4, "Exported 4 presets to one file."],
  ])("exporting %i says %s", (count, text) => expect(exportedAllText(count)).toBe(text));

  it.each([
    [[{ name: "Film night" }], "Imported “Film night”."],
    [[{ name: "a" }, { name: "b" }, { name: "c" }], "Imported 3 presets."],
    [[], "Imported 0 presets."],
  ])("importing %o says %s", (list, text) => expect(importedText(list)).toBe(text));
});

describe("the encode preset manager", () => {
  it("lists groups, marks and hidden rows, and offers no export of all and no delete without saved presets", async () => {
    await mount();
    const headings = screen.getAllByText(/^(HD|4K|Your presets)$/).map((element) => element.textContent);
    expect(headings).toEqual(["HD", "4K"]);
    expect(row("1080p-balanced").getByText(/1080p Balanced/).textContent).toBe("1080p Balanced · In use");
    expect(row("4k-hdr").getByText(/4K HDR/).textContent).toBe("4K HDR · Default");
    expect(row("4k-hdr").getByRole("button", { name: "Set default" })).toBeDisabled();
    expect(row("720p-small").getByText(/720p Small/).textContent).toBe("720p Small · Hidden");
    expect(row("720p-small").getByRole("button", { name: "Show" })).toBeEnabled();
    expect(row("1080p-balanced").getByRole("button", { name: "Hide" })).toBeEnabled();
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
    expect(screen.getByRole("button", { name: "Export all…" })).toBeDisabled();
    expect(screen.getByText(transferHint(0))).toBeInTheDocument();
    expect(row("1080p-balanced").getByText("A sensible size for HD.")).toBeInTheDocument();
  });

  it("marks a row that is both in use and the default only as in use", async () => {
    await mount(builtIns, stateView({ active_preset_id: "4k-hdr", default_preset_id: "4k-hdr" }));
    expect(row("4k-hdr").getByText(/4K HDR/).textContent).toBe("4K HDR · In use");
    expect(row("4k-hdr").getByRole("button", { name: "Set default" })).toBeDisabled();
  });

  it("marks nothing until the store has its first state", async () => {
    const bridge = renderManager();
    await act(async () => {
      await bridge.last("get_compress_state").fail("get_compress_state is not available yet");
      await bridge.last("list_encode_presets").answer(builtIns);
    });
    expect(screen.queryByText(/In use|Default/)).toBeNull();
  });

  it("saves only a name with something in it, then empties the field", async () => {
    const bridge = await mount();
    const field = screen.getByPlaceholderText("Preset name");
    const button = screen.getByRole("button", { name: "Save" });
    fireEvent.change(field, { target: { value: "   " } });
    expect(button).toBeDisabled();
    fireEvent.change(field, { target: { value: "  Film night " } });
    fireEvent.click(button);
    expect(bridge.last("save_encode_preset").args).toEqual({ name: "Film night" });
    expect(screen.getByRole("button", { name: "Import presets…" })).toBeDisabled();
    await act(() =>
      bridge.last("save_encode_preset").answer({ id: "custom-film-night", name: "Film night", is_custom: true }),
    );
    await act(async () => {
      await bridge.last("list_encode_presets").answer([saved("custom-film-night", "Film night"), ...builtIns]);
      await bridge.last("get_compress_state").answer(stateView({ active_preset_id: "custom-film-night" }));
    });
    expect((field as HTMLInputElement).value).toBe("");
    expect(row("custom-film-night").getByText(/Film night/).textContent).toBe("Film night · In use");
    expect(row("custom-film-night").getByRole("button", { name: "Delete" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Export all…" })).toBeEnabled();
  });

  it("exports one preset under its own name and all of them under the bundle name", async () => {
    const bridge = await mount([saved("custom-mine", "Mine"), saved("custom-two", "Two"), ...builtIns]);
    fireEvent.click(row("custom-mine").getByRole("button", { name: "Export…" }));
    expect(bridge.last("shell:dialog.save").args).toEqual({
      defaultPath: "Mine.json",
      filters: [{ name: "QuillBarrow preset", extensions: ["json"] }],
    });
    await act(() => bridge.last("shell:dialog.save").answer("/out/Mine.json"));
    expect(bridge.last("export_encode_preset").args).toEqual({ id: "custom-mine", path: "/out/Mine.json" });
    await act(() => bridge.last("export_encode_preset").answer(null));
    expect(messageLine()).toBe("Exported “Mine”.");

    fireEvent.click(screen.getByRole("button", { name: "Export all…" }));
    expect(messageLine()).toBeNull();
    expect(bridge.last("shell:dialog.save").args).toEqual({
      defaultPath: "quillbarrow-presets.json",
      filters: [{ name: "QuillBarrow presets", extensions: ["json"] }],
    });
    await act(() => bridge.last("shell:dialog.save").answer("/out/all.json"));
    expect(bridge.last("export_all_encode_presets").args).toEqual({ path: "/out/all.json" });
    await act(() => bridge.last("export_all_encode_presets").answer(2));
    expect(messageLine()).toBe("Exported 2 presets to one file.");
  });

  it("imports through the open dialog and shows a refusal's text unchanged", async () => {
    const bridge = await mount();
    fireEvent.click(screen.getByRole("button", { name: "Import presets…" }));
    expect(bridge.last("shell:dialog.open").args).toEqual({
      multiple: false,
      directory: false,
      filters: [{ name: "QuillBarrow presets", extensions: ["json"] }],
    });
    await act(() => bridge.last("shell:dialog.open").answer("/in/bad.json"));
    expect(bridge.last("import_encode_presets").args).toEqual({ path: "/in/bad.json" });
    const refusal =
      "this preset's `extra_options` contains encoder parameters that read or write files (or characters that aren't valid there) — the import was refused";
    await act(() => bridge.last("import_encode_presets").fail(refusal));
    expect(errorLine()).toBe(refusal);
    expect(bridge.sent("list_encode_presets")).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "Import presets…" }));
    expect(errorLine()).toBeNull();
    await act(() => bridge.last("shell:dialog.open").answer("/in/three.json"));
    const three = [saved("a", "A"), saved("b", "B"), saved("c", "C")];
    await act(() => bridge.last("import_encode_presets").answer(three));
    expect(messageLine()).toBeNull();
    await act(() => bridge.last("list_encode_presets").answer([...three, ...builtIns]));
    expect(messageLine()).toBe("Imported 3 presets.");
    expect(screen.getAllByText("Your presets")).toHaveLength(1);
    expect(screen.getByText(transferHint(3))).toBeInTheDocument();
  });

  it("changes nothing when a file dialog is cancelled, and clears the lines it had", async () => {
    const bridge = await mount([saved("custom-mine", "Mine"), ...builtIns]);
    fireEvent.click(row("custom-mine").getByRole("button", { name: "Delete" }));
    await act(() => bridge.last("delete_encode_preset").fail("could not write encode_presets.json"));
    expect(errorLine()).toBe("could not write encode_presets.json");
    fireEvent.click(screen.getByRole("button", { name: "Export all…" }));
    await act(() => bridge.last("shell:dialog.save").answer(null));
    expect(errorLine()).toBeNull();
    expect(messageLine()).toBeNull();
    expect(bridge.sent("export_all_encode_presets")).toHaveLength(0);
  });

  it("asks before it swaps the encoder of a preset used here that can't run on this computer", async () => {
    const bridge = await mount();
    fireEvent.click(row("4k-hdr").getByRole("button", { name: "Use" }));
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() =>
      bridge
        .last("get_compress_state")
        .answer(stateView({ active_preset_id: "4k-hdr", batch_settings: { encoder: "qsv" } })),
    );
    const dialog = screen.getByRole("alertdialog", { name: "This preset can't run here" });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Keep H.265 (Quick Sync)" })));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.sent("update_compress_settings")).toHaveLength(0);
    expect(errorLine()).toBeNull();
  });

  it("hides, shows, sets the default and uses a preset, and a message from an export stays meanwhile", async () => {
    const bridge = await mount();
    fireEvent.click(row("4k-hdr").getByRole("button", { name: "Export…" }));
    await act(() => bridge.last("shell:dialog.save").answer("/out/4K HDR.json"));
    await act(() => bridge.last("export_encode_preset").answer(null));
    fireEvent.click(row("1080p-balanced").getByRole("button", { name: "Hide" }));
    expect(bridge.last("set_encode_preset_hidden").args).toEqual({ id: "1080p-balanced", hidden: true });
    fireEvent.click(row("720p-small").getByRole("button", { name: "Show" }));
    expect(bridge.last("set_encode_preset_hidden").args).toEqual({ id: "720p-small", hidden: false });
    fireEvent.click(row("720p-small").getByRole("button", { name: "Set default" }));
    expect(bridge.last("set_default_encode_preset").args).toEqual({ id: "720p-small" });
    fireEvent.click(row("4k-hdr").getByRole("button", { name: "Use" }));
    await act(() => bridge.last("apply_compress_preset").fail("apply_compress_preset is not available yet"));
    expect(errorLine()).toBe("apply_compress_preset is not available yet");
    expect(messageLine()).toBe("Exported “4K HDR”.");
  });
});
