import { spawnSync } from "node:child_process";
import { linkSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  chooseTheme,
  openBrowser,
  screenshotDir,
  serveApp,
  type Browser,
  type ServedApp,
  dialogAnswers,
  type DialogAnswers,
} from "./harness";
import { makeClip } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;
let library: string;
let big: string;
let dialogs: DialogAnswers;

// English and French audio, the French one marked default.
function makeFrenchDefault(path: string): void {
  const made = spawnSync(
    "ffmpeg",
    [
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=160x120:rate=10:duration=1",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:sample_rate=48000:duration=1",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=550:sample_rate=48000:duration=1",
      "-map",
      "0:v",
      "-map",
      "1:a",
      "-map",
      "2:a",
      "-c:v",
      "mpeg4",
      "-c:a",
      "aac",
      "-ac",
      "2",
      "-shortest",
      "-metadata:s:a:0",
      "language=eng",
      "-metadata:s:a:1",
      "language=fre",
      "-disposition:a:0",
      "0",
      "-disposition:a:1",
      "default",
      path,
    ],
    { encoding: "utf8" },
  );
  if (made.status !== 0) throw new Error(`ffmpeg could not make ${path}: ${made.stderr}`);
}

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-health-"));
  library = join(media, "Library");
  for (const folder of [
    "Movies/Heat (1995)",
    "Movies/Alien (1979)",
    "Movies/Unsorted",
    "Movies/Broken (2001)",
    "TV/Show/Season 01",
  ]) {
    mkdirSync(join(library, folder), { recursive: true });
  }
  makeClip(join(library, "Movies/Heat (1995)"), "Heat (1995).mkv");
  makeFrenchDefault(join(library, "Movies/Alien (1979)", "Alien (1979).mkv"));
  makeClip(join(library, "Movies/Unsorted"), "Holiday.mkv");
  writeFileSync(join(library, "Movies/Broken (2001)", "Broken (2001).mkv"), "this is not a video\n");
  makeClip(join(library, "TV/Show/Season 01"), "Show - S01E01.mkv");
  writeFileSync(join(library, "notes.txt"), "not a video\n");

  // Many names for one clip: a check long enough to stop part-way.
  big = join(media, "Big");
  mkdirSync(big);
  const clip = makeClip(media, "clip.mkv");
  for (let i = 0; i < 400; i += 1) linkSync(clip, join(big, `Film ${1000 + i} (2001).mkv`));

  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  app = await serveApp({ ...dialogs.env });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

async function openTools(theme: "light" | "dark"): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  await chooseTheme(page, theme);
  await page.getByRole("button", { name: "Tools" }).click();
  expect(await page.getByRole("button", { name: "Tools" }).getAttribute("aria-pressed")).toBe("true");
  expect(
    await page
      .getByRole("navigation", { name: "Tools" })
      .getByRole("button", { name: /Library health check/ })
      .getAttribute("aria-current"),
  ).toBe("page");
  return page;
}

const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshotDir(), `${name}.png`) });
const status = (page: Page) => page.getByRole("status").textContent();
const rows = (page: Page) => page.getByRole("list", { name: "Files with findings" }).locator(":scope > li");

describe("the library health check against the real native side", () => {
  for (const theme of ["light", "dark"] as const) {
    it(`checks a chosen folder and lists what it found (${theme})`, async () => {
      const page = await openTools(theme);
      expect(await status(page)).toBe("Nothing checked yet.");
      expect(await page.getByRole("note").textContent()).toMatch(/^A quick overview, not a full scan/);
      expect(await page.getByText(", with English as your language").count()).toBe(1);
      await shot(page, `health-intro-${theme}`);

      dialogs.chooseNext(library);
      await page.getByRole("button", { name: "Choose a folder…" }).click();
      await expect.poll(() => status(page), { timeout: 60_000 }).toBe("Checked 5 files.");
      expect(await page.getByText(library, { exact: true }).count()).toBe(1);

      // Sure findings only at first: the French default and the unreadable file.
      expect(await page.getByText("2 of 5 files have a problem.").count()).toBe(1);
      expect(await rows(page).count()).toBe(2);
      const alien = rows(page).filter({ hasText: "Alien (1979).mkv" });
      expect(await alien.getByText("Movies/Alien (1979)", { exact: true }).count()).toBe(1);
      expect(await alien.textContent()).toContain("Default audio is audio track 2 (French");
      const broken = rows(page).filter({ hasText: "Broken (2001).mkv" });
      expect(await broken.getByText("Couldn't read", { exact: true }).count()).toBe(1);
      expect(await broken.getByRole("button", { name: "Open in Organise" }).count()).toBe(0);
      expect(await page.getByRole("button", { name: /^(All 2|Default audio 1|Couldn't read 1)$/ }).count()).toBe(3);

      // The unsure name finding shows once asked for.
      const toggle = page.getByRole("checkbox", { name: /Also show things worth a look \(1 more file\)/ });
      await toggle.check();
      expect(await rows(page).count()).toBe(3);
      const holiday = rows(page).filter({ hasText: "Holiday.mkv" });
      expect(await holiday.getByText("Name · worth a look").count()).toBe(1);
      expect(await holiday.textContent()).toContain("No year or episode number in the name.");
      await shot(page, `health-findings-${theme}`);

      // A filter keeps the files of one kind.
      await page.getByRole("button", { name: "Couldn't read 1" }).click();
      expect(await rows(page).count()).toBe(1);
      await shot(page, `health-filtered-${theme}`);
      await page.getByRole("button", { name: "All 3" }).click();
      expect(await page.getByRole("button", { name: "Open 2 files in Organise" }).count()).toBe(1);
      await page.close();
    });
  }

  it("shows progress and stops when asked", async () => {
    const page = await openTools("light");
    dialogs.chooseNext(big);
    await page.getByRole("button", { name: "Choose a folder…" }).click();
    await expect.poll(() => status(page), { timeout: 30_000 }).toMatch(/^Checked [1-9]\d* of 400 files…$/);
    expect(await page.getByRole("progressbar").count()).toBe(1);
    await shot(page, "health-running-light");
    await page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(() => status(page), { timeout: 60_000 }).toMatch(/^Stopped after \d+ of 400 files\.$/);
    const stopped = Number((await status(page))?.match(/after (\d+)/)?.[1]);
    expect(stopped).toBeLessThan(400);
    expect(await page.getByText("Nothing found.").count()).toBe(1);
    expect(await page.getByText(/look right from their tags, as far as the check got\.$/).count()).toBe(1);
    await shot(page, "health-stopped-light");

    // Back closes Tools; the check's results stay for when it opens again.
    await page.getByRole("button", { name: "Back" }).click();
    expect(await page.getByRole("button", { name: "Tools" }).getAttribute("aria-pressed")).toBe("false");
    await page.getByRole("button", { name: "Tools" }).click();
    expect(await status(page)).toMatch(/^Stopped after \d+ of 400 files\.$/);
    await page.close();
  });
});
