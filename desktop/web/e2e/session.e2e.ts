import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chooseTheme, nativeCall, openBrowser, openStage, serveApp, type Browser, type ServedApp } from "./harness";
import { makeClip } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-media-"));
  mkdirSync(join(media, "shows"));
  makeClip(join(media, "shows"), "First Clip.mkv");
  makeClip(join(media, "shows"), "Second Clip.mp4");
  writeFileSync(join(media, "shows", "notes.txt"), "not a video\n");
  app = await serveApp();
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

async function openPage(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.addInitScript(() => {
    const seen: string[] = [];
    Object.defineProperty(window, "__violations", { value: seen });
    document.addEventListener("securitypolicyviolation", (event) =>
      seen.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  return page;
}

const violations = (page: Page) => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);

// Asks the native side for a scan over a connection of its own, as another
// window of the app would: the events reach every page.
function startScan(page: Page, paths: string[]): Promise<unknown> {
  return nativeCall(page, app.token, "scan_files", { paths });
}

// Files whose scan has finished show their track counts.
const scannedRows = (page: Page) => page.getByText(/^\d+ keep · \d+ remove/).count();

async function screenshot(page: Page, name: string): Promise<void> {
  const folder = process.env.QB_SCREENSHOT_DIR;
  if (folder) await page.screenshot({ path: join(folder, `${name}.png`) });
}

const themeOf = (page: Page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
// The theme the Settings dialog shows as chosen; the dialog is closed again.
async function storedTheme(page: Page): Promise<string | null> {
  await page.getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  const chosen = await dialog
    .getByRole("radiogroup", { name: "Theme" })
    .getByRole("radio", { checked: true })
    .textContent({ timeout: 2000 })
    .catch(() => null);
  await dialog.getByRole("button", { name: "Close settings" }).click();
  return chosen;
}
const canvasColour = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe("the session on the page", () => {
  it("shows a scan's files as the native side streams them, each ending ready", async () => {
    const page = await openPage();
    await expect(startScan(page, [join(media, "shows"), join(media, "shows", "notes.txt")])).resolves.toEqual({
      id: 1,
      ok: null,
    });
    await openStage(page, "Organise");
    const rows = page.getByTestId("file-group");
    await expect.poll(() => rows.count(), { timeout: 20_000 }).toBe(2);
    const shown = await rows.evaluateAll((items) => items.map((item) => item.getAttribute("data-path")));
    expect(shown.sort()).toEqual([join(media, "shows", "First Clip.mkv"), join(media, "shows", "Second Clip.mp4")]);
    expect(await rows.filter({ hasText: "Second Clip.mp4" }).count()).toBe(1);
    await expect.poll(() => scannedRows(page), { timeout: 20_000 }).toBe(2);
    expect(await page.getByText("2 files analysed").count()).toBe(1);
    expect(
      await page.getByRole("status").filter({ hasText: "1 item(s) skipped:" }).getByRole("listitem").allTextContents(),
    ).toEqual([`${join(media, "shows", "notes.txt")} — not a video`]);
    const first = rows.filter({ hasText: "First Clip.mkv" });
    const tracks = first.getByTestId("track-row");
    expect(await tracks.count()).toBe(1);
    expect(await tracks.first().textContent()).toContain("Audio");
    expect(await tracks.first().textContent()).toContain("eng");
    await screenshot(page, "session-light");
    expect(await violations(page)).toEqual([]);
    await page.close();
  });
});

describe("settings and theme", () => {
  it("names each skipped input with its reason, and the next add clears the notice", async () => {
    // The server runs as root here, which reads any folder: an unreadable
    // one is covered by the native tests; a missing path stands in for it.
    const empty = join(media, "empty");
    mkdirSync(empty, { recursive: true });
    const missing = join(media, "gone", "Film.mkv");
    const page = await openPage();
    if ((await page.getByRole("navigation", { name: "Stages" }).count()) > 0) await openStage(page, "Organise");
    await startScan(page, [empty, missing]);
    const notice = page.getByRole("status").filter({ hasText: "item(s) skipped:" });
    await expect
      .poll(() => notice.getByRole("listitem").allTextContents(), { timeout: 20_000 })
      .toEqual([`${empty} — empty folder`, `${missing} — missing`]);
    await screenshot(page, "skipped-notice-light");
    await chooseTheme(page, "dark");
    await screenshot(page, "skipped-notice-dark");
    await chooseTheme(page, "system");
    const field = page.getByRole("textbox", { name: "File or folder path" });
    // A wrong letter: the path stays in the box beside its notice.
    const typo = join(media, "shows", "Frist Clip.mkv");
    await field.fill(typo);
    await field.press("Enter");
    await expect
      .poll(() => notice.getByRole("listitem").allTextContents(), { timeout: 20_000 })
      .toEqual([`${typo} — missing`]);
    expect(await field.inputValue()).toBe(typo);
    await field.fill(join(media, "shows", "First Clip.mkv"));
    await field.press("Enter");
    await expect.poll(() => notice.count()).toBe(0);
    await page.close();
  });

  it("saves a theme change, and the page comes back in it after a reload", async () => {
    const page = await openPage();
    const light = await canvasColour(page);
    await chooseTheme(page, "dark");
    await expect.poll(() => themeOf(page)).toBe("dark");
    const dark = await canvasColour(page);
    expect(dark).not.toBe(light);
    await page.reload();
    await expect.poll(() => storedTheme(page)).toBe("Dark");
    expect(await themeOf(page)).toBe("dark");
    expect(await canvasColour(page)).toBe(dark);
    await startScan(page, [join(media, "shows")]);
    await openStage(page, "Organise");
    await expect.poll(() => scannedRows(page), { timeout: 20_000 }).toBe(2);
    await screenshot(page, "session-dark");

    await chooseTheme(page, "system");
    await expect.poll(() => themeOf(page)).toBeNull();
    await page.reload();
    await expect.poll(() => storedTheme(page)).toBe("System");
    expect(await themeOf(page)).toBeNull();
    expect(await violations(page)).toEqual([]);
    await page.close();
  });
});
