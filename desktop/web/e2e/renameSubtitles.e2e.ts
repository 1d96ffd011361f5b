import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  chooseTheme,
  nativeCall,
  openBrowser,
  openStage,
  serveApp,
  type Browser,
  type ServedApp,
  dialogAnswers,
  type DialogAnswers,
} from "./harness";
import { jsonReply, startHttpsStub, type HttpsStub, type StubRequest, type StubReply } from "./httpsStub";
import { makeClip } from "./media";
import { muxWithSubtitles, type Cue } from "./subtitleMedia";

let app: ServedApp;
let browser: Browser;
let media: string;
let dialogs: DialogAnswers;
let stub: HttpsStub;
let poster: Buffer;

// The title service as the stub plays it: two films for "harbour" (the
// second without a synopsis), one for "lighthouse", none for anything else.
const films: Record<string, unknown[]> = {
  harbour: [
    {
      id: 501,
      title: "The Quiet Harbour",
      release_date: "2004-05-01",
      overview: "A ferryman keeps a village together.",
      poster_path: "/harbour.png",
      popularity: 9,
    },
    { id: 502, title: "Harbour", overview: "", poster_path: "/other.png", popularity: 1 },
  ],
  lighthouse: [
    {
      id: 601,
      title: "The Lighthouse Keeper",
      release_date: "2011-01-01",
      overview: "Storms, and one lamp.",
      poster_path: "/lighthouse.png",
    },
  ],
};

function lookup(request: StubRequest): StubReply {
  if (request.host.startsWith("image.tmdb.org")) return { status: 200, body: poster, type: "image/png" };
  if (request.path === "/3/search/movie") {
    const query = (request.query.get("query") ?? "").toLowerCase();
    const found = Object.entries(films).find(([word]) => query.includes(word));
    return jsonReply({ page: 1, results: found ? found[1] : [], total_results: found ? found[1].length : 0 });
  }
  if (request.path === "/3/search/tv") return jsonReply({ page: 1, results: [], total_results: 0 });
  return jsonReply({ status_message: "The resource you requested could not be found." }, 404);
}

const english: Cue[] = [
  { startMs: 100, endMs: 400, text: "Hello there" },
  { startMs: 500, endMs: 800, text: "General Kenobi" },
  { startMs: 1200, endMs: 1500, text: "You are a bold one" },
];

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-rename-"));
  for (const folder of ["film", "show"]) mkdirSync(join(media, folder));
  const clip = makeClip(media, "clip.mkv", 2);
  muxWithSubtitles(join(media, "film"), "the.quiet.harbour.2004.mkv", clip, [
    { kind: "srt", name: "English", language: "eng", cues: english },
    { kind: "pgs", name: "Signs", language: "eng", cues: [{ startMs: 200, endMs: 900, text: "" }] },
  ]);
  const episode = [
    { kind: "srt" as const, name: "English", language: "eng", cues: english },
    { kind: "srt" as const, name: "Français", language: "fre", cues: english },
  ];
  muxWithSubtitles(join(media, "show"), "Harbour.Lights.S01E01.mkv", clip, episode);
  muxWithSubtitles(join(media, "show"), "Harbour.Lights.S01E02.mkv", clip, episode);
  // A near miss: its first subtitle track is labelled German, so the
  // English track the user changes has no counterpart there.
  muxWithSubtitles(join(media, "show"), "Harbour.Lights.S01E03.mkv", clip, [
    { ...episode[0]!, language: "ger" },
    episode[1]!,
  ]);
  const posterFile = join(media, "poster.png");
  const made = spawnSync("ffmpeg", [
    "-nostdin",
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "color=c=0x2f5d7c:s=80x120",
    "-frames:v",
    "1",
    posterFile,
  ]);
  if (made.status !== 0) throw new Error("ffmpeg could not make the poster");
  poster = readFileSync(posterFile);
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  stub = await startHttpsStub(["api.themoviedb.org", "image.tmdb.org"], lookup);
  app = await serveApp({
    ...dialogs.env,
    TMPDIR: media,
    QUILLBARROW_TMDB_API_KEY: "stub-key",
    ...stub.env(["api.themoviedb.org", "image.tmdb.org"]),
  });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await stub?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

// Screenshots for a person to look at: desktop/web/test-results.
function shotPath(name: string): string {
  const folder = resolve(import.meta.dirname, "../test-results");
  mkdirSync(folder, { recursive: true });
  return join(folder, `${name}.png`);
}

// A screenshot once every running transition (the theme's colours, a
// button's state) has ended.
async function shot(page: Page, name: string): Promise<void> {
  await page.evaluate(() =>
    Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))),
  );
  await page.screenshot({ path: shotPath(name) });
}

async function openPage(theme: "light" | "dark"): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  await chooseTheme(page, theme);
  return page;
}

// Adds the files through the file dialog and waits until each is read.
async function addFiles(page: Page, paths: string[]): Promise<void> {
  dialogs.chooseNext(...paths);
  await page
    .getByRole("button", { name: /^Add files/ })
    .first()
    .click();
  await openStage(page, "Organise");
  for (const path of paths) {
    const group = page.locator(`[data-testid="file-group"][data-path="${path}"]`);
    await expect.poll(() => group.getByTestId("proposed-name").count(), { timeout: 60_000 }).toBe(1);
  }
  await expect.poll(() => page.getByText(/Scanning…/).count(), { timeout: 60_000 }).toBe(0);
}

const group = (page: Page, path: string) => page.locator(`[data-testid="file-group"][data-path="${path}"]`);
// The file's track rows in table order (the preset leaves their names empty).
const trackRows = (page: Page, path: string): Locator => group(page, path).getByTestId("track-row");
const trackRow = (page: Page, path: string, position: number): Locator => trackRows(page, path).nth(position);

describe("renaming, copying track choices and the subtitle dialogs against the real native side", () => {
  it("picks another match from the looked-up candidates and searches by title", async () => {
    const page = await openPage("light");
    expect(
      await nativeCall(page, app.token, "update_settings", { metadataProvider: "tmdb", offlineMode: false }),
    ).toMatchObject({
      ok: { active_metadata_provider: "tmdb", offline_mode: false },
    });
    await page.reload();
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    const film = join(media, "film", "the.quiet.harbour.2004.mkv");
    await addFiles(page, [film]);
    expect(await group(page, film).getByTestId("proposed-name").textContent()).toBe("The Quiet Harbour (2004).mkv");

    await group(page, film).getByText("Rename suggestion").click();
    const pane = page.getByTestId("rename-pane");
    const select = pane.getByRole("combobox");
    expect(await pane.getByText("TMDB match").count()).toBe(1);
    expect(await select.locator("option").allTextContents()).toEqual([
      "The Quiet Harbour (2004)",
      "Harbour",
      "— keep cleaned-up text, no year —",
      "Search TMDB again…",
    ]);
    expect(await select.inputValue()).toBe("0");
    const card = pane.getByTestId("match-card");
    expect(await card.textContent()).toContain("A ferryman keeps a village together.");
    await expect
      .poll(() => card.getByRole("img", { name: "Poster for The Quiet Harbour" }).getAttribute("src"))
      .toMatch(/^data:image\/png;base64,/);
    await shot(page, "rename-pane-match-light");

    // Another candidate: its name, and a synopsis the service doesn't have.
    await select.selectOption("1");
    await expect.poll(() => pane.getByLabel("New filename").inputValue()).toBe("Harbour.mkv");
    await expect.poll(() => card.textContent()).toContain("TMDB has no synopsis for this title.");

    // Searching by title: the results replace the candidates.
    await select.selectOption("search");
    expect(await select.inputValue()).toBe("1");
    const query = pane.getByPlaceholder("Search by title…");
    await query.fill("Lighthouse keeper");
    await query.press("Enter");
    const result = pane.getByTestId("search-block").getByRole("button", { name: /The Lighthouse Keeper \(2011\)/ });
    await expect.poll(() => result.count(), { timeout: 20_000 }).toBe(1);
    expect(
      stub.requests.some(
        (r) =>
          r.path === "/3/search/movie" &&
          r.query.get("query") === "Lighthouse keeper" &&
          r.query.get("api_key") === "stub-key",
      ),
    ).toBe(true);
    await chooseTheme(page, "dark");
    await shot(page, "rename-pane-search-dark");
    await result.click();
    expect(await pane.getByTestId("search-block").count()).toBe(0);
    await expect.poll(() => pane.getByLabel("New filename").inputValue()).toBe("The Lighthouse Keeper (2011).mkv");
    expect(await select.locator("option").first().textContent()).toBe("The Lighthouse Keeper (2011)");
    await chooseTheme(page, "light");
    await page.close();
  }, 120_000);

  it("keeps the cleaned-up text, takes a typed name as the native side sanitises it, and switches the three choices", async () => {
    const page = await openPage("light");
    expect(
      await nativeCall(page, app.token, "update_settings", { offlineMode: true, organiseIntoLibrary: true }),
    ).toMatchObject({
      ok: { offline_mode: true, organise_into_library: true },
    });
    await page.reload();
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    const film = join(media, "film", "the.quiet.harbour.2004.mkv");
    await addFiles(page, [film]);

    await group(page, film).getByText("Rename suggestion").click();
    const pane = page.getByTestId("rename-pane");
    expect(await pane.getByText("the.quiet.harbour.2004.mkv", { exact: true }).count()).toBe(1);
    const select = pane.getByRole("combobox");
    // Offline, the title the name gave is picked, and marked as such.
    const options = await select.locator("option").allTextContents();
    expect(options.slice(1)).toEqual(["— keep cleaned-up text, no year —", "Search TMDB again…"]);
    expect(options[0]).toMatch(/^the quiet harbour \(2004\) — from the file name$/i);
    expect(await select.inputValue()).toBe("0");
    expect(await pane.getByTestId("match-card").textContent()).toContain("Read from the file name");
    await shot(page, "rename-pane-from-file-name-light");

    // Typing: each keystroke goes to the native side; leaving the field
    // shows the name it kept.
    const name = pane.getByLabel("New filename");
    await name.fill("");
    await name.pressSequentially("Quiet: Harbour/Cut", { delay: 10 });
    expect(await name.inputValue()).toBe("Quiet: Harbour/Cut");
    await name.blur();
    await expect.poll(() => name.inputValue()).not.toBe("Quiet: Harbour/Cut");
    const kept = await name.inputValue();
    expect(kept).not.toContain("/");
    expect(kept).not.toBe("");
    expect(await group(page, film).getByTestId("proposed-name").textContent()).toBe(kept);

    // Back to the cleaned-up text.
    await select.selectOption("keep");
    await expect.poll(() => name.inputValue()).not.toBe(kept);

    // The three choices, each as the native side answers it.
    for (const label of [
      "Rename the file on Apply",
      "Set the file's container title to this name",
      "Move into the library folder",
    ]) {
      const box = pane.getByRole("checkbox", { name: label });
      const before = await box.isChecked();
      await box.click();
      await expect.poll(() => box.isChecked()).toBe(!before);
      await box.click();
      await expect.poll(() => box.isChecked()).toBe(before);
    }
    await shot(page, "rename-pane-light");
    await chooseTheme(page, "dark");
    await shot(page, "rename-pane-dark");
    expect(await nativeCall(page, app.token, "update_settings", { organiseIntoLibrary: false })).toMatchObject({
      ok: {},
    });
    await page.close();
  }, 120_000);

  it("copies a settled episode's choices to its sibling and leaves the near miss alone", async () => {
    const page = await openPage("light");
    const [first, second, third] = ["S01E01", "S01E02", "S01E03"].map((id) =>
      join(media, "show", `Harbour.Lights.${id}.mkv`),
    ) as [string, string, string];
    // The film of the first test leaves the session: only the episodes count.
    expect(
      await nativeCall(page, app.token, "clear_files", { paths: [join(media, "film", "the.quiet.harbour.2004.mkv")] }),
    ).toMatchObject({
      ok: null,
    });
    await addFiles(page, [first, second, third]);

    // Rows: the audio track, the English and the French subtitles.
    expect(await trackRow(page, first, 1).textContent()).toMatch(/Subtitleeng.*Keep$/);
    await trackRow(page, first, 1).click();
    const pane = page.getByTestId("track-detail");
    await pane.getByRole("button", { name: "Remove", exact: true }).click();
    await expect.poll(() => trackRow(page, first, 1).textContent()).toMatch(/Remove$/);

    const banner = page.getByTestId("copy-banner");
    await expect.poll(() => banner.count(), { timeout: 10_000 }).toBe(1);
    expect(await banner.textContent()).toContain(
      "The tracks you changed are also in 1 other episode, which doesn't have your changes yet.",
    );
    expect(await trackRow(page, second, 1).textContent()).toMatch(/Keep$/);
    const nearMiss = await trackRows(page, third).allTextContents();
    await banner.getByRole("button", { name: "Copy your changes to it" }).click();
    await expect.poll(() => banner.textContent()).toContain("Copied to 1 episode.");
    await expect.poll(() => trackRow(page, second, 1).textContent()).toMatch(/Remove$/);
    // The near miss was not offered and is as it was.
    expect(await trackRows(page, third).allTextContents()).toEqual(nearMiss);
    await page.close();
  }, 120_000);

  for (const theme of ["light", "dark"] as const) {
    it(`inspects a text and a picture track and edits cues into a new track (${theme})`, async () => {
      const page = await openPage(theme);
      const film = join(media, "film", "the.quiet.harbour.2004.mkv");
      // Scanned afresh: an earlier edit is gone with the old entry.
      await addFiles(page, [film]);

      // Rows: the audio track, the text track and the picture track.
      expect(await trackRows(page, film).count()).toBe(3);
      // The text track: its sample and its kind.
      await trackRow(page, film, 1).click();
      await page.getByRole("button", { name: "Inspect Subtitles" }).click();
      const inspector = page.getByRole("dialog");
      await expect.poll(() => inspector.getByTestId("cue-row").count()).toBe(3);
      expect(await inspector.getByTestId("cue-row").first().textContent()).toBe("00:00:00Hello there");
      expect(await inspector.getByRole("button", { pressed: true }).count()).toBe(1);
      await shot(page, `subtitle-inspector-text-${theme}`);
      await inspector.getByRole("button", { name: "Close subtitle inspector" }).click();
      expect(await page.getByRole("dialog").count()).toBe(0);

      // The picture track: sampled pictures, no editor offered.
      await trackRow(page, film, 2).click();
      expect(await page.getByRole("button", { name: "Edit subtitles" }).count()).toBe(0);
      await page.getByRole("button", { name: "Inspect Subtitles" }).click();
      await expect.poll(() => page.getByRole("dialog").getByTestId("cue-row").count()).toBe(1);
      await shot(page, `subtitle-inspector-picture-${theme}`);
      await page.getByRole("dialog").getByRole("button", { name: "Close subtitle inspector" }).click();

      await trackRow(page, film, 1).click();
      await page.getByRole("button", { name: "Edit subtitles" }).click();
      const editor = page.getByRole("dialog");
      await expect.poll(() => editor.getByTestId("cue-row").count()).toBe(3);
      await shot(page, `subtitle-editor-${theme}`);
      await editor.getByRole("button", { name: "Remove line at 0:00" }).first().click();
      expect(await editor.getByTestId("cue-row").count()).toBe(2);
      await editor.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

      // The edit is a new track beside the old one, which goes on Apply.
      await expect.poll(() => trackRows(page, film).count()).toBe(4);
      expect(await trackRow(page, film, 1).textContent()).toMatch(/Remove$/);
      expect(await trackRow(page, film, 3).textContent()).toMatch(/Subtitleeng.*Keep$/);
      await trackRow(page, film, 3).click();
      await page.getByRole("button", { name: "Edit subtitles" }).click();
      const lines = () =>
        page
          .getByRole("dialog")
          .getByTestId("cue-row")
          .evaluateAll((rows) => rows.map((row) => `${row.children[0]?.textContent} ${row.children[1]?.textContent}`));
      await expect.poll(lines).toEqual(["0:00 General Kenobi", "0:01 You are a bold one"]);
      await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
      await page.close();
    }, 120_000);
  }
});
