// Every overlay against the real executable, from the keyboard: opened
// from a button, it is a modal dialog holding the focus, Tab and Shift+Tab
// never leave it, Escape closes it (only the topmost one when two are open)
// and the focus goes back to the button it was opened from.

import { mkdtempSync, rmSync } from "node:fs";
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
  type DialogAnswers,
} from "./harness";
import { makeSubtitledClip } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;
let dialogs: DialogAnswers;
let film: string;

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-overlays-"));
  film = makeSubtitledClip(media, "Overlay Film.mkv", [
    {
      srt: "1\n00:00:00,100 --> 00:00:00,600\nHello there\n\n2\n00:00:01,000 --> 00:00:01,500\nGeneral Kenobi\n",
      language: "eng",
      title: "English",
    },
  ]);
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  app = await serveApp({ ...dialogs.env });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(screenshotDir(), `overlays-${name}.png`), animations: "disabled" });
}

const focusInside = (dialog: Locator) => dialog.evaluate((element) => element.contains(document.activeElement));
const hasFocus = (element: Locator) => element.evaluate((node) => node === document.activeElement);

// Opens the overlay from its button with the keyboard and checks it from
// there: a modal dialog with the focus, Tab going round inside it, Escape
// closing it and the focus back on the button.
async function checkOverlay(page: Page, opener: Locator, dialog: Locator, shotName?: string): Promise<void> {
  await opener.focus();
  await page.keyboard.press("Enter");
  await expect.poll(() => dialog.count(), { timeout: 20_000 }).toBe(1);
  expect(await dialog.getAttribute("aria-modal")).toBe("true");
  expect(["dialog", "alertdialog"]).toContain(await dialog.getAttribute("role"));
  await expect.poll(() => focusInside(dialog)).toBe(true);
  const controls = await dialog.evaluate(
    (element) =>
      element.querySelectorAll(
        "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea, [tabindex]:not([tabindex='-1'])",
      ).length,
  );
  for (const key of ["Shift+Tab", "Tab"]) {
    for (let step = 0; step < controls + 2; step += 1) {
      await page.keyboard.press(key);
      expect(await focusInside(dialog)).toBe(true);
    }
  }
  if (shotName) await shot(page, shotName);
  await page.keyboard.press("Escape");
  await expect.poll(() => dialog.count()).toBe(0);
  await expect.poll(() => hasFocus(opener)).toBe(true);
}

async function openPage(theme: "light" | "dark"): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent(), { timeout: 15_000 }).toBe("core 0.1.0");
  await chooseTheme(page, theme);
  return page;
}

async function addFilm(page: Page): Promise<void> {
  dialogs.chooseNext(film);
  await page
    .getByRole("button", { name: /^Add files/ })
    .first()
    .click();
  await openStage(page, "Organise");
  await expect.poll(() => page.getByText(/Scanning…/).count(), { timeout: 60_000 }).toBe(0);
  await expect.poll(() => page.getByTestId("proposed-name").count(), { timeout: 60_000 }).toBe(1);
}

describe("overlays from the keyboard", () => {
  for (const theme of ["light", "dark"] as const) {
    it(`Settings and a question over it (${theme})`, async () => {
      const page = await openPage(theme);
      const settings = page.getByRole("dialog", { name: "Settings" });
      // A question over Settings: Escape closes the question, then Settings.
      await page.getByRole("button", { name: "Settings" }).click();
      await settings.getByRole("tab", { name: "Logs" }).click();
      const clearLog = settings.getByRole("button", { name: "Clear log" });
      await settings.getByRole("radio", { name: "Diagnostics" }).click();
      await clearLog.waitFor({ timeout: 10_000 });
      await expect.poll(() => clearLog.isEnabled(), { timeout: 10_000 }).toBe(true);
      const question = page.getByRole("alertdialog", { name: "Clear diagnostics log?" });
      await checkOverlay(page, clearLog, question, `question-over-settings-${theme}`);
      expect(await settings.count()).toBe(1);
      await page.keyboard.press("Escape");
      await expect.poll(() => settings.count()).toBe(0);

      await checkOverlay(page, page.getByRole("button", { name: "Settings" }), settings, `settings-${theme}`);
      await page.close();
    }, 60_000);
  }

  it("the Clear question, the subtitle viewers, the sync dialog and the ffmpeg command", async () => {
    const page = await openPage("light");
    await addFilm(page);
    await checkOverlay(
      page,
      page.getByRole("button", { name: "Clear", exact: true }),
      page.getByRole("alertdialog", { name: "Clear all files?" }),
      "clear-question-light",
    );
    expect(await page.getByTestId("proposed-name").count()).toBe(1);

    // The text track's viewers.
    await page.getByTestId("track-row").filter({ hasText: "Subtitle" }).first().click();
    const detail = page.getByTestId("track-detail");
    await checkOverlay(
      page,
      detail.getByRole("button", { name: "Inspect Subtitles" }),
      page.getByRole("dialog"),
      "inspector-light",
    );
    await checkOverlay(
      page,
      detail.getByRole("button", { name: "Edit subtitles" }),
      page.getByRole("dialog"),
      "editor-light",
    );
    const sync = detail.getByRole("button", { name: "Sync subtitles" });
    await expect.poll(() => sync.isEnabled(), { timeout: 30_000 }).toBe(true);
    await checkOverlay(page, sync, page.getByRole("dialog", { name: /^Sync subtitles/ }).first(), "sync-light");

    await openStage(page, "Compress");
    await expect.poll(() => page.getByTestId("compress-command").count(), { timeout: 30_000 }).toBe(1);
    await checkOverlay(
      page,
      page.getByRole("button", { name: "ffmpeg command" }),
      page.getByRole("dialog", { name: "ffmpeg command" }),
      "ffmpeg-command-light",
    );

    // The comparison of a sample test.
    await page.getByRole("button", { name: "Test a sample" }).click();
    const compare = page.getByRole("button", { name: "Compare before and after" });
    await expect.poll(() => compare.count(), { timeout: 90_000 }).toBe(1);
    await checkOverlay(page, compare, page.getByRole("dialog", { name: "Before and after" }), "before-after-light");
    await page.close();
  }, 240_000);
});
