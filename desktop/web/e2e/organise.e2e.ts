import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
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
import { makeClip } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;
let dialogs: DialogAnswers;

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-organise-"));
  for (const folder of ["first", "apply"]) mkdirSync(join(media, folder));
  makeClip(join(media, "first"), "Alpha Clip.mkv");
  makeClip(join(media, "first"), "Beta Clip.mkv");
  writeFileSync(join(media, "first", "Broken Clip.mkv"), "this is not a video\n");
  makeClip(join(media, "apply"), "Gamma Clip.mkv");
  makeClip(join(media, "apply"), "Delta Clip.mkv");
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  app = await serveApp({ ...dialogs.env });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

// The next file dialog chooses these paths.

async function openPage(theme: "light" | "dark", width = 1280, height = 760): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  await chooseTheme(page, theme);
  return page;
}

const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshotDir(), `${name}.png`) });
const groups = (page: Page) => page.getByTestId("file-group");
const groupPaths = (page: Page) =>
  groups(page).evaluateAll((items) => items.map((item) => item.getAttribute("data-path") ?? ""));
const scannedCount = (page: Page) => page.getByText(/^\d+ keep · \d+ remove/).count();

function probeStreams(path: string): string[] {
  const probe = spawnSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path], {
    encoding: "utf8",
  });
  expect(probe.status, probe.stderr).toBe(0);
  return probe.stdout.trim().split("\n").sort();
}

describe("the Organise stage against the real native side", () => {
  it("shows the drop zone, scans chosen files with their tracks and names, folds and filters them", async () => {
    const page = await openPage("light");
    expect(await page.getByText("Drop video files or a folder here").count()).toBe(1);
    expect(await page.getByText(/^Step \d · /).allTextContents()).toEqual([
      "Step 1 · Inspect",
      "Step 2 · Decide",
      "Step 3 · Write",
    ]);
    expect(await page.getByRole("button", { name: "Clear" }).isDisabled()).toBe(true);
    await shot(page, "organise-empty-light");

    dialogs.chooseNext(
      join(media, "first", "Alpha Clip.mkv"),
      join(media, "first", "Beta Clip.mkv"),
      join(media, "first", "Broken Clip.mkv"),
    );
    await page.getByRole("button", { name: "Add files" }).click();
    await openStage(page, "Organise");
    await expect.poll(() => groups(page).count(), { timeout: 20_000 }).toBe(3);
    await shot(page, "organise-scanning-light");
    await expect.poll(() => scannedCount(page), { timeout: 30_000 }).toBe(2);
    expect((await groupPaths(page)).sort()).toEqual(
      ["Alpha Clip.mkv", "Beta Clip.mkv", "Broken Clip.mkv"].map((name) => join(media, "first", name)),
    );
    const alpha = groups(page).filter({ hasText: "Alpha Clip.mkv" });
    await expect.poll(() => alpha.getByTestId("track-row").count()).toBe(1);
    expect(await alpha.getByTestId("track-row").textContent()).toMatch(/Audio.*eng/);
    await expect.poll(() => alpha.getByTestId("proposed-name").count(), { timeout: 30_000 }).toBe(1);
    expect(await alpha.getByTestId("proposed-name").textContent()).toMatch(/\.mkv$/);
    expect(
      await groups(page)
        .filter({ hasText: "Broken Clip.mkv" })
        .getByText(/^Error: /)
        .count(),
    ).toBe(1);
    expect(await page.getByText("3 files analysed").count()).toBe(1);
    await shot(page, "organise-scanned-light");

    // Folding: a click on the file row hides its tracks and shows them again.
    await alpha.locator("[aria-expanded]").getByText("Alpha Clip.mkv").click();
    expect(await alpha.getByTestId("track-row").count()).toBe(0);
    await alpha.locator("[aria-expanded]").getByText("Alpha Clip.mkv").click();
    expect(await alpha.getByTestId("track-row").count()).toBe(1);

    // The review filter keeps the files that need a review, the broken one among them.
    const filter = page.getByRole("button", { name: /Show only files that need a review/ });
    const count = Number((await filter.textContent())?.match(/\((\d+)\)/)?.[1]);
    expect(count).toBeGreaterThanOrEqual(1);
    await filter.click();
    expect(await filter.getAttribute("aria-pressed")).toBe("true");
    expect(await groups(page).count()).toBe(count);
    expect(await groupPaths(page)).toContain(join(media, "first", "Broken Clip.mkv"));
    await filter.click();
    expect(await groups(page).count()).toBe(3);

    // Clear asks first, then empties the session and the drop zone comes back.
    await page.getByRole("button", { name: "Clear" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Clear" }).click();
    await expect.poll(() => page.getByText("Drop video files or a folder here").count()).toBe(1);
    await page.close();
  });

  it("applies without encoding: files are written, the list follows the new paths, and a failure is shown", async () => {
    const page = await openPage("dark");
    expect(await nativeCall(page, app.token, "update_settings", { keepOriginal: false })).toMatchObject({
      ok: { keep_original: false },
    });
    await page.reload();
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    await shot(page, "organise-empty-dark");

    const gamma = join(media, "apply", "Gamma Clip.mkv");
    const delta = join(media, "apply", "Delta Clip.mkv");
    dialogs.chooseNext(gamma, delta);
    await page.getByRole("button", { name: "Add files" }).click();
    await openStage(page, "Organise");
    await expect.poll(() => groups(page).count(), { timeout: 20_000 }).toBe(2);
    await shot(page, "organise-scanning-dark");
    await expect.poll(() => scannedCount(page), { timeout: 30_000 }).toBe(2);
    await expect.poll(() => page.getByTestId("proposed-name").count(), { timeout: 30_000 }).toBe(2);
    await shot(page, "organise-scanned-dark");

    // The second file disappears from disk before the apply.
    rmSync(delta);
    await page.getByRole("button", { name: "Apply without encoding" }).click();
    await expect
      .poll(() => page.getByRole("alert").filter({ hasText: "failed to apply" }).count(), { timeout: 30_000 })
      .toBe(1);
    expect(await page.getByRole("alert").filter({ hasText: "failed to apply" }).textContent()).toMatch(
      /^1 file\(s\) failed to apply: Delta Clip\.mkv \(.+\)$/,
    );
    expect(await groups(page).filter({ hasText: "Delta Clip.mkv" }).getByText("Apply failed").count()).toBe(1);

    // The written file comes back under its final path, scanned afresh and marked applied.
    await expect
      .poll(async () => (await groupPaths(page)).filter((path) => path !== delta).length, { timeout: 30_000 })
      .toBe(1);
    await expect.poll(() => page.getByText("Applied", { exact: true }).count(), { timeout: 30_000 }).toBe(1);
    const written = (await groupPaths(page)).find((path) => path !== delta)!;
    expect(existsSync(written)).toBe(true);
    expect(probeStreams(written)).toEqual(["audio", "video"]);
    if (written !== gamma) expect(existsSync(gamma)).toBe(false);
    await shot(page, "organise-applied-dark");
    await page.close();
  });

  it("draws the scanned stage at 960 x 600", async () => {
    const page = await openPage("light", 960, 600);
    dialogs.chooseNext(join(media, "first", "Alpha Clip.mkv"), join(media, "first", "Beta Clip.mkv"));
    await page.getByRole("button", { name: "Add files" }).click();
    await openStage(page, "Organise");
    await expect.poll(() => scannedCount(page), { timeout: 30_000 }).toBe(2);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    await shot(page, "organise-scanned-960x600");
    await page.close();
  });

  it("refuses a dialog when no answer is left, and shows the text", async () => {
    const page = await openPage("light");
    await page.getByRole("button", { name: "Add files" }).click();
    await expect.poll(() => page.getByText("no dialog answer is left").count()).toBe(1);
    await page.close();
  });

  it("restarts the application: the same process runs the executable again with the same arguments", async () => {
    const page = await openPage("light");
    const ready = () => (app.output().match(/QuillBarrow is ready at /g) ?? []).length;
    expect(ready()).toBe(1);
    expect(await nativeCall(page, app.token, "shell:window.destroy", {})).toMatchObject({
      err: "There is no window to close.",
    });
    expect(await nativeCall(page, app.token, "shell:process.restart", {})).toEqual({ id: 1, ok: null });
    await expect.poll(ready, { timeout: 20_000 }).toBe(2);
    // The new run serves the page on a port of its own, with a token of its own.
    const [, port, token] =
      [...app.output().matchAll(/QuillBarrow is ready at http:\/\/127\.0\.0\.1:(\d+)\/#token=(\w+)/g)].at(-1) ?? [];
    expect(token).not.toBe(app.token);
    expect((await fetch(`http://127.0.0.1:${port}/`)).status).toBe(200);
    expect(app.exit()).toBeNull();
    await page.close();
  });
});
