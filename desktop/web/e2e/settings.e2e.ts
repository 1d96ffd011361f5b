// The Settings dialog against the real executable: settings that survive a
// restart, the Naming & Tracks preset, encode presets moved through the file
// dialogs, and the history and diagnostics log.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  nativeCall,
  openBrowser,
  openStage,
  recordEvents,
  recordedEvents,
  serveApp,
  startSecretService,
  type Browser,
  type SecretService,
  type ServedApp,
  dialogAnswers,
  type DialogAnswers,
} from "./harness";
import { makeClip } from "./media";

let secrets: SecretService;
let app: ServedApp;
let browser: Browser;
let home: string;
let media: string;
let dialogs: DialogAnswers;
let starts = 0;

// A key no page or file may ever show.
const apiKey = "e2e-tmdb-key-5c1d7e9a";
const shots = resolve(import.meta.dirname, "../test-results/settings");

// Each start has its own answers file: the dialog seam counts its answers
// from the first line of the file for every process.
async function start(): Promise<ServedApp> {
  starts += 1;
  dialogs = dialogAnswers(join(media, `dialog-answers-${starts}.txt`));
  return serveApp(
    {
      ...dialogs.env,
      // Sleep and shut down are offered (and diverted) without a logind.
      QUILLBARROW_TEST_FINISH_LOG: join(media, "finish.jsonl"),
      DBUS_SESSION_BUS_ADDRESS: secrets.address,
      QUILLBARROW_TMDB_API_KEY: "",
    },
    { home },
  );
}

async function restart(): Promise<void> {
  await app.stop();
  app = await start();
}

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-settings-"));
  home = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-settings-home-"));
  for (const folder of ["films", "apply", "out", "out2", "exports", "movies", "tv"]) mkdirSync(join(media, folder));
  makeClip(join(media, "films"), "Film Clip.mkv");
  mkdirSync(join(media, "queue"));
  makeClip(join(media, "queue"), "Queue Clip.mkv");
  makeClip(join(media, "apply"), "Gamma Clip.mkv");
  makeClip(join(media, "apply"), "Delta Clip.mkv");
  mkdirSync(shots, { recursive: true });
  secrets = await startSecretService();
  app = await start();
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await secrets?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
  if (media) rmSync(media, { recursive: true, force: true });
});

const dataDir = () => join(home, "config", "QuillBarrow");

async function openPage(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  return page;
}

async function openSettings(page: Page, tab: string): Promise<Locator> {
  await page.getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.getByRole("tab", { name: tab }).click();
  return dialog;
}

async function native<T = unknown>(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const frame = (await nativeCall(page, app.token, cmd, args)) as { ok?: T; err?: string };
  if (frame.err !== undefined) throw new Error(`${cmd}: ${frame.err}`);
  return frame.ok as T;
}

async function setTheme(page: Page, dialog: Locator, theme: "Light" | "Dark"): Promise<void> {
  await dialog.getByRole("tab", { name: "General" }).click();
  await dialog.getByRole("radio", { name: theme }).click();
  await expect
    .poll(() => page.evaluate(() => document.documentElement.getAttribute("data-theme")))
    .toBe(theme.toLowerCase());
}

async function shoot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const checked = (dialog: Locator, label: string) => dialog.getByLabel(label, { exact: true }).isChecked();
const valueOf = (dialog: Locator, label: string) => dialog.getByLabel(label, { exact: true }).inputValue();

// A check box shows the stored setting, so it changes once the save has
// been answered; on a busy machine the save's flush to disk can take a while.
async function setChecked(dialog: Locator, label: string, on: boolean): Promise<void> {
  const box = dialog.getByLabel(label, { exact: true });
  await box.click();
  await expect.poll(() => box.isChecked(), { timeout: 10_000 }).toBe(on);
}

async function leaveWith(field: Locator, text: string): Promise<void> {
  await field.fill(text);
  await field.blur();
}

describe("the General settings", () => {
  it("are saved, come back after a restart, and the API key is only ever shown as saved", async () => {
    const out = join(media, "out");
    const movies = join(media, "movies");
    const tv = join(media, "tv");
    let page = await openPage();
    let dialog = await openSettings(page, "General");
    await shoot(page, "general-first-light");
    expect(
      await dialog
        .getByLabel("Metadata source")
        .locator('option[value="tmdb"]')
        .evaluate((option) => (option as HTMLOptionElement).disabled),
    ).toBe(true);
    // This build has no built-in title lookup, and says so.
    expect(await dialog.getByText(/^Titles and years are read from the file names/).textContent()).toContain(
      " TMDB needs your own free API key — add it below to switch.",
    );

    const keyField = dialog.getByLabel("TMDB API key");
    expect(await keyField.getAttribute("type")).toBe("password");
    await leaveWith(keyField, `  ${apiKey}  `);
    await expect.poll(() => dialog.getByText("A key is saved and in use.").count()).toBe(1);
    expect(await keyField.inputValue()).toBe("");
    expect(await valueOf(dialog, "Metadata source")).toBe("tmdb");

    await setChecked(dialog, "Show poster artwork in the rename pane", false);
    await setChecked(dialog, "Keep the original file — write edits to a new file instead (encodes always do)", false);
    await setChecked(dialog, "Work offline — no metadata lookups or update checks", true);
    await setChecked(dialog, "Notify me when the queue finishes or a file fails", false);
    await dialog.getByLabel("When the queue is done").selectOption("sleep");
    await leaveWith(dialog.getByLabel("Output folder"), out);
    await setTheme(page, dialog, "Dark");
    await dialog.getByRole("tab", { name: "Naming & Tracks" }).click();
    await setChecked(dialog, "Organise into library folders", true);
    await leaveWith(dialog.getByLabel("Movies folder"), movies);
    await leaveWith(dialog.getByLabel("TV shows folder"), tv);
    await dialog.getByLabel("Preferred language", { exact: true }).selectOption("ger");
    await setChecked(dialog, "Scan and read subtitle track contents", false);

    const stored = {
      tmdb_configured: true,
      tmdb_available: true,
      metadata_provider: "tmdb",
      active_metadata_provider: "tmdb",
      show_poster_artwork: false,
      keep_original: false,
      offline_mode: true,
      notify_queue: false,
      queue_finish_action: "sleep",
      output_folder: out,
      theme: "dark",
      organise_into_library: true,
      movies_library_folder: movies,
      tv_library_folder: tv,
      preferred_language: "ger",
      inspect_subtitles_on_scan: false,
    };
    await expect.poll(() => native(page, "get_settings")).toMatchObject(stored);
    expect(JSON.stringify(await native(page, "get_settings"))).not.toContain(apiKey);
    expect(readFileSync(join(dataDir(), "settings.json"), "utf8")).not.toContain(apiKey);
    expect(await page.content()).not.toContain(apiKey);
    await page.close();

    await restart();
    page = await openPage();
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("dark");
    dialog = await openSettings(page, "General");
    await expect.poll(() => valueOf(dialog, "Metadata source")).toBe("tmdb");
    expect(await dialog.getByLabel("TMDB API key").inputValue()).toBe("");
    expect(await dialog.getByLabel("TMDB API key").getAttribute("placeholder")).toBe(
      "Paste a new key to replace the saved one",
    );
    expect(await dialog.getByText("A key is saved and in use.").count()).toBe(1);
    expect(await checked(dialog, "Show poster artwork in the rename pane")).toBe(false);
    expect(
      await checked(dialog, "Keep the original file — write edits to a new file instead (encodes always do)"),
    ).toBe(false);
    expect(await checked(dialog, "Work offline — no metadata lookups or update checks")).toBe(true);
    expect(await checked(dialog, "Notify me when the queue finishes or a file fails")).toBe(false);
    expect(await valueOf(dialog, "When the queue is done")).toBe("sleep");
    expect(await valueOf(dialog, "Output folder")).toBe(out);
    expect(await dialog.getByRole("radio", { name: "Dark" }).getAttribute("aria-checked")).toBe("true");
    await shoot(page, "general-dark");
    await dialog.getByRole("tab", { name: "Naming & Tracks" }).click();
    expect(await checked(dialog, "Organise into library folders")).toBe(true);
    expect(await valueOf(dialog, "Movies folder")).toBe(movies);
    expect(await valueOf(dialog, "TV shows folder")).toBe(tv);
    expect(await valueOf(dialog, "Preferred language")).toBe("ger");
    expect(await checked(dialog, "Scan and read subtitle track contents")).toBe(false);
    expect(await page.content()).not.toContain(apiKey);

    // Removing the key falls back to OMDb, with no warning left behind.
    await dialog.getByRole("tab", { name: "General" }).click();
    await dialog.getByRole("button", { name: "Remove key" }).click();
    await expect.poll(() => valueOf(dialog, "Metadata source")).toBe("omdb");
    expect(await dialog.getByRole("button", { name: "Remove key" }).count()).toBe(0);
    expect(await dialog.getByRole("status").count()).toBe(0);
    expect(await native(page, "get_settings")).toMatchObject({ tmdb_configured: false, metadata_provider: "omdb" });
    await page.close();
  });
});

describe("the Naming & Tracks tab", () => {
  it("edits the active preset, and the session's destinations follow the settings and the preset", async () => {
    const page = await openPage();
    await recordEvents(page, app.token);
    const clip = join(media, "films", "Film Clip.mkv");
    // Filed into the library by the title its name gave, while that is on.
    await native(page, "scan_files", { paths: [clip] });
    await openStage(page, "Organise");
    await expect.poll(() => page.getByText(/^\d+ keep · \d+ remove/).count(), { timeout: 30_000 }).toBe(1);
    await page.getByTestId("track-row").first().click();
    await expect
      .poll(() => page.getByText("Destination file").locator("xpath=following-sibling::span[1]").textContent())
      .toBe(join(media, "movies", "Film Clip", "Film Clip.mkv"));
    // Outside the library it goes to the output folder.
    await native(page, "update_settings", { organiseIntoLibrary: false });
    const destination = page.getByText("Destination file").locator("xpath=following-sibling::span[1]");
    await expect.poll(() => destination.textContent()).toBe(join(media, "out", "Film Clip.mkv"));

    const dialog = await openSettings(page, "General");
    await leaveWith(dialog.getByLabel("Output folder"), join(media, "out2"));
    await dialog.getByRole("button", { name: "Close settings" }).click();
    await expect.poll(() => destination.textContent()).toBe(join(media, "out2", "Film Clip.mkv"));

    await openSettings(page, "Naming & Tracks");
    const before = (await recordedEvents(page, "session:destinations")).length;
    expect(await dialog.getByLabel("Movie folder template").count()).toBe(0);
    await dialog.getByRole("radio", { name: "Custom" }).click();
    const folderTemplate = dialog.getByLabel("Movie folder template");
    await expect.poll(() => folderTemplate.count()).toBe(1);
    await folderTemplate.fill("{title} [{year}]");
    // Commentary tracks are removed by default; this preset keeps them.
    await setChecked(dialog, "Remove commentary tracks by default", false);
    await dialog.getByRole("radio", { name: "High" }).click();
    await expect
      .poll(() => native(page, "get_active_preset"))
      .toMatchObject({
        naming_preset: "custom",
        movie_folder_template: "{title} [{year}]",
        remove_commentary: false,
        confidence_threshold: 0.8,
      });
    const events = (await recordedEvents(page, "session:destinations")) as {
      path: string;
      destination_path: string;
      library_note: string | null;
    }[][];
    expect(events.length).toBeGreaterThan(before);
    // Outside the library the file stays in the output folder whatever the
    // layout: no change moved it, so no event names it.
    expect(events.slice(before).flat()).toEqual([]);
    expect(await destination.textContent()).toBe(join(media, "out2", "Film Clip.mkv"));
    await page.close();

    await restart();
    const again = await openPage();
    const reopened = await openSettings(again, "Naming & Tracks");
    await expect.poll(() => reopened.getByLabel("Movie folder template").inputValue()).toBe("{title} [{year}]");
    expect(await reopened.getByRole("radio", { name: "Custom" }).getAttribute("aria-checked")).toBe("true");
    expect(await reopened.getByRole("radio", { name: "High" }).getAttribute("aria-checked")).toBe("true");
    expect(await checked(reopened, "Remove commentary tracks by default")).toBe(false);
    await reopened.getByRole("radio", { name: "Plex" }).click();
    await expect.poll(() => reopened.getByLabel("Movie folder template").count()).toBe(0);
    await expect
      .poll(() => native(again, "get_active_preset"))
      .toMatchObject({ naming_preset: "plex", movie_folder_template: "{title} [{year}]" });
    await again.close();
  });
});

describe("the Settings panel's frame", () => {
  it("sits on the right edge, closes on a click beside it, and covers a narrow window whole", async () => {
    const page = await openPage();
    const dialog = await openSettings(page, "General");
    expect(await dialog.boundingBox()).toMatchObject({ x: 1280 - 720, width: 720 });
    await page.mouse.click(100, 300);
    await expect.poll(() => dialog.count()).toBe(0);
    await page.setViewportSize({ width: 600, height: 700 });
    await openSettings(page, "Logs");
    expect(await dialog.boundingBox()).toMatchObject({ x: 0, width: 600 });
    await page.close();
  });
});

describe("the Settings tabs at the smallest window", () => {
  // The content of one tab scrolled to its end must not carry over: each tab
  // opens at its top, with its first line in view.
  it("opens each tab at its top and warns of a template word that is no token, light and dark", async () => {
    const page = await openPage();
    await page.setViewportSize({ width: 960, height: 600 });
    const dialog = await openSettings(page, "General");
    const panel = dialog.getByRole("tabpanel");
    const scrolled = () => panel.evaluate((node) => node.scrollTop);
    for (const theme of ["Light", "Dark"] as const) {
      await setTheme(page, dialog, theme);
      await panel.evaluate((node) => node.scrollTo(0, node.scrollHeight));
      await expect.poll(scrolled).toBeGreaterThan(100);
      await dialog.getByRole("tab", { name: "Naming & Tracks" }).click();
      await expect.poll(() => panel.getAttribute("aria-labelledby")).toBe("settings-tab-naming");
      expect(await scrolled()).toBe(0);
      const first = dialog.getByText("Filename and track changes apply to files added from now on.", {
        exact: false,
      });
      expect(await first.isVisible()).toBe(true);
      const top = (await first.boundingBox())!.y;
      expect(top).toBeGreaterThan((await dialog.getByRole("tablist").boundingBox())!.y);
      expect(top).toBeLessThan(200);
      await shoot(page, `naming-tab-top-960x600-${theme.toLowerCase()}`);

      // A word in braces that is no token is taken, with a warning naming it.
      await dialog.getByRole("radio", { name: "Custom" }).click();
      const movie = dialog.getByLabel("Movie filename template");
      await expect.poll(() => movie.count()).toBe(1);
      await movie.fill("{titel} ({year})");
      await movie.blur();
      const warning = dialog.getByRole("status").filter({ hasText: "is not a token" });
      await expect
        .poll(() => warning.textContent())
        .toBe(
          "{titel} is not a token, so it is written into names as it stands. The tokens are {title}, {year}, {season}, {episode}, {se} and {episode_title}.",
        );
      await expect.poll(() => native(page, "get_active_preset")).toMatchObject({ movie_template: "{titel} ({year})" });
      await warning.scrollIntoViewIfNeeded();
      await shoot(page, `template-warning-960x600-${theme.toLowerCase()}`);
      await movie.fill("{title} ({year})");
      await expect.poll(() => warning.count()).toBe(0);
      await dialog.getByRole("radio", { name: "Plex" }).click();
      await expect.poll(() => native(page, "get_active_preset")).toMatchObject({ naming_preset: "plex" });
      await dialog.getByRole("tab", { name: "General" }).click();
    }
    await page.close();
  });
});

interface StoredPresets {
  presets: { id: string; name: string; settings: Record<string, unknown> }[];
  hidden_preset_ids?: string[];
}

const storedPresets = (): StoredPresets =>
  JSON.parse(readFileSync(join(dataDir(), "encode_presets.json"), "utf8")) as StoredPresets;
const readJson = (path: string) => JSON.parse(readFileSync(path, "utf8")) as Record<string, unknown>;

describe("the encode preset manager", () => {
  it("saves, exports, imports, hides, makes default and deletes presets, and refuses a hostile file with its text", async () => {
    const page = await openPage();
    const dialog = await openSettings(page, "Encode presets");
    const rows = dialog.getByTestId("preset-row");
    const row = (id: string) => dialog.locator(`[data-testid="preset-row"][data-id="${id}"]`);
    const message = dialog.getByRole("status");
    const error = dialog.getByRole("alert");
    await expect.poll(() => rows.count()).toBe(12);
    expect(await dialog.getByRole("button", { name: "Export all…" }).isDisabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Delete" }).count()).toBe(0);

    await dialog.getByPlaceholder("Preset name").fill("Film night");
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => row("custom-film-night").count()).toBe(1);
    // The name box empties once the save and the reads after it have answered: the state read waits
    // for the encoder probe of the application's start, which takes seconds on a busy machine.
    await expect.poll(() => dialog.getByPlaceholder("Preset name").inputValue(), { timeout: 30_000 }).toBe("");

    // One preset out through the save dialog: the file holds the stored settings.
    const one = join(media, "exports", "film-night.json");
    dialogs.chooseNext(one);
    await row("custom-film-night").getByRole("button", { name: "Export…" }).click();
    await expect.poll(() => message.textContent()).toBe("Exported “Film night”.");
    const exported = readJson(one);
    const saved = storedPresets().presets.find((preset) => preset.id === "custom-film-night")!;
    expect(exported).toMatchObject({ presetFormatVersion: 3, name: "Film night" });
    expect(exported.settings).toEqual(saved.settings);

    // A cancelled dialog writes nothing and clears the message.
    dialogs.chooseNext();
    await row("1080p-balanced").getByRole("button", { name: "Export…" }).click();
    await expect.poll(() => message.count()).toBe(0);

    // A bundle of three and a single file in.
    const settings = exported.settings as Record<string, unknown>;
    const bundle = join(media, "exports", "three.json");
    writeFileSync(
      bundle,
      JSON.stringify({
        presetFormatVersion: 3,
        presets: ["Alpha", "Beta", "Gamma"].map((name) => ({ name, settings: { ...settings, quality: 18 } })),
      }),
    );
    dialogs.chooseNext(bundle);
    await dialog.getByRole("button", { name: "Import presets…" }).click();
    await expect.poll(() => message.textContent()).toBe("Imported 3 presets.");
    const single = join(media, "exports", "solo.json");
    writeFileSync(single, JSON.stringify({ presetFormatVersion: 3, name: "Solo", settings }));
    dialogs.chooseNext(single);
    await dialog.getByRole("button", { name: "Import presets…" }).click();
    await expect.poll(() => message.textContent()).toBe("Imported “Solo”.");
    await expect.poll(() => rows.count()).toBe(17);
    expect(await dialog.getByText("Export all 5 of your saved presets as one file", { exact: false }).count()).toBe(1);

    // A preset that would smuggle a filter in is refused with the native text, and nothing is added.
    const hostile = join(media, "exports", "hostile.json");
    writeFileSync(
      hostile,
      JSON.stringify({
        presetFormatVersion: 3,
        name: "Hostile",
        settings: { ...settings, denoise_custom: "hqdn3d=1:1,movie=/etc/passwd" },
      }),
    );
    dialogs.chooseNext(hostile);
    await dialog.getByRole("button", { name: "Import presets…" }).click();
    await expect
      .poll(() => error.textContent())
      .toBe(
        "this preset's `denoise_custom` value isn't a valid ffmpeg filter parameter string — it may have been crafted to inject extra filters, so the import was refused",
      );
    expect(await rows.count()).toBe(17);
    expect(storedPresets().presets.map((preset) => preset.name)).not.toContain("Hostile");

    // Every saved preset out in one file, under the bundle's name.
    const all = join(media, "exports", "quillbarrow-presets.json");
    dialogs.chooseNext(all);
    await dialog.getByRole("button", { name: "Export all…" }).click();
    await expect.poll(() => message.textContent()).toBe("Exported 5 presets to one file.");
    expect(await error.count()).toBe(0);
    const written = readJson(all) as { presetFormatVersion: number; presets: { name: string; settings: unknown }[] };
    expect(written.presetFormatVersion).toBe(3);
    const byName = new Map(storedPresets().presets.map((preset) => [preset.name, preset.settings]));
    expect(written.presets.map((preset) => preset.name).sort()).toEqual([
      "Alpha",
      "Beta",
      "Film night",
      "Gamma",
      "Solo",
    ]);
    for (const preset of written.presets) expect(preset.settings, preset.name).toEqual(byName.get(preset.name));
    expect((byName.get("Alpha") as { quality: number }).quality).toBe(18);

    // Hidden, shown, default and deleted.
    await row("custom-alpha").getByRole("button", { name: "Hide" }).click();
    await expect.poll(() => row("custom-alpha").textContent()).toContain("Alpha · Hidden");
    expect(storedPresets().hidden_preset_ids).toContain("custom-alpha");
    await row("1080p-balanced").getByRole("button", { name: "Hide" }).click();
    await expect.poll(() => row("1080p-balanced").getByRole("button", { name: "Show" }).count()).toBe(1);
    await row("1080p-balanced").getByRole("button", { name: "Show" }).click();
    await expect.poll(() => row("1080p-balanced").getByRole("button", { name: "Hide" }).count()).toBe(1);
    await row("custom-beta").getByRole("button", { name: "Set default" }).click();
    await expect.poll(() => native(page, "get_default_encode_preset_id")).toBe("custom-beta");
    await row("custom-gamma").getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => row("custom-gamma").count()).toBe(0);
    expect(storedPresets().presets.map((preset) => preset.id)).not.toContain("custom-gamma");
    expect(await message.textContent()).toBe("Exported 5 presets to one file.");

    for (const theme of ["Light", "Dark"] as const) {
      await setTheme(page, dialog, theme);
      await dialog.getByRole("tab", { name: "Encode presets" }).click();
      await expect.poll(() => rows.count()).toBe(16);
      await shoot(page, `presets-${theme.toLowerCase()}`);
      await dialog.getByRole("tab", { name: "Naming & Tracks" }).click();
      await shoot(page, `naming-${theme.toLowerCase()}`);
      await dialog.getByRole("tab", { name: "General" }).click();
      await shoot(page, `general-${theme.toLowerCase()}`);
      await dialog.getByTestId("about-version").scrollIntoViewIfNeeded();
      await expect.poll(() => dialog.getByTestId("about-version").textContent()).toBe("QuillBarrow v1.0.1");
      await shoot(page, `general-about-${theme.toLowerCase()}`);
    }
    await page.close();
  });
});

interface HistoryRow {
  path: string;
  mode: string;
  ok: boolean;
  encode_settings: Record<string, unknown> | null;
}

describe("the Logs tab", () => {
  it("shows the history of an apply and an encode and the diagnostics log's tail, and clears both after asking", async () => {
    const page = await openPage();
    const gamma = join(media, "apply", "Gamma Clip.mkv");
    const delta = join(media, "apply", "Delta Clip.mkv");
    await native(page, "scan_files", { paths: [gamma, delta] });
    await openStage(page, "Organise");
    await expect.poll(() => page.getByText(/^\d+ keep · \d+ remove/).count(), { timeout: 30_000 }).toBe(2);
    rmSync(delta);
    await page.getByRole("button", { name: "Apply without encoding" }).click();
    await expect
      .poll(() => page.getByRole("alert").filter({ hasText: "failed to apply" }).count(), { timeout: 30_000 })
      .toBe(1);

    // A real encode through the queue writes the newest record; no finish
    // action follows it (an earlier test chose sleep).
    await native(page, "update_settings", { queueFinishAction: "nothing" });
    const queued = join(media, "queue", "Queue Clip.mkv");
    await native(page, "scan_files", { paths: [queued] });
    // Refused until its tracks are read; accepted once.
    await expect
      .poll(() => native<{ ok: boolean }[]>(page, "enqueue_files", { paths: [queued], applyEdits: false }), {
        timeout: 30_000,
      })
      .toEqual([{ path: queued, ok: true, error: null }]);
    await native(page, "run_queue", { paths: [queued], keepOriginal: true });
    await expect
      .poll(async () => (await native<HistoryRow[]>(page, "list_history")).length, { timeout: 60_000 })
      .toBe(3);

    const dialog = await openSettings(page, "Logs");
    const entries = dialog.getByTestId("history-entry");
    await expect.poll(() => entries.count()).toBe(3);
    const listed = await native<HistoryRow[]>(page, "list_history");
    expect(listed.map((entry) => [entry.path, entry.mode, entry.ok])).toEqual([
      [queued, "encode", true],
      [delta, "apply", false],
      [gamma, "apply", true],
    ]);
    const [encode, failed, applied] = [entries.nth(0), entries.nth(1), entries.nth(2)];
    expect(await encode.textContent()).toMatch(/^Queue Clip\.mkvDone.+ · Encoded · \d+\.\ds/);
    const encodeSettings = listed[0]!.encode_settings!;
    const quality =
      encodeSettings.quality_mode === "bitrate" ? `${encodeSettings.bitrate} kbps` : `${encodeSettings.quality}`;
    expect(await encode.textContent()).toContain(
      `${String(encodeSettings.container).toUpperCase()} · ${encodeSettings.encoder} · `,
    );
    expect(await encode.textContent()).toContain(quality);
    expect(await failed.textContent()).toMatch(/^Delta Clip\.mkvFailed.+ · Applied without encoding · \d+\.\ds/);
    expect(await applied.textContent()).toMatch(/^Gamma Clip\.mkvDone.+ · Applied without encoding · \d+\.\ds/);
    expect(await failed.getByRole("button", { name: "View full settings" }).count()).toBe(0);
    await encode.getByRole("button", { name: "View full settings" }).click();
    expect(JSON.parse((await encode.locator("pre").textContent())!)).toEqual(listed[0]!.encode_settings);
    await shoot(page, "logs-history-dark");

    // The log's tail, newest first; the failed apply is an error line.
    await dialog.getByRole("radio", { name: "Diagnostics" }).click();
    const lines = dialog.getByTestId("diagnostics-log").locator("[data-level]");
    await expect.poll(() => lines.count()).toBeGreaterThan(0);
    const tail = await native<string[]>(page, "get_diagnostics_log", { maxLines: 1000 });
    const shown = await lines.allTextContents();
    expect(shown.slice(0, tail.length)).toEqual([...tail].reverse().slice(0, shown.length));
    const failure = lines.filter({ hasText: "Delta Clip.mkv failed" }).first();
    expect(await failure.getAttribute("data-level")).toBe("error");
    const other = dialog.getByTestId("diagnostics-log").locator('[data-level="plain"], [data-level="warning"]').first();
    const colour = (line: Locator) => line.evaluate((element) => getComputedStyle(element).color);
    expect(await colour(failure)).not.toBe(await colour(other));
    await shoot(page, "logs-diagnostics-dark");
    await setTheme(page, dialog, "Light");
    await dialog.getByRole("tab", { name: "Logs" }).click();
    await dialog.getByRole("radio", { name: "Diagnostics" }).click();
    await expect.poll(() => lines.count()).toBeGreaterThan(0);
    await shoot(page, "logs-diagnostics-light");

    // Clearing the log: cancelled first, then confirmed.
    await dialog.getByRole("button", { name: "Clear log" }).click();
    const question = page.getByRole("alertdialog", { name: "Clear diagnostics log?" });
    await question.getByRole("button", { name: "Cancel" }).click();
    expect(existsSync(join(dataDir(), "diagnostics.log"))).toBe(true);
    await dialog.getByRole("button", { name: "Clear log" }).click();
    await question.getByRole("button", { name: "Confirm" }).click();
    await expect.poll(() => dialog.getByText("Nothing logged yet.").count()).toBe(1);
    expect(await dialog.getByRole("button", { name: "Clear log" }).isDisabled()).toBe(true);

    await dialog.getByRole("radio", { name: "Encode history" }).click();
    await expect.poll(() => entries.count()).toBe(3);
    await shoot(page, "logs-history-light");
    await dialog.getByRole("button", { name: "Clear history" }).click();
    const ask = page.getByRole("alertdialog", { name: "Clear encode history?" });
    expect(await ask.textContent()).toContain(
      "Clear the entire encode history? This only forgets the record — no media files are touched.",
    );
    await ask.getByRole("button", { name: "Confirm" }).click();
    await expect
      .poll(() => dialog.getByText("Nothing written yet — finished Queue jobs and Applies will show up here.").count())
      .toBe(1);
    expect(await dialog.getByRole("button", { name: "Clear history" }).count()).toBe(0);
    expect(existsSync(join(dataDir(), "history.jsonl"))).toBe(false);
    expect(existsSync(gamma) || existsSync(join(media, "out2", "Gamma Clip.mkv"))).toBe(true);
    await page.close();
  }, 90_000);
});
