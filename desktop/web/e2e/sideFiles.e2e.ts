import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  chooseTheme,
  openBrowser,
  openStage,
  screenshotDir,
  serveApp,
  type Browser,
  type ServedApp,
  dialogAnswers,
} from "./harness";
import { makeClip, srtText } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;
let film: string;

const patience = { timeout: 30_000 };

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-side-files-"));
  film = makeClip(media, "Film.mkv");
  const english = srtText([
    { startMs: 100, endMs: 400, text: "Hello there" },
    { startMs: 500, endMs: 800, text: "General Kenobi" },
  ]);
  writeFileSync(join(media, "Film.en.srt"), english);
  writeFileSync(join(media, "Film.forced.srt"), english);
  // Not carried: a note named as a subtitle, another file's subtitle, no subtitle.
  writeFileSync(join(media, "Film.de.srt"), "Notes: check reel 2.\n");
  writeFileSync(join(media, "Film.Extended.mkv"), "");
  writeFileSync(join(media, "Film.Extended.en.srt"), english);
  writeFileSync(join(media, "Film.nfo"), "<movie/>");
  const dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  dialogs.chooseNext(film);
  app = await serveApp({ ...dialogs.env, TMPDIR: media });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

const group = (page: Page, path: string): Locator => page.locator(`[data-testid="file-group"][data-path="${path}"]`);

async function cells(row: Locator): Promise<string[]> {
  return Promise.all(
    ["type", "lang", "verdict", "action"].map((cell) => row.locator(`[data-cell="${cell}"]`).innerText()),
  );
}

describe("subtitle files beside a video", () => {
  it("are listed with its tracks, and Apply carries exactly those beside the written file", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 760 });
    await page.goto(app.url);
    await expect.poll(() => page.getByTestId("core-version").textContent(), patience).toBe("core 0.1.0");
    await chooseTheme(page, "dark");
    await page
      .getByRole("button", { name: /^Add files/ })
      .first()
      .click();
    await openStage(page, "Organise");
    const rows = group(page, film).getByTestId("side-file-row");
    await expect.poll(() => rows.count(), { timeout: 60_000 }).toBe(2);
    await expect.poll(() => group(page, film).getByText("Scanning tracks…").count(), patience).toBe(0);

    const english = rows.nth(0);
    const forced = rows.nth(1);
    expect(await english.locator("[data-testid=side-file-tag]").innerText()).toBe("side file");
    expect(await english.innerText()).toMatch(/^Film\.en\.srt/);
    expect(await cells(english)).toEqual(["Subtitle", "eng", "Side file", "Copied"]);
    expect(await forced.innerText()).toMatch(/^Film\.forced\.srt/);
    expect(await forced.innerText()).toContain("forced");
    expect(await cells(forced)).toEqual(["Subtitle", "und", "Side file", "Copied"]);
    // They follow the file's own tracks, and the keys don't stop on them.
    expect(await group(page, film).getByTestId("track-row").count()).toBeGreaterThan(0);
    await english.getByTestId("side-file-tag").hover();
    await expect.poll(() => page.getByRole("tooltip").innerText()).toContain("Apply copies it beside the written file");
    await page.screenshot({ path: join(screenshotDir(), "side-files-dark.png") });
    await page.mouse.move(1, 1);

    await page.getByRole("button", { name: "Apply without encoding" }).click();
    await expect.poll(() => page.getByText("Applied", { exact: true }).count(), { timeout: 60_000 }).toBe(1);
    const subtitles = readdirSync(media)
      .filter((name) => name.endsWith(".srt"))
      .sort();
    expect(subtitles).toEqual([
      "Film - edited.en.srt",
      "Film - edited.forced.srt",
      "Film.Extended.en.srt",
      "Film.de.srt",
      "Film.en.srt",
      "Film.forced.srt",
    ]);
    await page.close();
  });
});
