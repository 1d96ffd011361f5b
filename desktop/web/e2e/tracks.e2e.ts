import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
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
import { readFacts } from "./library";
import { makePgsClip, makeSubtitledClip, srtText, type Cue } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;
let dialogs: DialogAnswers;
let keysClip: string;
let editClip: string;
let picturesClip: string;
let blankClip: string;
let extraSrt: string;
let unreadClip: string;
let foreignClip: string;

const lines = [
  "Hello there",
  "General Kenobi",
  "You are a bold one",
  "Back away",
  "I will deal with",
  "this Jedi slime",
  "Kill him",
  "Your move",
  "Not bad",
  "Army or not",
];

function cues(texts: string[], step = 600): Cue[] {
  return texts.map((text, at) => ({ startMs: 100 + at * step, endMs: 100 + at * step + step - 100, text }));
}

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-tracks-"));
  const dialogue = srtText(cues(lines, 180));
  const sdh = srtText(
    cues(
      lines.map((line, at) => (at % 2 === 0 ? `[MUSIC] ${line}` : `(sighs) ${line}`)),
      180,
    ),
  );
  keysClip = makeSubtitledClip(media, "Keys Clip.mkv", [
    { srt: dialogue, language: "eng", title: "English" },
    { srt: sdh, language: "eng", title: "English SDH" },
  ]);
  editClip = makeSubtitledClip(media, "Edit Clip.mkv", [{ srt: dialogue, language: "eng", title: "English" }]);
  unreadClip = makeSubtitledClip(media, "Unread Clip.mkv", [
    { srt: dialogue, language: "eng", title: "English" },
    { srt: dialogue, language: "ger", title: "Deutsch" },
  ]);
  foreignClip = makeSubtitledClip(media, "Foreign Clip.mkv", [
    { srt: dialogue, language: "eng", title: "English" },
    { srt: dialogue, language: "ger", title: "Deutsch" },
  ]);
  picturesClip = makePgsClip(media, "Pictures Clip.mkv", cues(lines, 180));
  blankClip = makePgsClip(media, "Blank Clip.mkv", cues(["", ""], 400));
  extraSrt = join(media, "Extra.eng.srt");
  writeFileSync(extraSrt, dialogue);
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  app = await serveApp({ ...dialogs.env });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

async function openPage(theme: "light" | "dark"): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  await chooseTheme(page, theme);
  return page;
}

// The screenshots of the pane, beside the page's sources.
function shotPath(name: string): string {
  const folder = resolve(import.meta.dirname, "../test-results");
  mkdirSync(folder, { recursive: true });
  return join(folder, `${name}.png`);
}

async function addFile(page: Page, path: string): Promise<Locator> {
  dialogs.chooseNext(path);
  await page.getByRole("button", { name: "Add files" }).click();
  await openStage(page, "Organise");
  const group = page.locator(`[data-testid="file-group"][data-path="${path}"]`);
  await expect.poll(() => group.getByText(/^\d+ keep · \d+ remove/).count(), { timeout: 40_000 }).toBe(1);
  return group;
}

async function clearSession(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Clear" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Clear" }).click();
  await expect.poll(() => page.getByText("Drop video files or a folder here").count()).toBe(1);
}

const rowCells = (row: Locator) =>
  row.locator("[data-cell]").evaluateAll((cells) => cells.map((cell) => cell.textContent ?? ""));
const waiting = async (page: Page) =>
  Number((await page.getByText(/files? analysed/).textContent())?.match(/(\d+) tracks? waiting/)?.[1] ?? 0);
const pane = (page: Page) => page.getByTestId("track-detail");
const selectedIndex = (rows: Locator) =>
  rows.evaluateAll((items) => items.findIndex((item) => item.getAttribute("data-track-selected") === "true"));

describe("the track table and the detail pane against the real native side", () => {
  it("settles every suggested track of a file with the keyboard alone", async () => {
    const page = await openPage("light");
    // Every verdict below certainty waits for the user.
    expect(
      await nativeCall(page, app.token, "update_active_preset", { updates: { confidence_threshold: 1 } }),
    ).toHaveProperty("ok");
    const group = await addFile(page, keysClip);
    const rows = group.getByTestId("track-row");
    expect(await rows.count()).toBe(4);
    const before = await waiting(page);
    expect(before).toBeGreaterThanOrEqual(2);
    expect(await page.getByTestId("key-hint").textContent()).toBe("↑ ↓ move · N next suggested · K keep · R remove");

    await page.keyboard.press("ArrowDown");
    expect(await rows.nth(0).getAttribute("data-track-selected")).toBe("true");
    await page.keyboard.press("ArrowUp");
    expect(await rows.nth(0).getAttribute("data-track-selected")).toBe("true");
    await page.keyboard.press("Shift+N");
    const first = await selectedIndex(rows);
    expect(await rows.nth(first).getByText("Suggested").count()).toBe(1);

    // R removes the first suggested track, K keeps every other one; each
    // key waits until the native answer is drawn.
    let key = "r";
    for (let left = before; left > 0; --left) {
      const settled = await selectedIndex(rows);
      await page.keyboard.press(key);
      await expect.poll(() => waiting(page), { timeout: 10_000 }).toBe(left - 1);
      expect(await rows.nth(settled).locator('[data-cell="action"]').textContent()).toBe(
        key === "r" ? "Remove" : "Keep",
      );
      expect(await rows.nth(settled).locator('[data-cell="verdict"]').textContent()).not.toBe("Suggested");
      key = "k";
    }
    expect((await rowCells(rows.nth(first)))[4]).toBe("Remove");
    expect(await page.getByText(/waiting on a decision/).count()).toBe(0);

    // A key typed into a field is text, not a decision.
    const kept = (await rows.locator('[data-cell="action"]').allTextContents()).indexOf("Keep");
    await rows.nth(kept).click();
    const name = pane(page).getByLabel("Name");
    await name.click();
    await name.press("End");
    await page.keyboard.press("r");
    await name.press("Tab");
    await expect.poll(() => rows.nth(kept).textContent()).toMatch(/r(Audio|Subtitle)/);
    expect(await rows.nth(kept).locator('[data-cell="action"]').textContent()).toBe("Keep");
    expect(
      await nativeCall(page, app.token, "update_active_preset", { updates: { confidence_threshold: 0.7 } }),
    ).toHaveProperty("ok");
    await clearSession(page);
    await page.close();
  });

  it("changes name, language, role and flags and draws the native answer; shows a refusal", async () => {
    const page = await openPage("light");
    const group = await addFile(page, editClip);
    const row = group.getByTestId("track-row").filter({ hasText: "Subtitle" }).first();
    await row.click();
    const detail = pane(page);
    expect(await detail.getByTestId("track-meta").textContent()).toMatch(/^track \d+ · eng · SRT$/);

    await detail.getByLabel("Name").fill("Dialogue");
    await detail.getByLabel("Name").press("Tab");
    await expect.poll(() => row.textContent()).toMatch(/^Dialogue/);

    await expect.poll(() => detail.getByLabel("Language").locator("option").count()).toBeGreaterThan(2);
    await detail.getByLabel("Language").selectOption("ger");
    await expect.poll(() => row.locator('[data-cell="lang"]').textContent()).toBe("ger");
    expect(await detail.getByTestId("track-meta").textContent()).toMatch(/ · ger · /);

    await detail.getByLabel("Role").selectOption("sdh");
    await expect.poll(() => row.locator('[data-cell="verdict"]').textContent()).toBe("SDH");

    const forced = detail.getByRole("button", { name: "Forced", exact: true });
    const was = await forced.getAttribute("aria-pressed");
    await forced.click();
    await expect.poll(() => forced.getAttribute("aria-pressed")).toBe(was === "true" ? "false" : "true");
    await detail.getByRole("button", { name: "Remove", exact: true }).click();
    await expect.poll(() => row.locator('[data-cell="action"]').textContent()).toBe("Remove");
    expect(await detail.getByRole("button", { name: "Remove", exact: true }).getAttribute("aria-pressed")).toBe("true");

    // The native side forgets the file (as another window would): the next edit is refused and its text shown.
    expect(await nativeCall(page, app.token, "remove_file", { path: editClip })).toHaveProperty("ok");
    await detail.getByRole("button", { name: "Keep", exact: true }).click();
    await expect.poll(() => detail.getByRole("alert").textContent()).toBe("unknown file — scan it first");
    expect(await row.locator('[data-cell="action"]').textContent()).toBe("Remove");
    await clearSession(page);
    await page.close();
  });

  it("converts the picture track of a file to text with its progress, and shows a conversion that reads nothing", async () => {
    const page = await openPage("light");
    const group = await addFile(page, picturesClip);
    await group.getByTestId("track-row").filter({ hasText: "Subtitle" }).click();
    const detail = pane(page);
    expect(await detail.getByTestId("track-meta").textContent()).toMatch(/^track \d+ · eng · PGS$/);
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { seen: string[] }).seen = seen;
      new MutationObserver(() => {
        const box = document.querySelector('[data-testid="conversion-box"]');
        const text = box?.textContent ?? "";
        if (text && seen.at(-1) !== text) seen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await detail.getByRole("button", { name: "Convert to text" }).click();
    await expect.poll(() => detail.getByTestId("converted-box").count(), { timeout: 60_000 }).toBe(1);
    const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
    expect(seen[0]).toContain("Taking the subtitles out of the file…");
    expect(seen.some((text) => /Reading \d+ of 10 lines…/.test(text))).toBe(true);
    expect(await detail.getByTestId("converted-box").textContent()).toMatch(
      /Read from the picture subtitles of track \d+/,
    );
    expect(await detail.getByTestId("track-meta").textContent()).toMatch(/^text read from track \d+ · eng · SRT$/);
    expect(await group.getByTestId("track-row").count()).toBe(3);
    await detail.getByRole("button", { name: "Remove", exact: true }).focus();
    await page.screenshot({ path: shotPath("pane-converted-light") });

    const blank = await addFile(page, blankClip);
    await blank.getByTestId("track-row").filter({ hasText: "Subtitle" }).click();
    await pane(page).getByRole("button", { name: "Convert to text" }).click();
    await expect
      .poll(() => pane(page).getByTestId("conversion-error").textContent(), { timeout: 60_000 })
      .toMatch(/^Couldn't convert to text.+/);
    await clearSession(page);
    await page.close();
  }, 120_000);

  it("keeps the selected track in view as the keys walk a long list", async () => {
    const page = await openPage("light");
    await page.setViewportSize({ width: 1280, height: 560 });
    for (const path of [keysClip, editClip, picturesClip]) await addFile(page, path);
    const rows = page.getByTestId("track-row");
    const total = await rows.count();
    expect(total).toBe(9);
    const list = page.getByRole("region", { name: "Files" });
    // The selected row lies wholly inside the list pane, below its sticky toolbar.
    const inView = async () => {
      const pane = (await list.boundingBox())!;
      const toolbar = (await list.locator("div").first().boundingBox())!;
      const row = (await page.locator('[data-track-selected="true"]').boundingBox())!;
      return row.y >= toolbar.y + toolbar.height - 1 && row.y + row.height <= pane.y + pane.height + 1;
    };
    for (let at = 0; at < total; ++at) {
      await page.keyboard.press("ArrowDown");
      expect(await selectedIndex(rows)).toBe(at);
      expect(await inView()).toBe(true);
    }
    expect(await list.evaluate((element) => element.scrollTop)).toBeGreaterThan(0);
    for (let at = total - 2; at >= 0; --at) {
      await page.keyboard.press("ArrowUp");
      expect(await selectedIndex(rows)).toBe(at);
      expect(await inView()).toBe(true);
    }
    await clearSession(page);
    await page.close();
  }, 120_000);

  it("reads a subtitle track that the scan left unread, on request", async () => {
    const page = await openPage("light");
    expect(await nativeCall(page, app.token, "update_settings", { inspectSubtitlesOnScan: false })).toHaveProperty(
      "ok",
    );
    const group = await addFile(page, editClip);
    const row = group.getByTestId("track-row").filter({ hasText: "Subtitle" }).first();
    const cells = await rowCells(row);
    expect(cells[3]).toMatch(/^(—|from label)$/);
    await row.click();
    const box = pane(page).getByTestId("not-read-box");
    expect(await box.textContent()).toMatch(/^(Not scanned|Verdict from label)This track’s contents were not read/);
    expect(await page.getByText(/1 subtitle track not read/).count()).toBe(1);
    await box.getByRole("button", { name: "Scan this track" }).click();
    await expect.poll(() => pane(page).getByTestId("not-read-box").count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => row.locator('[data-cell="confidence"]').textContent()).toMatch(/^\d+%$/);
    expect(await page.getByText(/subtitle tracks? not read/).count()).toBe(0);
    expect(await nativeCall(page, app.token, "update_settings", { inspectSubtitlesOnScan: true })).toHaveProperty("ok");
    await clearSession(page);
    await page.close();
  });

  it("writes a name set on a waiting track, and says which edits a removed track won't get", async () => {
    // Subtitle contents unread and a demanding threshold: the English track
    // waits for Keep or Remove, the German one is removed for its language.
    const page = await openPage("light");
    expect(await nativeCall(page, app.token, "update_settings", { inspectSubtitlesOnScan: false })).toHaveProperty(
      "ok",
    );
    expect(await nativeCall(page, app.token, "update_settings", { keepOriginal: false })).toHaveProperty("ok");
    expect(
      await nativeCall(page, app.token, "update_active_preset", { updates: { confidence_threshold: 1 } }),
    ).toHaveProperty("ok");
    const group = await addFile(page, unreadClip);
    const subtitles = group.getByTestId("track-row").filter({ hasText: "Subtitle" });
    const english = subtitles.filter({ hasText: "eng" });
    const german = subtitles.filter({ hasText: "ger" });
    expect(await english.locator('[data-cell="verdict"]').textContent()).toBe("Suggested");
    expect(await german.locator('[data-cell="action"]').textContent()).toBe("Remove");

    const rename = async (row: Locator, name: string) => {
      await row.click();
      await pane(page).getByLabel("Name").fill(name);
      await pane(page).getByLabel("Name").press("Tab");
      await expect.poll(() => row.textContent()).toMatch(new RegExp(`^${name}`));
    };
    await rename(english, "Signs & Songs");
    await expect
      .poll(() => pane(page).getByTestId("write-note").textContent())
      .toBe("The name you set is written when you Apply or encode; the rest of the track stays as it is.");
    expect(await english.locator('[data-cell="verdict"]').textContent()).toBe("Suggested");
    expect(await english.getByTestId("unwritten-tag").count()).toBe(0);
    await rename(german, "Gone");
    await expect
      .poll(() => pane(page).getByTestId("write-note").textContent())
      .toBe("The name you set won’t be written: this track is set to be removed. Choose Keep to write it.");
    expect(await german.getByTestId("unwritten-tag").textContent()).toBe("not written");
    await page.screenshot({ path: shotPath("tracks-not-written-light") });
    await chooseTheme(page, "dark");
    await page.screenshot({ path: shotPath("tracks-not-written-dark") });
    await english.click();
    await expect.poll(() => pane(page).getByTestId("write-note").textContent()).toMatch(/^The name you set is written/);
    await page.screenshot({ path: shotPath("tracks-own-edit-dark") });
    await chooseTheme(page, "light");
    await page.screenshot({ path: shotPath("tracks-own-edit-light") });
    await chooseTheme(page, "dark");

    await page.getByRole("button", { name: "Apply without encoding" }).click();
    const line = page.getByTestId("not-written");
    await expect.poll(() => line.count(), { timeout: 30_000 }).toBe(1);
    expect(await line.textContent()).toMatch(
      /^1 edit\(s\) not written: Unread Clip\.mkv \(Track \d+: the name “Gone” isn’t written, because the track is removed\.\)$/,
    );
    await page.screenshot({ path: shotPath("tracks-not-written-applied-dark") });
    await chooseTheme(page, "light");
    await page.screenshot({ path: shotPath("tracks-not-written-applied-light") });
    const written = readFacts(unreadClip).tracks.filter((track) => track.type === "subtitles");
    expect(written.map((track) => [track.language, track.name])).toEqual([["eng", "Signs & Songs"]]);

    expect(
      await nativeCall(page, app.token, "update_active_preset", { updates: { confidence_threshold: 0.7 } }),
    ).toHaveProperty("ok");
    expect(await nativeCall(page, app.token, "update_settings", { inspectSubtitlesOnScan: true })).toHaveProperty("ok");
    await clearSession(page);
    await page.close();
  });

  it("keeps a track removed for its language out of the file once saved in the editor, and says so", async () => {
    const page = await openPage("light");
    expect(await nativeCall(page, app.token, "update_settings", { keepOriginal: false })).toHaveProperty("ok");
    const group = await addFile(page, foreignClip);
    const subtitles = group.getByTestId("track-row").filter({ hasText: "Subtitle" });
    const german = subtitles.filter({ hasText: "ger" }).first();
    expect(await german.locator('[data-cell="action"]').textContent()).toBe("Remove");
    await german.click();
    if ((await pane(page).getByTestId("not-read-box").count()) > 0) {
      await pane(page).getByRole("button", { name: "Scan this track" }).click();
      await expect.poll(() => pane(page).getByTestId("not-read-box").count(), { timeout: 30_000 }).toBe(0);
    }

    // A line removed and saved: the copy stands for the track, and goes with
    // it, for the same language.
    await pane(page).getByRole("button", { name: "Edit subtitles" }).click();
    const editor = page.getByRole("dialog");
    await expect.poll(() => editor.getByTestId("cue-row").count(), { timeout: 30_000 }).toBe(lines.length);
    await editor
      .getByRole("button", { name: /^Remove line at/ })
      .first()
      .click();
    await editor.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => page.getByRole("dialog").count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => subtitles.count(), { timeout: 30_000 }).toBe(3);
    expect(await subtitles.nth(2).locator('[data-cell="action"]').textContent()).toBe("Remove");
    expect(await german.locator('[data-cell="action"]').textContent()).toBe("Remove");
    await german.click();
    const box = pane(page).getByTestId("replaced-box");
    await expect.poll(() => box.textContent(), { timeout: 30_000 }).toContain("so neither is written");
    await page.screenshot({ path: shotPath("tracks-replaced-neither-light") });
    await chooseTheme(page, "dark");
    await page.screenshot({ path: shotPath("tracks-replaced-neither-dark") });
    await page.setViewportSize({ width: 960, height: 600 });
    await box.scrollIntoViewIfNeeded();
    await page.screenshot({ path: shotPath("tracks-replaced-neither-dark-min") });
    await chooseTheme(page, "light");
    await page.screenshot({ path: shotPath("tracks-replaced-neither-light-min") });
    await page.setViewportSize({ width: 1280, height: 760 });

    // Written: the English track alone.
    await page.getByRole("button", { name: "Apply without encoding" }).click();
    await expect.poll(() => page.getByText("Applied", { exact: true }).count(), { timeout: 60_000 }).toBe(1);
    const written = readFacts(foreignClip).tracks.filter((track) => track.type === "subtitles");
    expect(written.map((track) => track.language)).toEqual(["eng"]);
    await clearSession(page);
    await page.close();
  });

  it("attaches a subtitle file through the open dialog, and shows a refused one", async () => {
    const page = await openPage("light");
    const group = await addFile(page, editClip);
    const count = await group.getByTestId("track-row").count();
    await group.getByRole("button", { name: "+ Add subtitle" }).click();

    // A cancelled dialog attaches nothing; the next answer is then refused.
    dialogs.chooseNext();
    await group.getByRole("button", { name: "Upload file…" }).click();
    const missing = join(media, "Missing.srt");
    dialogs.chooseNext(missing);
    await group.getByRole("button", { name: "Upload file…" }).click();
    await expect.poll(() => group.getByRole("alert").textContent()).toBe(`no such file: ${missing}`);
    expect(await group.getByTestId("track-row").count()).toBe(count);

    dialogs.chooseNext(extraSrt);
    await group.getByRole("button", { name: "Upload file…" }).click();
    await expect.poll(() => group.getByTestId("track-row").count()).toBe(count + 1);
    const added = group.getByTestId("track-row").last();
    expect((await rowCells(added)).slice(0, 2)).toEqual(["Subtitle", "eng"]);
    expect(await group.getByRole("button", { name: "+ Add subtitle" }).count()).toBe(1);
    await added.click();
    expect(await pane(page).getByTestId("track-meta").textContent()).toMatch(/^attached file · eng/);
    await clearSession(page);
    await page.close();
  });

  it.each(["light", "dark"] as const)(
    "draws the pane for an audio track, a text subtitle and a picture subtitle (%s)",
    async (theme) => {
      const page = await openPage(theme);
      const texts = await addFile(page, keysClip);
      const pictures = await addFile(page, picturesClip);
      await texts.getByTestId("track-row").filter({ hasText: "Audio" }).first().click();
      expect(await pane(page).getByTestId("track-meta").textContent()).toMatch(/ · AAC · /);
      await page.screenshot({ path: shotPath(`pane-audio-${theme}`) });
      await texts.getByTestId("track-row").filter({ hasText: /^SDH/ }).click();
      expect(await pane(page).getByRole("button", { name: "Convert to text" }).count()).toBe(0);
      await page.screenshot({ path: shotPath(`pane-text-subtitle-${theme}`) });
      await pictures.getByTestId("track-row").filter({ hasText: "Subtitle" }).click();
      expect(await pane(page).getByRole("button", { name: "Convert to text" }).count()).toBe(1);
      await pane(page).getByRole("button", { name: "Convert to text" }).scrollIntoViewIfNeeded();
      await page.screenshot({ path: shotPath(`pane-picture-subtitle-${theme}`) });
      await clearSession(page);
      await page.close();
    },
    120_000,
  );
});
