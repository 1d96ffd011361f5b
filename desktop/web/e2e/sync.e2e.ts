import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { spawnSync } from "node:child_process";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  chooseTheme,
  openBrowser,
  openStage,
  serveApp,
  type Browser,
  type ServedApp,
  dialogAnswers,
  type DialogAnswers,
} from "./harness";
import { makeClip, makePgsClip, srtText } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;
let dialogs: DialogAnswers;
let textClip: string;
let pictureClip: string;
let longClip: string;

const withSound = 'video/mp4; codecs="avc1.42C01F, mp4a.40.2"';
const silent = 'video/mp4; codecs="avc1.42C01F"';

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-sync-"));
  // Eight seconds of picture and sound with two lines of text.
  const base = makeClip(media, "base-text.mkv", 8);
  const srt = join(media, "Text.eng.srt");
  writeFileSync(
    srt,
    srtText([
      { startMs: 1000, endMs: 2500, text: "First line" },
      { startMs: 5000, endMs: 6500, text: "<i>Second</i> line" },
    ]),
  );
  textClip = join(media, "Sync Text.mkv");
  const made = spawnSync(
    "mkvmerge",
    ["-q", "-o", textClip, base, "--language", "0:eng", "--track-name", "0:English", srt],
    { encoding: "utf8" },
  );
  if (made.status !== 0 && made.status !== 1) throw new Error(`mkvmerge: ${made.stdout}${made.stderr}`);
  // A minute and a half with a line every ten seconds: the sections differ.
  const longBase = makeClip(media, "base-long.mkv", 90);
  const longSrt = join(media, "Long.eng.srt");
  writeFileSync(
    longSrt,
    srtText(
      Array.from({ length: 9 }, (_, at) => ({
        startMs: 5000 + at * 10_000,
        endMs: 7000 + at * 10_000,
        text: `Line ${at + 1}`,
      })),
    ),
  );
  longClip = join(media, "Sync Long.mkv");
  const long = spawnSync("mkvmerge", ["-q", "-o", longClip, longBase, "--language", "0:eng", longSrt], {
    encoding: "utf8",
  });
  if (long.status !== 0 && long.status !== 1) throw new Error(`mkvmerge: ${long.stdout}${long.stderr}`);
  pictureClip = makePgsClip(media, "Sync Pictures.mkv", [{ startMs: 300, endMs: 1500, text: "Picture line" }]);
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  app = await serveApp({ ...dialogs.env });
  browser = await openBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

function shotPath(name: string): string {
  const folder = resolve(import.meta.dirname, "../test-results");
  mkdirSync(folder, { recursive: true });
  return join(folder, `${name}.png`);
}

async function openPage(theme: "light" | "dark"): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  await chooseTheme(page, theme);
  return page;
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

const videoTime = (page: Page) =>
  page.getByTestId("sync-video").evaluate((video: HTMLVideoElement) => video.currentTime);

// Pauses the preview and moves it to `seconds` into the stretch.
async function seek(page: Page, seconds: number): Promise<void> {
  await page.getByTestId("sync-video").evaluate((video: HTMLVideoElement, at: number) => {
    video.pause();
    video.currentTime = at;
  }, seconds);
  await expect.poll(() => videoTime(page), { timeout: 10_000 }).toBeCloseTo(seconds, 1);
}

// Opens the dialog on the file's subtitle track and waits until the preview
// plays: its time moves on.
async function openSync(page: Page, group: Locator): Promise<Locator> {
  await group.getByTestId("track-row").filter({ hasText: "Subtitle" }).click();
  await page.getByTestId("track-detail").getByRole("button", { name: "Sync subtitles" }).click();
  const dialog = page.getByTestId("sync-dialog");
  await expect.poll(() => dialog.getByRole("button", { name: "Play" }).isEnabled(), { timeout: 30_000 }).toBe(true);
  await dialog.getByRole("button", { name: "Play" }).click();
  await expect.poll(() => videoTime(page), { timeout: 15_000 }).toBeGreaterThan(0.5);
  // The whole stretch has arrived once the stream is ended: its duration is known.
  await expect
    .poll(
      () =>
        page
          .getByTestId("sync-video")
          .evaluate((video: HTMLVideoElement) => Number.isFinite(video.duration) && video.duration > 1),
      { timeout: 30_000 },
    )
    .toBe(true);
  return dialog;
}

// The preview encoders of a file still running (their arguments name it).
function previewEncoders(path: string): number {
  const listed = spawnSync("ps", ["-eo", "args"], { encoding: "utf8" }).stdout;
  return listed
    .split("\n")
    .filter((line) => line.includes("ffmpeg") && line.includes("empty_moov") && line.includes(path)).length;
}

describe("the Sync subtitles dialog against the real native side", () => {
  it("plays under a media type this browser's Media Source accepts", async () => {
    const page = await openPage("light");
    const supported = await page.evaluate(
      ([a, b]) => [MediaSource.isTypeSupported(a!), MediaSource.isTypeSupported(b!)],
      [withSound, silent],
    );
    expect(supported).toEqual([true, true]);
    await page.close();
  });

  it("moves to another section of a longer film, and closing stops its preview", async () => {
    const page = await openPage("light");
    const group = await addFile(page, longClip);
    await group.getByTestId("track-row").filter({ hasText: "Subtitle" }).click();
    await page.getByTestId("track-detail").getByRole("button", { name: "Sync subtitles" }).click();
    const header = () => page.getByText(/previewing \d+:\d+–\d+:\d+, \d+ lines?/).textContent();
    // The first section is centred at a fifth of the film.
    await expect.poll(header, { timeout: 20_000 }).toMatch(/previewing 0:00–1:00, 6 lines/);
    await page.getByRole("button", { name: "Try another section" }).click();
    // The second is centred at 45% of it: the window moves and its preview starts anew.
    await expect.poll(header, { timeout: 20_000 }).toMatch(/previewing 0:10–1:10, 6 lines/);
    await expect.poll(() => previewEncoders(longClip), { timeout: 20_000, interval: 20 }).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByTestId("sync-dialog").count()).toBe(0);
    await expect.poll(() => previewEncoders(longClip), { timeout: 10_000 }).toBe(0);
    await clearSession(page);
    await page.close();
  }, 120_000);

  for (const theme of ["light", "dark"] as const) {
    it(`lines up a text track by eye and saves the offset (${theme})`, async () => {
      const page = await openPage(theme);
      const group = await addFile(page, textClip);
      const dialog = await openSync(page, group);
      expect(await page.getByText(/previewing 0:00–0:08, 2 lines/).count()).toBe(1);

      // "Line is now" at 1.3 s offers both lines, the nearer one chosen;
      // Escape only cancels the choice.
      await seek(page, 1.3);
      await dialog.getByRole("button", { name: "Line is now" }).click();
      const choices = dialog.getByRole("listbox", { name: "Lines near that moment" });
      await expect
        .poll(() => choices.getByRole("option").allTextContents())
        .toEqual(["0:01.0First line", "0:05.0Second line"]);
      expect(await choices.getByRole("option", { selected: true }).textContent()).toContain("First line");
      await page.keyboard.press("Escape");
      await expect.poll(() => choices.count()).toBe(0);
      expect(await page.getByTestId("sync-dialog").count()).toBe(1);
      // Saying it was the second line moves the track so that it starts
      // then, and plays again from two seconds before.
      await dialog.getByRole("button", { name: "Line is now" }).click();
      await choices.getByRole("option", { name: /Second line/ }).click();
      expect(await dialog.getByTestId("sync-offset").textContent()).toBe("\u22123.700 s");
      await expect.poll(() => dialog.getByRole("button", { name: "Pause" }).count()).toBe(1);
      await dialog.getByRole("button", { name: "Reset" }).click();

      // The first line is up from 1.0 s to 2.5 s, and nothing at 3 s.
      await seek(page, 1.5);
      await expect.poll(() => dialog.getByTestId("sync-caption").allTextContents()).toEqual(["First line"]);
      await seek(page, 3);
      await expect.poll(() => dialog.getByTestId("sync-caption").count()).toBe(0);
      // One second later: the first line is up at 3 s again.
      await dialog.getByRole("button", { name: "Later by 1000 milliseconds" }).click();
      await dialog.getByRole("button", { name: "Later by 100 milliseconds" }).click();
      expect(await dialog.getByTestId("sync-offset").textContent()).toBe("+1.100 s");
      await expect.poll(() => dialog.getByTestId("sync-caption").allTextContents()).toEqual(["First line"]);
      // Markup is taken out of the drawn text.
      await seek(page, 6.5);
      await expect.poll(() => dialog.getByTestId("sync-caption").allTextContents()).toEqual(["Second line"]);
      await page.screenshot({ path: shotPath(`sync-text-${theme}`) });

      // A typed value, held to the limit.
      const typed = dialog.getByRole("textbox", { name: "Offset in milliseconds" });
      await typed.fill("900000");
      await typed.press("Enter");
      expect(await typed.inputValue()).toBe("600000");
      await typed.fill("\u2212250");
      await typed.press("Tab");
      expect(await dialog.getByTestId("sync-offset").textContent()).toBe("\u22120.250 s");

      // Another section of a film this short is the same stretch: the
      // preview goes on playing from where it was.
      const before = await videoTime(page);
      await dialog.getByRole("button", { name: "Try another section" }).click();
      await page.getByTestId("sync-video").evaluate((video: HTMLVideoElement) => void video.play());
      await expect.poll(() => videoTime(page)).toBeGreaterThan(before);
      expect(await page.getByText(/previewing 0:00–0:08, 2 lines/).count()).toBe(1);

      await page.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => page.getByTestId("sync-dialog").count()).toBe(0);
      await expect.poll(() => page.getByTestId("retimed-box").textContent()).toMatch(/0\.250.*lines appear earlier/);
      await clearSession(page);
      await page.close();
    }, 120_000);

    it(`draws the pictures of a picture track at their times (${theme})`, async () => {
      const page = await openPage(theme);
      const group = await addFile(page, pictureClip);
      const dialog = await openSync(page, group);
      await seek(page, 0.8);
      await expect.poll(() => dialog.getByTestId("sync-picture").count(), { timeout: 15_000 }).toBe(1);
      const placed = await dialog.getByTestId("sync-picture").evaluate((image: HTMLImageElement) => ({
        loaded: image.complete && image.naturalWidth > 0,
        top: image.style.top,
      }));
      expect(placed.loaded).toBe(true);
      expect(parseFloat(placed.top)).toBeGreaterThan(50);
      await page.screenshot({ path: shotPath(`sync-picture-${theme}`) });
      await seek(page, 1.7);
      await expect.poll(() => dialog.getByTestId("sync-picture").count()).toBe(0);
      // Half a second earlier: the picture is gone at 1.2 s, there at 0.2 s.
      await dialog.getByRole("button", { name: "Earlier by 100 milliseconds" }).click();
      for (let n = 0; n < 4; n += 1) await dialog.getByRole("button", { name: "Earlier by 100 milliseconds" }).click();
      await seek(page, 0.2);
      await expect.poll(() => dialog.getByTestId("sync-picture").count()).toBe(1);
      await seek(page, 1.2);
      await expect.poll(() => dialog.getByTestId("sync-picture").count()).toBe(0);
      await page.keyboard.press("Escape");
      await expect.poll(() => page.getByTestId("sync-dialog").count()).toBe(0);
      await clearSession(page);
      await page.close();
    }, 120_000);
  }
});
