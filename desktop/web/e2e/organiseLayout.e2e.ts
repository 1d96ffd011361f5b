// The Organise stage in a real browser at the window sizes people use: how
// far Tab has to go, how much of the list a short window keeps, and how names
// break in a narrow column.

import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  chooseTheme,
  nativeCall,
  openBrowser,
  openStage,
  screenshotDir,
  serveApp,
  type Browser,
  type ServedApp,
  dialogAnswers,
  type DialogAnswers,
} from "./harness";
import { makeClip, makeSubtitledClip, srtText } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;
let dialogs: DialogAnswers;
const many: string[] = [];
let tracked: string;
let longName: string;

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-organise-layout-"));
  mkdirSync(join(media, "many"));
  const clip = makeClip(media, "clip.mkv");
  for (let at = 1; at <= 14; at++) {
    const path = join(media, "many", `Clip ${String(at).padStart(2, "0")}.mkv`);
    copyFileSync(clip, path);
    many.push(path);
  }
  const cues = srtText([
    { startMs: 0, endMs: 900, text: "Hello there." },
    { startMs: 1000, endMs: 1900, text: "General Kenobi." },
  ]);
  // Two tones and four text tracks: six track rows under one file.
  tracked = makeSubtitledClip(
    media,
    "Tracked.mkv",
    ["eng", "fre", "ger", "spa"].map((language) => ({ srt: cues, language, title: `Dialogue ${language}` })),
  );
  longName = join(media, "Some.Rather.Long.Movie.Title.That.Goes.On.And.On.2019.1080p.BluRay.REMUX.x264-GRP.mkv");
  copyFileSync(clip, longName);
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  app = await serveApp({ ...dialogs.env });
  browser = await openBrowser();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

async function openWith(
  paths: string[],
  theme: "light" | "dark",
  width: number,
  height: number,
  confidenceThreshold = 0.5,
): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  expect(
    await nativeCall(page, app.token, "update_active_preset", {
      updates: { confidence_threshold: confidenceThreshold },
    }),
  ).toMatchObject({ ok: { confidence_threshold: confidenceThreshold } });
  await chooseTheme(page, theme);
  dialogs.chooseNext(...paths);
  await page.getByRole("button", { name: "Add files" }).click();
  await openStage(page, "Organise");
  await expect.poll(() => page.getByText(/^\d+ keep · \d+ remove/).count(), { timeout: 60_000 }).toBe(paths.length);
  await expect.poll(() => page.getByTestId("proposed-name").count(), { timeout: 60_000 }).toBe(paths.length);
  return page;
}

// Empties the session, which outlives the page, and closes the page.
async function clearAndClose(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Clear" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Clear" }).click();
  await expect.poll(() => page.getByText("Drop video files or a folder here").count()).toBe(1);
  await page.close();
}

const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshotDir(), `${name}.png`) });

// What the focused element is, in a few words.
const focused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    if (!element) return "";
    if (element.dataset.testid === "track-row") return "track row";
    return element.getAttribute("aria-label") ?? element.textContent?.trim() ?? element.tagName;
  });

// The character before each place where the element's text goes on to a new line.
function lineBreaks(element: Locator): Promise<string[]> {
  return element.evaluate((node) => {
    const text = node.textContent ?? "";
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    const tops: number[] = [];
    for (let part = walker.nextNode(); part; part = walker.nextNode()) {
      for (let at = 0; at < (part.textContent ?? "").length; at++) {
        const range = document.createRange();
        range.setStart(part, at);
        range.setEnd(part, at + 1);
        tops.push(Math.round(range.getBoundingClientRect().top));
      }
    }
    return tops.flatMap((top, at) => (at > 0 && top > tops[at - 1]! ? [text[at - 1]!] : []));
  });
}

describe("the Organise stage's keyboard road and layout", () => {
  it("reaches the action bar in a few Tabs from the list, however many files it holds", async () => {
    const page = await openWith(many, "light", 1280, 800);
    await page.getByRole("button", { name: /Show only files that need a review/ }).focus();
    const road: string[] = [];
    for (let press = 0; press < 12 && !road.includes("Apply without encoding"); press++) {
      await page.keyboard.press("Tab");
      road.push(await focused(page));
    }
    // The filter, then the list's one stop with its file's own buttons (its fold among them), then out.
    expect(road.filter((name) => name === "track row")).toHaveLength(1);
    expect(road).toContain("Apply without encoding");
    expect(road.indexOf("Apply without encoding")).toBeLessThanOrEqual(6);

    // Within the list the arrows move the selection and the focus with it.
    await page.getByRole("button", { name: /Show only files that need a review/ }).focus();
    for (let press = 0; press <= road.indexOf("track row"); press++) await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("track row");
    for (let press = 0; press < 3; press++) await page.keyboard.press("ArrowDown");
    const selected = page.locator('[data-track-selected="true"]');
    expect(await selected.evaluate((row) => row === document.activeElement)).toBe(true);
    expect(await selected.evaluate((row) => row.closest("[data-path]")?.getAttribute("data-path"))).toBe(many[2]);
    await shot(page, "organise-keyboard-1280x800-light");
    await clearAndClose(page);
  });

  it.each([
    ["light", 960, 600],
    ["dark", 960, 600],
    ["light", 1280, 800],
    ["dark", 1280, 800],
  ] as const)(
    "keeps rows in view, the action bar on one line and the list still on a click (%s, %i x %i)",
    async (theme, width, height) => {
      // Every track waits on a decision, so the status and the primary button are at their longest.
      const page = await openWith([tracked, longName, many[0]!], theme, width, height, 0.99);
      expect(await page.locator("footer").textContent()).toMatch(/tracks waiting on a decision.*unresolved/);
      const tracks = page.getByTestId("file-group").filter({ hasText: "Tracked.mkv" }).getByTestId("track-row");
      await expect.poll(() => tracks.count()).toBe(6);

      // The footer's buttons share one line, each on a single line of text.
      const buttons = page.locator("footer button");
      const boxes = await buttons.evaluateAll((items) =>
        items.map((item) => {
          const box = item.getBoundingClientRect();
          return { top: box.top, lines: box.height / parseFloat(getComputedStyle(item).lineHeight) };
        }),
      );
      expect(boxes.length).toBeGreaterThanOrEqual(2);
      for (const box of boxes) {
        expect.soft(box.top).toBeCloseTo(boxes[0]!.top, 0);
        expect.soft(box.lines).toBeLessThan(2.5);
      }

      // A click on the lowest row in full view selects it without moving the list under the pointer.
      const shown = await tracks.evaluateAll((items) => {
        const list = items[0]!.closest("section")!.getBoundingClientRect();
        return items.map((item) => item.getBoundingClientRect().bottom <= list.bottom);
      });
      const lowest = tracks.nth(Math.max(0, shown.lastIndexOf(true)));
      const before = (await lowest.boundingBox())!.y;
      await lowest.click();
      await expect.poll(() => lowest.getAttribute("data-track-selected")).toBe("true");
      expect(await page.getByText("Destination file").isVisible()).toBe(true);
      expect.soft((await lowest.boundingBox())!.y).toBeCloseTo(before, 0);

      // With a row selected, the list keeps room for five rows or more below
      // its toolbar, headings and key hint.
      const room = await page.getByTestId("key-hint").evaluate((hint) => {
        const pane = hint.closest("section")!;
        const toolbar = pane.firstElementChild!;
        const bands = [toolbar, hint.previousElementSibling!, hint].map((band) => band.getBoundingClientRect().height);
        return pane.clientHeight - bands.reduce((sum, height) => sum + height, 0);
      });
      const row = (await tracks.first().boundingBox())!;
      expect.soft(room).toBeGreaterThanOrEqual(5 * row.height);
      await shot(page, `organise-layout-${width}x${height}-${theme}`);
      await clearAndClose(page);
    },
  );

  it("breaks a long file name only after its separators", async () => {
    const page = await openWith([longName], "light", 960, 600);
    const label = page
      .getByTestId("file-group")
      .locator("[aria-expanded]")
      .filter({ hasText: "x264-GRP" })
      .locator("span", { hasText: "x264-GRP" })
      .last();
    const breaks = await lineBreaks(label);
    expect(breaks.length).toBeGreaterThan(0);
    for (const before of breaks) expect(".-_ ").toContain(before);
    await shot(page, "organise-long-name-960x600-light");

    // The Compress stage's list of files breaks it the same way.
    await openStage(page, "Compress");
    const row = page.locator(`[title="${basename(longName)}"]`);
    await expect.poll(() => row.count()).toBe(1);
    const compressBreaks = await lineBreaks(row);
    expect(compressBreaks.length).toBeGreaterThan(0);
    for (const before of compressBreaks) expect(".-_ ").toContain(before);
    await shot(page, "compress-long-name-960x600-light");
    await clearAndClose(page);
  });
});
