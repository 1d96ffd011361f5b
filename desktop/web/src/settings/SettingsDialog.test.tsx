import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppPreset, SettingsView } from "../bridge/records";
import { useCompressStore } from "../compress/compressStore";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { ScriptedBridge } from "../test/scriptedBridge";
import type { Updater } from "../updater/useUpdater";
import { SettingsDialog, providerWarning, type SettingsTab } from "./SettingsDialog";
import { SettingsProvider } from "./SettingsProvider";
import { settingsView } from "../test/settingsRecords";

const view = (extra: Partial<SettingsView> = {}): SettingsView =>
  settingsView({ output_folder: "/out", keep_original: true, ...extra });

const preset = (extra: Partial<AppPreset> = {}): AppPreset => ({
  prefer_sdh_over_full: false,
  remove_other_languages: true,
  remove_commentary: false,
  keep_only_one_subtitle_per_language: false,
  remove_duplicate_subtitles: true,
  confidence_threshold: 0.6,
  remove_alternate_audio: false,
  auto_container_title: true,
  naming_preset: "plex",
  movie_template: "{title} ({year})",
  tv_template: "{title} - {se}",
  movie_folder_template: "{title} ({year})",
  tv_folder_template: "{title}/Season {season}",
  ...extra,
});

const updater = (extra: Partial<Updater> = {}): Updater => ({
  status: "idle",
  update: null,
  progress: { downloaded: 0, total: null },
  error: null,
  promptDismissed: false,
  checkForUpdates: vi.fn(async () => undefined),
  installUpdate: vi.fn(async () => undefined),
  dismissPrompt: () => undefined,
  ...extra,
});

let openWith: (tab: SettingsTab | null) => void = () => undefined;

function Harness({ bridge, updates }: { bridge: ScriptedBridge; updates: Updater }) {
  const compress = useCompressStore(bridge);
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<SettingsTab | null>(null);
  openWith = (next) => {
    setTab(next);
    setOpen(true);
  };
  return (
    <SettingsDialog
      bridge={bridge}
      open={open}
      onClose={() => setOpen(false)}
      tab={tab}
      compress={compress}
      updater={updates}
    />
  );
}

afterEach(() => document.documentElement.removeAttribute("data-theme"));

// The dialog's harness inside the providers, before any answer.
function renderDialog(updates = updater()) {
  const bridge = new ScriptedBridge();
  render(
    <ConfirmProvider>
      <SettingsProvider bridge={bridge}>
        <Harness bridge={bridge} updates={updates} />
      </SettingsProvider>
    </ConfirmProvider>,
  );
  return bridge;
}

async function mount({
  settings = view(),
  active = preset(),
  updates = updater(),
  tab = null as SettingsTab | null,
} = {}) {
  const bridge = renderDialog(updates);
  await act(async () => {
    await bridge.last("get_settings").answer(settings);
    await bridge.last("get_active_preset").answer(active);
  });
  act(() => openWith(tab));
  return bridge;
}

const tabNamed = (name: string) => screen.getByRole("tab", { name });
const selectNamed = (name: string) => screen.getByLabelText(name) as HTMLSelectElement;

async function saved(bridge: ScriptedBridge, answer: SettingsView) {
  await act(() => bridge.last("update_settings").answer(answer));
}

// The keys a save sent, without the ones left as they are.
const sentKeys = (bridge: ScriptedBridge) =>
  Object.fromEntries(Object.entries(bridge.last("update_settings").args).filter(([, value]) => value !== null));

describe("the Settings dialog's frame", () => {
  it("opens on General, keeps the tab it was left on, and follows a tab it is opened with", async () => {
    await mount();
    expect(tabNamed("General")).toHaveAttribute("aria-selected", "true");
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual([
      "General",
      "Naming & Tracks",
      "Encode presets",
      "Logs",
    ]);
    fireEvent.click(tabNamed("Naming & Tracks"));
    fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    act(() => openWith(null));
    expect(tabNamed("Naming & Tracks")).toHaveAttribute("aria-selected", "true");
    fireEvent.click(screen.getByTestId("settings-backdrop"));
    act(() => openWith("logs"));
    expect(tabNamed("Logs")).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("radio", { name: "Encode history" })).toHaveAttribute("aria-checked", "true");
  });
});

describe("the General tab", () => {
  it("offers TMDB disabled without a key, and says why", async () => {
    await mount({ settings: view({ lookup_service_available: true }) });
    const options = [...selectNamed("Metadata source").options].map((option) => [
      option.value,
      option.textContent,
      option.disabled,
    ]);
    expect(options).toEqual([
      ["omdb", "OMDb (built-in, no setup needed)", false],
      ["tmdb", "TMDB (add your API key below first)", true],
    ]);
    expect(screen.getByText(/^Used to look up movie\/show titles/).textContent).toBe(
      "Used to look up movie/show titles and episode names for renaming. TMDB needs your own free API key — add it below to switch.",
    );
    expect(screen.getByLabelText("TMDB API key")).toHaveAttribute("placeholder", "Paste your API key");
    expect(screen.queryByRole("button", { name: "Remove key" })).toBeNull();
  });

  it("saves a pasted key and TMDB in one save, empties the field and never shows the key", async () => {
    const bridge = await mount();
    const field = screen.getByLabelText("TMDB API key") as HTMLInputElement;
    expect(field.type).toBe("password");
    fireEvent.change(field, { target: { value: "  secret-key-1234  " } });
    fireEvent.blur(field);
    expect(sentKeys(bridge)).toEqual({ tmdbApiKey: "secret-key-1234", metadataProvider: "tmdb" });
    await saved(
      bridge,
      view({
        tmdb_configured: true,
        tmdb_available: true,
        metadata_provider: "tmdb",
        active_metadata_provider: "tmdb",
      }),
    );
    expect(field.value).toBe("");
    expect(field).toHaveAttribute("placeholder", "Paste a new key to replace the saved one");
    expect(screen.getByText("A key is saved and in use.")).toBeInTheDocument();
    expect(document.body.textContent).not.toContain("secret-key-1234");
    expect(selectNamed("Metadata source").value).toBe("tmdb");
  });

  it("says where a key is kept when no credential store took it", async () => {
    await mount({
      settings: view({
        tmdb_configured: true,
        tmdb_available: true,
        metadata_provider: "tmdb",
        active_metadata_provider: "tmdb",
        tmdb_key_file: "/home/u/.config/QuillBarrow/settings.json",
      }),
    });
    expect(
      screen.getByText(
        "A key is saved and in use. No credential store (Secret Service) is running, so it is kept in /home/u/.config/QuillBarrow/settings.json, readable by you alone.",
      ),
    ).toBeInTheDocument();
  });

  it("keeps a refused key typed with the reason under it", async () => {
    const bridge = await mount();
    const field = screen.getByLabelText("TMDB API key") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "bad" } });
    fireEvent.blur(field);
    await act(() => bridge.last("update_settings").fail("could not write settings.json"));
    expect(field.value).toBe("bad");
    expect(screen.getByRole("alert")).toHaveTextContent("could not write settings.json");
    expect(field).toHaveAttribute("aria-invalid", "true");
  });

  it("shows a refused save under the control it came from until a save from there goes through", async () => {
    const bridge = await mount();
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await act(() => bridge.last("update_settings").fail("Permission denied"));
    expect(screen.getByRole("radio", { name: "System" })).toHaveAttribute("aria-checked", "true");
    const reason = screen.getByRole("alert");
    expect(reason).toHaveTextContent("Permission denied");
    expect(reason.previousElementSibling).toHaveAttribute("aria-label", "Theme");
    fireEvent.click(screen.getByLabelText("Notify me when the queue finishes or a file fails"));
    await act(() => bridge.last("update_settings").answer(view({ notify_queue: false })));
    expect(screen.getByRole("alert")).toHaveTextContent("Permission denied");
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await act(() => bridge.last("update_settings").answer(view({ theme: "dark", notify_queue: false })));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("says plainly that a build without the built-in lookup reads titles from file names", async () => {
    await mount();
    const options = [...selectNamed("Metadata source").options].map((option) => option.textContent);
    expect(options).toEqual([
      "File names only (this copy has no built-in lookup)",
      "TMDB (add your API key below first)",
    ]);
    expect(screen.queryByText(/built-in, no setup needed/)).toBeNull();
    expect(screen.getByText(/^Titles and years are read from the file names/).textContent).toBe(
      "Titles and years are read from the file names, since this copy of QuillBarrow has no built-in title lookup. TMDB needs your own free API key — add it below to switch.",
    );
  });

  it("removes a saved key, and warns while the chosen source is not the one in use", async () => {
    const bridge = await mount({
      settings: view({
        tmdb_configured: true,
        tmdb_available: false,
        metadata_provider: "tmdb",
        active_metadata_provider: "omdb",
        lookup_service_available: true,
      }),
    });
    expect(screen.getByRole("status").textContent).toBe(providerWarning);
    expect(screen.getByText("A key is saved. Choose TMDB above to use it.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Remove key" }));
    expect(sentKeys(bridge)).toEqual({ tmdbApiKey: "" });
    await saved(bridge, view());
    expect(screen.queryByRole("status")).toBeNull();
    expect(selectNamed("Metadata source").value).toBe("omdb");
  });

  it("saves each on/off setting with its one key", async () => {
    const bridge = await mount();
    const cases: [string, string, boolean][] = [
      ["Show poster artwork in the rename pane", "showPosterArtwork", false],
      ["Keep the original file — write edits to a new file instead (encodes always do)", "keepOriginal", false],
      ["Work offline — no metadata lookups or update checks", "offlineMode", true],
      ["Notify me when the queue finishes or a file fails", "notifyQueue", false],
    ];
    for (const [label, key, value] of cases) {
      fireEvent.click(screen.getByLabelText(label));
      expect(sentKeys(bridge), label).toEqual({ [key]: value });
      await saved(bridge, view());
    }
  });

  it("saves the output folder on leaving it even unchanged, from Browse…, and empties it with Clear", async () => {
    const bridge = await mount();
    const field = screen.getByLabelText("Output folder") as HTMLInputElement;
    expect(field.value).toBe("/out");
    fireEvent.blur(field);
    expect(sentKeys(bridge)).toEqual({ outputFolder: "/out" });
    await saved(bridge, view());
    fireEvent.click(screen.getByRole("button", { name: "Browse…" }));
    expect(bridge.last("shell:dialog.open").args).toEqual({ multiple: false, directory: true, filters: [] });
    await act(() => bridge.last("shell:dialog.open").answer(null));
    expect(bridge.sent("update_settings")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Browse…" }));
    await act(() => bridge.last("shell:dialog.open").answer("/chosen"));
    expect(field.value).toBe("/chosen");
    expect(sentKeys(bridge)).toEqual({ outputFolder: "/chosen" });
    await saved(bridge, view({ output_folder: "/chosen" }));
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(sentKeys(bridge)).toEqual({ outputFolder: "" });
    await saved(bridge, view({ output_folder: "" }));
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
  });

  it("lists sleep and shut down only where the system can do them", async () => {
    await mount({ settings: view({ power_actions_available: false }) });
    expect([...selectNamed("When the queue is done").options].map((option) => option.textContent)).toEqual([
      "Do nothing",
    ]);
    expect(screen.getByText(/^Sleep and shut down aren't available/)).toBeInTheDocument();
  });

  it("saves the finish action and the theme, and the page takes the saved theme", async () => {
    const bridge = await mount();
    fireEvent.change(selectNamed("When the queue is done"), { target: { value: "shutdown" } });
    expect(sentKeys(bridge)).toEqual({ queueFinishAction: "shutdown" });
    await saved(bridge, view({ queue_finish_action: "shutdown" }));
    expect(selectNamed("When the queue is done").value).toBe("shutdown");
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    expect(sentKeys(bridge)).toEqual({ theme: "dark" });
    await saved(bridge, view({ theme: "dark" }));
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });
});

describe("the About section", () => {
  it.each([
    ["up_to_date", {}, "You're up to date."],
    ["downloading", {}, "Downloading update…"],
    ["installing", {}, "Installing — QuillBarrow will restart shortly…"],
    ["error", { error: "no route to host" }, "Couldn't check for updates: no route to host"],
  ] as const)("in status %s says its line", async (status, extra, line) => {
    await mount({ updates: updater({ status, ...extra }) });
    expect(screen.getByText(line)).toBeInTheDocument();
  });

  it("shows the version once known, checks on a click and offers an update found", async () => {
    const updates = updater({
      status: "available",
      update: { rid: 1, version: "1.0.2", currentVersion: "1.0.1", date: "", body: "", rawJson: {} },
    });
    const bridge = await mount({ updates });
    expect(screen.getByTestId("about-version").textContent).toBe("QuillBarrow …");
    await act(() => bridge.last("shell:app.version").answer("1.0.1"));
    expect(screen.getByTestId("about-version").textContent).toBe("QuillBarrow v1.0.1");
    expect(screen.getByText("Version 1.0.2 is available.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    expect(updates.installUpdate).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(updates.checkForUpdates).toHaveBeenCalledTimes(1);
  });

  it("disables the check while one runs", async () => {
    await mount({ updates: updater({ status: "checking" }) });
    expect(screen.getByRole("button", { name: "Checking…" })).toBeDisabled();
  });
});

describe("the Naming & Tracks tab", () => {
  it("edits the preset key by key and shows what the native side answered", async () => {
    const bridge = await mount({ tab: "naming" });
    fireEvent.click(screen.getByLabelText("Remove commentary tracks by default"));
    expect(bridge.last("update_active_preset").args).toEqual({ updates: { remove_commentary: true } });
    await act(() => bridge.last("update_active_preset").answer(preset({ remove_commentary: true })));
    expect(screen.getByLabelText("Remove commentary tracks by default")).toBeChecked();
    fireEvent.click(screen.getByRole("radio", { name: "High" }));
    expect(bridge.last("update_active_preset").args).toEqual({ updates: { confidence_threshold: 0.8 } });
    await act(() => bridge.last("update_active_preset").fail("invalid type: string, expected f64"));
    expect(screen.getByRole("radio", { name: "Medium" })).toHaveAttribute("aria-checked", "true");
  });

  it("shows the templates only for Custom, sending each edit whole, and keeps them when Plex comes back", async () => {
    const bridge = await mount({ tab: "naming" });
    expect(screen.queryByLabelText("Movie filename template")).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: "Custom" }));
    expect(bridge.last("update_active_preset").args).toEqual({ updates: { naming_preset: "custom" } });
    await act(() => bridge.last("update_active_preset").answer(preset({ naming_preset: "custom" })));
    const movie = screen.getByLabelText("Movie filename template") as HTMLInputElement;
    expect(movie.value).toBe("{title} ({year})");
    expect(screen.getByLabelText("TV show folder template")).toHaveAttribute(
      "placeholder",
      "{title} ({year})/Season {season}",
    );
    fireEvent.change(movie, { target: { value: "{title} [{year}]" } });
    expect(bridge.last("update_active_preset").args).toEqual({ updates: { movie_template: "{title} [{year}]" } });
    await act(() =>
      bridge
        .last("update_active_preset")
        .answer(preset({ naming_preset: "custom", movie_template: "{title} [{year}]" })),
    );
    fireEvent.click(screen.getByRole("radio", { name: "Plex" }));
    expect(bridge.last("update_active_preset").args).toEqual({ updates: { naming_preset: "plex" } });
    await act(() =>
      bridge.last("update_active_preset").answer(preset({ naming_preset: "plex", movie_template: "{title} [{year}]" })),
    );
    expect(screen.queryByLabelText("Movie filename template")).toBeNull();
  });

  it("sends a template typed fast one call at a time, never shows an older answer over newer input, and shows a refusal", async () => {
    const bridge = await mount({ tab: "naming" });
    fireEvent.click(screen.getByRole("radio", { name: "Custom" }));
    await act(() => bridge.last("update_active_preset").answer(preset({ naming_preset: "custom" })));
    const movie = screen.getByLabelText("Movie filename template") as HTMLInputElement;
    movie.focus();
    for (const typed of ["{t", "{ti", "{tit", "{title}"]) fireEvent.change(movie, { target: { value: typed } });
    const templateCalls = () =>
      bridge.sent("update_active_preset").filter((call) => "movie_template" in (call.args.updates as object));
    expect(templateCalls().map((call) => call.args)).toEqual([{ updates: { movie_template: "{t" } }]);

    await act(() => templateCalls()[0]!.answer(preset({ naming_preset: "custom", movie_template: "{t" })));
    expect(movie.value).toBe("{title}");
    expect(templateCalls().map((call) => call.args)).toEqual([
      { updates: { movie_template: "{t" } },
      { updates: { movie_template: "{title}" } },
    ]);
    fireEvent.blur(movie);
    expect(movie.value).toBe("{title}");
    await act(() => templateCalls()[1]!.answer(preset({ naming_preset: "custom", movie_template: "{title}" })));
    expect(movie.value).toBe("{title}");

    fireEvent.change(movie, { target: { value: "{nope}" } });
    await act(() => templateCalls()[2]!.fail("Unknown placeholder {nope}"));
    expect(screen.getByRole("alert")).toHaveTextContent("Unknown placeholder {nope}");
    expect(movie).toHaveAttribute("aria-invalid", "true");
    expect(movie.value).toBe("{nope}");
    fireEvent.change(movie, { target: { value: "{title} ({year})" } });
    await act(() =>
      templateCalls()[3]!.answer(preset({ naming_preset: "custom", movie_template: "{title} ({year})" })),
    );
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("warns beside a template field of every word in braces that is no token, naming the tokens there are", async () => {
    const bridge = await mount({ tab: "naming" });
    fireEvent.click(screen.getByRole("radio", { name: "Custom" }));
    await act(() => bridge.last("update_active_preset").answer(preset({ naming_preset: "custom" })));
    const movie = screen.getByLabelText("Movie filename template") as HTMLInputElement;
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.change(movie, { target: { value: "{titel} ({year})" } });
    // Taken all the same: the warning only says what it will do.
    expect(bridge.last("update_active_preset").args).toEqual({ updates: { movie_template: "{titel} ({year})" } });
    await act(() =>
      bridge
        .last("update_active_preset")
        .answer(preset({ naming_preset: "custom", movie_template: "{titel} ({year})" })),
    );
    fireEvent.blur(movie);
    const warning = screen.getByRole("status");
    expect(warning).toHaveTextContent(
      "{titel} is not a token, so it is written into names as it stands. The tokens are {title}, {year}, {season}, {episode}, {se} and {episode_title}.",
    );
    expect(movie).toHaveAccessibleDescription(warning.textContent!);
    expect(movie).not.toHaveAttribute("aria-invalid");
    // The folder templates are judged alike; a field without stray words says nothing.
    const folder = screen.getByLabelText("TV show folder template") as HTMLInputElement;
    fireEvent.change(folder, { target: { value: "{Title} ({year})/Season {season}" } });
    expect(screen.getAllByRole("status").map((status) => status.textContent)).toEqual([
      warning.textContent,
      "{Title} is not a token, so it is written into names as it stands. The tokens are {title}, {year}, {season}, {episode}, {se} and {episode_title}.",
    ]);
    fireEvent.change(movie, { target: { value: "{title} ({year})" } });
    expect(screen.getAllByRole("status")).toHaveLength(1);
  });

  it("highlights no confidence level for a stored 0.7", async () => {
    await mount({ tab: "naming", active: preset({ confidence_threshold: 0.7 }) });
    const levels = within(screen.getByRole("radiogroup", { name: "Minimum confidence to auto-apply" })).getAllByRole(
      "radio",
    );
    expect(levels.map((level) => level.getAttribute("aria-checked"))).toEqual(["false", "false", "false"]);
  });

  it("shows the library folders only while organising into the library, and saves the language", async () => {
    const bridge = await mount({ tab: "naming" });
    expect(screen.queryByLabelText("Movies folder")).toBeNull();
    fireEvent.click(screen.getByLabelText("Organise into library folders"));
    expect(sentKeys(bridge)).toEqual({ organiseIntoLibrary: true });
    await saved(bridge, view({ organise_into_library: true, movies_library_folder: "/lib/films" }));
    expect((screen.getByLabelText("Movies folder") as HTMLInputElement).value).toBe("/lib/films");
    const tv = screen.getByLabelText("TV shows folder");
    fireEvent.change(tv, { target: { value: "/lib/tv" } });
    fireEvent.blur(tv);
    expect(sentKeys(bridge)).toEqual({ tvLibraryFolder: "/lib/tv" });
    await saved(
      bridge,
      view({ organise_into_library: true, movies_library_folder: "/lib/films", tv_library_folder: "/lib/tv" }),
    );
    fireEvent.change(selectNamed("Preferred language"), { target: { value: "ger" } });
    expect(sentKeys(bridge)).toEqual({ preferredLanguage: "ger" });
    await saved(bridge, view({ organise_into_library: true, preferred_language: "ger" }));
    expect(selectNamed("Preferred language").value).toBe("ger");
    fireEvent.click(screen.getByLabelText("Scan and read subtitle track contents"));
    expect(sentKeys(bridge)).toEqual({ inspectSubtitlesOnScan: false });
  });

  it("stays empty while the preset has not been read", async () => {
    const bridge = renderDialog();
    await act(() => bridge.last("get_settings").answer(view()));
    act(() => openWith("naming"));
    expect(screen.getByRole("tabpanel").textContent).toBe("");
  });
});
