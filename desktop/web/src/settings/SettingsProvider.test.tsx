import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { SettingsView } from "../bridge/records";
import { ScriptedBridge } from "../test/scriptedBridge";
import { keepOriginal, SettingsProvider, useSettings, type SettingsContextValue } from "./SettingsProvider";
import { ThemeSwitch } from "./ThemeSwitch";
import { settingsView } from "../test/settingsRecords";

const view = settingsView;

const root = document.documentElement;
afterEach(() => root.removeAttribute("data-theme"));

// Renders the provider and hands the test its current value.
function mount() {
  const bridge = new ScriptedBridge();
  const seen: { current: SettingsContextValue | null } = { current: null };
  const Probe = () => {
    seen.current = useSettings();
    return null;
  };
  render(
    <SettingsProvider bridge={bridge}>
      <Probe />
      <ThemeSwitch />
    </SettingsProvider>,
  );
  return { bridge, value: () => seen.current! };
}

const allNull = {
  tmdbApiKey: null,
  metadataProvider: null,
  preferredLanguage: null,
  theme: null,
  outputFolder: null,
  organiseIntoLibrary: null,
  moviesLibraryFolder: null,
  tvLibraryFolder: null,
  keepOriginal: null,
  inspectSubtitlesOnScan: null,
  showPosterArtwork: null,
  offlineMode: null,
  notifyQueue: null,
  queueFinishAction: null,
};

describe("SettingsProvider", () => {
  it("loads once, applies the loaded theme, and counts keep_original as true until then", async () => {
    const { bridge, value } = mount();
    expect(bridge.sent("get_settings")).toHaveLength(1);
    expect(value()).toMatchObject({ settings: null, loading: true, saving: false });
    expect(keepOriginal(value().settings)).toBe(true);
    await act(() => bridge.last("get_settings").answer(view({ theme: "dark" })));
    expect(value().loading).toBe(false);
    expect(keepOriginal(value().settings)).toBe(false);
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(screen.getByRole("radio", { name: "Dark" })).toHaveAttribute("aria-checked", "true");
  });

  it("a failed load is silent: defaults, loading over, no theme set", async () => {
    const { bridge, value } = mount();
    await act(() => bridge.last("get_settings").fail("could not determine the app settings directory"));
    expect(value()).toMatchObject({ settings: null, loading: false });
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a save sends every key, null where not given, and the theme follows the answer", async () => {
    const { bridge, value } = mount();
    await act(() => bridge.last("get_settings").answer(view({ theme: "dark" })));
    fireEvent.click(screen.getByRole("radio", { name: "System" }));
    expect(value().saving).toBe(true);
    expect(bridge.last("update_settings").args).toEqual({ ...allNull, theme: "system" });
    await act(() => bridge.last("update_settings").answer(view({ theme: "system" })));
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(value().saving).toBe(false);
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await act(() => bridge.last("update_settings").answer(view({ theme: "dark" })));
    expect(root.getAttribute("data-theme")).toBe("dark");

    // A change of the output folder leaves the theme alone, even when the
    // answer carries another one.
    let saved: SettingsView | undefined;
    act(
      () =>
        void value()
          .save({ outputFolder: "/out" })
          .then((answer) => (saved = answer)),
    );
    expect(bridge.last("update_settings").args).toEqual({ ...allNull, outputFolder: "/out" });
    await act(() => bridge.last("update_settings").answer(view({ theme: "light", output_folder: "/out" })));
    expect(saved?.output_folder).toBe("/out");
    expect(value().settings?.output_folder).toBe("/out");
    expect(root.getAttribute("data-theme")).toBe("dark");
  });

  it("a refused save rejects with the native text, keeps the stored settings, and the switch shows the text beside it", async () => {
    const { bridge, value } = mount();
    await act(() => bridge.last("get_settings").answer(view({ theme: "light" })));
    const text = "TMDB needs your own API key — add one in Settings before choosing it.";
    let refused = "";
    act(
      () =>
        void value()
          .save({ metadataProvider: "tmdb" })
          .catch((error: Error) => (refused = error.message)),
    );
    await act(() => bridge.last("update_settings").fail(text));
    expect(refused).toBe(text);
    expect(value().settings?.metadata_provider).toBe("omdb");
    expect(value().saving).toBe(false);

    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await act(() => bridge.last("update_settings").fail("could not write settings.json: No space left on device"));
    expect(screen.getByRole("alert")).toHaveTextContent("could not write settings.json: No space left on device");
    expect(screen.getByRole("radio", { name: "Light" })).toHaveAttribute("aria-checked", "true");
    expect(root.getAttribute("data-theme")).toBe("light");
  });

  it("useSettings outside the provider fails at once", () => {
    const Lone = () => {
      useSettings();
      return null;
    };
    expect(() => render(<Lone />)).toThrow("useSettings() must be called within a SettingsProvider");
  });
});
