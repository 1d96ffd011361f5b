import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { EncodeSettingsForm } from "./EncodeSettingsForm";
import { audioTableKeys, editedKeys, encodeFormTabs, presetOnlyKeys, type FormTab } from "./encodeFields";

// The keys the native side reads and writes, taken from its own key table
// so that a field added there without a control here (or the other way
// round) fails this test.
function nativeKeys(): string[] {
  const source = readFileSync(resolve(import.meta.dirname, "../../../../core/encode/encode_settings.cpp"), "utf8");
  return [...source.matchAll(/^\s*\{"([a-z0-9_]+)",\s*[A-Za-z]+Field\{/gm)].map((match) => match[1]!);
}

const everything = { encoder_capabilities: {} };

function showTab(tab: FormTab, settings: Record<string, unknown>, context = everything) {
  return render(<EncodeSettingsForm tab={tab} settings={settings} context={context} onChange={() => undefined} />);
}

const optionLabels = (name: string) =>
  within(screen.getByRole("combobox", { name }))
    .getAllByRole("option")
    .map((option) => option.textContent);

describe("the encode settings field table", () => {
  it("has a row for every native key and a native key for every row, each once", () => {
    const native = nativeKeys();
    expect(native.length).toBeGreaterThanOrEqual(50);
    const page = [...editedKeys(), ...audioTableKeys, ...presetOnlyKeys];
    expect(new Set(page).size).toBe(page.length);
    expect([...page].sort()).toEqual([...native].sort());
  });

  it("hides Tune, Profile and Level for Passthrough, and Level for Quick Sync", () => {
    showTab("video", { encoder: "copy", quality_mode: "quality" });
    expect(screen.getAllByRole("combobox")).toHaveLength(7);
    for (const name of [
      /^Video encoder/,
      /^Encoder preset/,
      /^Bit depth/,
      /^Rate control/,
      /^Color range/,
      /^Framerate mode/,
      /^Framerate$/,
    ])
      expect(screen.getByRole("combobox", { name })).toBeInTheDocument();
    for (const name of [/^Tune/, /^Profile/, /^Level/]) expect(screen.queryByRole("combobox", { name })).toBeNull();
    expect(screen.getByRole("slider")).toBeInTheDocument();
    document.body.innerHTML = "";
    showTab("video", { encoder: "qsv" });
    expect(optionLabels("Profile")).toEqual(["Auto", "main", "main10", "RExt"]);
    expect(screen.queryByRole("combobox", { name: "Level" })).toBeNull();
    expect(screen.queryByRole("combobox", { name: "Tune" })).toBeNull();
  });

  it("offers 12-bit only to x265 and the tunes of the chosen encoder", () => {
    showTab("video", { encoder: "x265" });
    expect(optionLabels("Bit depth")).toEqual(["8-bit", "10-bit", "12-bit"]);
    expect(optionLabels("Tune")).toEqual(["None", "animation", "grain", "fastdecode"]);
    document.body.innerHTML = "";
    showTab("video", { encoder: "x264" });
    expect(optionLabels("Bit depth")).toEqual(["8-bit", "10-bit"]);
    expect(optionLabels("Tune")).toEqual(["None", "film", "animation", "grain", "stillimage", "fastdecode"]);
  });

  it("runs AV1's quality scale to 63 and shows a stored 70 as 63; no turbo pass for AV1", () => {
    showTab("video", { encoder: "svtav1", quality: 70, two_pass: true });
    const slider = screen.getByRole("slider");
    expect(slider).toHaveAttribute("min", "0");
    expect(slider).toHaveAttribute("max", "63");
    expect(slider).toHaveValue("63");
    expect(screen.getByText("RF")).toBeInTheDocument();
    expect(screen.queryByRole("checkbox", { name: /Turbo first pass/ })).toBeNull();
    document.body.innerHTML = "";
    showTab("video", { encoder: "x265", two_pass: true });
    expect(screen.getByRole("checkbox", { name: /Turbo first pass/ })).toBeInTheDocument();
  });

  it.each([
    ["nvenc", "CQ", "1"],
    ["qsv", "Quality", "1"],
    ["amf", "QP", "0"],
  ])("names %s's quality scale %s from %s", (encoder, label, min) => {
    showTab("video", { encoder, quality: 20 });
    expect(screen.getByText(label, { selector: "label" })).toBeInTheDocument();
    expect(screen.getByRole("slider")).toHaveAttribute("min", min);
  });

  it("lets only Passthrough be chosen when no encoder runs here", () => {
    const none = {
      encoder_capabilities: {
        copy: true,
        x264: false,
        x265: false,
        svtav1: false,
        nvenc: false,
        qsv: false,
        amf: false,
      },
    };
    showTab("video", { encoder: "copy" }, none);
    const options = within(screen.getByRole("combobox", { name: "Video encoder" })).getAllByRole(
      "option",
    ) as HTMLOptionElement[];
    expect(options.filter((option) => !option.disabled).map((option) => option.value)).toEqual(["copy"]);
    expect(options[0]!.textContent).toBe("H.264 (x264): not available on this computer");
  });

  it("hides detection when not deinterlacing, and the Advanced group with no custom field to show", () => {
    showTab("filters", { deinterlace: "off", interlace_detect: "custom", denoise: "off", detelecine: "off" });
    expect(screen.queryByRole("combobox", { name: /Interlace detection/ })).toBeNull();
    expect(screen.queryByText("Custom idet params")).toBeNull();
    expect(screen.queryByText("Advanced")).toBeNull();
    document.body.innerHTML = "";
    showTab("filters", {
      deinterlace: "yadif_frame",
      interlace_detect: "custom",
      denoise: "nlmeans",
      denoise_preset: "light",
    });
    expect(screen.getByText("Advanced")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("intl_thres=1.04:prog_thres=1.5:rep_thres=3")).toBeInTheDocument();
    expect(screen.queryByPlaceholderText("s=3.0:p=7:r=15")).toBeNull();
    expect(screen.getByRole("combobox", { name: /Tune/ })).toBeInTheDocument();
  });

  it("keeps every tab's groups to keys of the native table", () => {
    const native = new Set(nativeKeys());
    for (const [tab, groups] of Object.entries(encodeFormTabs)) {
      for (const field of groups.flatMap((group) => group.fields))
        expect(native.has(field.key), `${tab}: ${field.key}`).toBe(true);
    }
  });
});
