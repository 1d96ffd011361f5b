import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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
  dialogAnswers,
} from "./harness";
import { makeClip, makeSubtitledClip, srtText } from "./media";

let browser: Browser;
let media: string;

// How long a step may take on a loaded machine: a poll answers as soon as
// the page does, so a generous bound costs nothing when all is well.
const patience = { timeout: 30_000 };

const queueText = "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-write-once-"));
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  if (media) rmSync(media, { recursive: true, force: true });
});

// A screenshot once every running transition has ended.
async function shot(page: Page, name: string): Promise<void> {
  await page.evaluate(() =>
    Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))),
  );
  await page.screenshot({ path: join(screenshotDir(), `${name}.png`) });
}

// Waits until the page has its first answer from the program.
const started = (page: Page) =>
  expect.poll(() => page.getByTestId("core-version").textContent(), patience).toBe("core 0.1.0");

// Serves the program with `paths` as the file dialog's answer and opens its
// page, 1280×760, in the theme.
async function openApp(folder: string, paths: string[], theme: "light" | "dark") {
  const dialogs = dialogAnswers(join(folder, "dialog-answers.txt"));
  dialogs.chooseNext(...paths);
  const app = await serveApp({ ...dialogs.env, TMPDIR: folder });
  const page = await browser.context.newPage();
  try {
    await page.setViewportSize({ width: 1280, height: 760 });
    await page.goto(app.url);
    await started(page);
    await chooseTheme(page, theme);
  } catch (error) {
    await page.close();
    await app.stop();
    throw error;
  }
  return { app, page };
}

// Adds the dialog's files and opens Organise.
async function addFiles(page: Page): Promise<void> {
  await page
    .getByRole("button", { name: /^Add files/ })
    .first()
    .click();
  await openStage(page, "Organise");
}

const group = (page: Page, path: string): Locator => page.locator(`[data-testid="file-group"][data-path="${path}"]`);
const trackRows = (page: Page, path: string): Locator => group(page, path).getByTestId("track-row");
const subtitleRows = (page: Page, path: string): Locator =>
  trackRows(page, path).filter({ has: page.locator('[data-cell="type"]', { hasText: "Subtitle" }) });

// Waits until the file's scan has ended: its rename is proposed and its
// tracks are classified (a file still scanning can't be applied).
async function scanned(page: Page, path: string): Promise<void> {
  await expect.poll(() => group(page, path).getByTestId("proposed-name").count(), { timeout: 60_000 }).toBe(1);
  await expect.poll(() => group(page, path).getByText("Scanning tracks…").count(), { timeout: 60_000 }).toBe(0);
}

describe("files written once, and files the queue holds", () => {
  for (const theme of ["light", "dark"] as const) {
    it(`an empty track offers no save, a second Apply has nothing to do, and a queued file stays (${theme})`, async () => {
      const folder = join(media, theme);
      const made = join(folder, "made");
      mkdirSync(made, { recursive: true });
      const alpha = makeClip(folder, "Alpha.mkv");
      const bravo = makeClip(folder, "Bravo.mkv");
      const english = srtText([
        { startMs: 100, endMs: 400, text: "Hello there" },
        { startMs: 500, endMs: 800, text: "General Kenobi" },
      ]);
      const charlie = makeSubtitledClip(made, "Charlie.mkv", [{ srt: english, language: "eng", title: "English" }]);
      const { app, page } = await openApp(folder, [alpha, bravo, charlie], theme);
      try {
        await addFiles(page);
        for (const path of [alpha, bravo, charlie]) await scanned(page, path);

        // Every line of the text track taken out and saved: an empty copy.
        // Opened again, the copy has nothing to save. The row is found by its
        // type: the plan gives a full subtitle no title, so the name it was
        // made with shows only while its tracks are still being scanned.
        const subtitleRow = subtitleRows(page, charlie).first();
        await expect.poll(() => subtitleRow.count(), { timeout: 30_000 }).toBe(1);
        const rowsBefore = await trackRows(page, charlie).count();
        await subtitleRow.click();
        await page.getByRole("button", { name: "Edit subtitles" }).click();
        const editor = page.getByRole("dialog");
        await expect.poll(() => editor.getByTestId("cue-row").count(), patience).toBe(2);
        await editor
          .getByRole("button", { name: /^Remove line at/ })
          .first()
          .click();
        await editor
          .getByRole("button", { name: /^Remove line at/ })
          .first()
          .click();
        expect(await editor.getByText("No lines left — every cue has been removed.").count()).toBe(1);
        expect(await editor.getByRole("button", { name: "Save" }).isEnabled()).toBe(true);
        await editor.getByRole("button", { name: "Save" }).click();
        await expect.poll(() => page.getByRole("dialog").count(), patience).toBe(0);
        await expect.poll(() => trackRows(page, charlie).count(), patience).toBe(rowsBefore + 1);
        // The copy is listed after the file's own tracks.
        await trackRows(page, charlie).nth(rowsBefore).click();
        await page.getByRole("button", { name: "Edit subtitles" }).click();
        await expect.poll(() => editor.getByText("This track has no lines.").count(), patience).toBe(1);
        expect(await editor.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
        await shot(page, `editor-empty-track-${theme}`);
        await editor.getByRole("button", { name: "Cancel" }).click();

        // Apply, keeping the originals: each file written once. The button
        // then says there is nothing to apply, and a second apply asked of
        // the native side writes nothing and says so.
        await page.getByRole("button", { name: "Apply without encoding" }).click();
        await expect.poll(() => page.getByText("Applied", { exact: true }).count(), { timeout: 60_000 }).toBe(3);
        const nothing = page.getByRole("button", { name: "Nothing to apply" });
        await expect.poll(() => nothing.count(), patience).toBe(1);
        expect(await nothing.isDisabled()).toBe(true);
        await shot(page, `apply-nothing-to-apply-${theme}`);
        const written = () =>
          readdirSync(folder)
            .filter((name) => name.endsWith(".mkv"))
            .sort();
        expect(written()).toEqual(["Alpha - edited.mkv", "Alpha.mkv", "Bravo - edited.mkv", "Bravo.mkv"]);
        expect(
          readdirSync(made)
            .filter((name) => /^Charlie.*\.mkv$/.test(name))
            .sort(),
        ).toEqual(["Charlie - edited.mkv", "Charlie.mkv"]);
        await nativeCall(page, app.token, "apply_files", { paths: [alpha, bravo, charlie], keepOriginal: true });
        await expect
          .poll(() => page.getByText("Applied already", { exact: true }).count(), { timeout: 60_000 })
          .toBe(3);
        expect(await page.getByText("Apply failed").count()).toBe(0);
        expect(written()).toEqual(["Alpha - edited.mkv", "Alpha.mkv", "Bravo - edited.mkv", "Bravo.mkv"]);
        await shot(page, `apply-applied-already-${theme}`);

        // Queued (not started), a file can't be removed, from either stage.
        // The queue answers once the files are in it (the first time, after
        // the encoder check): the page then opens the Queue. A removal asked
        // before that answer is not refused: the file is not queued yet.
        await page.getByRole("button", { name: /^Add 3 to queue/ }).click();
        const queueTab = page.getByRole("navigation", { name: "Stages" }).getByRole("button", { name: /^Queue/ });
        await expect.poll(() => queueTab.getAttribute("aria-current"), { timeout: 120_000 }).toBe("page");
        await openStage(page, "Organise");
        await page.getByRole("button", { name: "Remove Alpha.mkv" }).click();
        const refusal = page.getByRole("alertdialog");
        await expect.poll(() => refusal.textContent(), patience).toContain(queueText);
        await shot(page, `remove-refused-organise-${theme}`);
        await refusal.getByRole("button", { name: "OK" }).click();
        expect(await group(page, alpha).count()).toBe(1);
        await openStage(page, "Compress");
        await page.getByRole("button", { name: "Remove Alpha.mkv" }).click();
        await expect.poll(() => page.getByRole("alertdialog").textContent(), patience).toContain(queueText);
        await shot(page, `remove-refused-compress-${theme}`);
        await page.getByRole("alertdialog").getByRole("button", { name: "OK" }).click();
        expect(await page.getByRole("button", { name: "Remove Alpha.mkv" }).count()).toBe(1);
      } finally {
        await page.close();
        await app.stop();
      }
    }, 180_000);

    it(`in place, without keeping the original, a second Apply finds the file as planned and writes nothing (${theme})`, async () => {
      const folder = join(media, `in-place-${theme}`);
      mkdirSync(folder, { recursive: true });
      const echo = makeClip(folder, "Echo.mkv");
      const { app, page } = await openApp(folder, [echo], theme);
      try {
        expect(await nativeCall(page, app.token, "update_settings", { keepOriginal: false })).toMatchObject({
          ok: { keep_original: false },
        });
        await page.reload();
        await started(page);
        await addFiles(page);
        await scanned(page, echo);

        // The first Apply writes the file in place; it comes back scanned
        // afresh, so Apply is offered again.
        const apply = page.getByRole("button", { name: "Apply without encoding" });
        await apply.click();
        await expect.poll(() => page.getByText("Applied", { exact: true }).count(), { timeout: 60_000 }).toBe(1);
        const videos = () => readdirSync(folder).filter((name) => name.endsWith(".mkv"));
        expect(videos()).toHaveLength(1);
        const written = join(folder, videos()[0]!);
        await scanned(page, written);
        await expect.poll(() => apply.isEnabled(), { timeout: 60_000 }).toBe(true);
        const before = statSync(written);

        // The second finds every planned edit in the file: nothing is
        // written, and the page says so.
        await apply.click();
        await expect
          .poll(() => page.getByText("Applied already", { exact: true }).count(), { timeout: 60_000 })
          .toBe(1);
        const nothing = page.getByRole("button", { name: "Nothing to apply" });
        await expect.poll(() => nothing.count(), patience).toBe(1);
        expect(await nothing.isDisabled()).toBe(true);
        expect(await page.getByText("Apply failed").count()).toBe(0);
        const after = statSync(written);
        expect([after.ino, after.mtimeMs, after.size]).toEqual([before.ino, before.mtimeMs, before.size]);
        expect(videos()).toEqual([videos()[0]]);
        await shot(page, `apply-in-place-applied-already-${theme}`);
      } finally {
        await page.close();
        await app.stop();
      }
    }, 180_000);
  }
});
