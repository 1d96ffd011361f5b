// What the user types or asks for against the real executable: the first
// file's Compress summary right after a scan of several files, a template
// typed with no pause between keys, and the refusals that used to leave no
// trace (a file name, a copy of track choices, a settings save), each made
// to really happen in the native side. The copy banner is also shot at the
// window's usual and smallest sizes.

import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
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
import { makeClip, makeSubtitledClip } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;
let dialogs: DialogAnswers;
let tools: string;

// While this file exists, mkvmerge waits before reading a file, so that a
// scan started meanwhile is still running when the test acts.
let slowScans: string;

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-typed-"));
  tools = join(media, "tools");
  mkdirSync(tools);
  slowScans = join(media, "slow-scans");
  writeFileSync(
    join(tools, "mkvmerge"),
    `#!/bin/sh\nwhile [ -e '${slowScans}' ]; do sleep 0.1; done\nexec /usr/bin/mkvmerge "$@"\n`,
    { mode: 0o755 },
  );
  mkdirSync(join(media, "films"));
  mkdirSync(join(media, "show"));
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  app = await serveApp({ ...dialogs.env, PATH: `${tools}:${process.env.PATH ?? ""}` });
  browser = await openBrowser();
});

afterAll(async () => {
  rmSync(slowScans, { force: true });
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

const shotPath = (name: string) => join(screenshotDir(), `typed-refused-${name}.png`);

async function shot(page: Page, name: string): Promise<void> {
  await page.evaluate(() =>
    Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))),
  );
  await page.screenshot({ path: shotPath(name) });
}

async function openPage(theme: "light" | "dark", width = 1280, height = 760): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent(), { timeout: 15_000 }).toBe("core 0.1.0");
  await chooseTheme(page, theme);
  return page;
}

async function native<T = unknown>(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const frame = (await nativeCall(page, app.token, cmd, args)) as { ok?: T; err?: string };
  if (frame.err !== undefined) throw new Error(`${cmd}: ${frame.err}`);
  return frame.ok as T;
}

// Adds the files through the file dialog and waits until each is read.
async function addFiles(page: Page, paths: string[], stage: "Organise" | "Compress" = "Organise"): Promise<void> {
  dialogs.chooseNext(...paths);
  await page
    .getByRole("button", { name: /^Add files/ })
    .first()
    .click();
  await openStage(page, stage);
}

async function scanDone(page: Page): Promise<void> {
  await expect.poll(() => page.getByText(/Scanning…/).count(), { timeout: 60_000 }).toBe(0);
}

const summaryValue = (page: Page, label: string) =>
  page.locator(`xpath=//dt[normalize-space()="${label}"]/following-sibling::dd[1]`).textContent();
const group = (page: Page, path: string) => page.locator(`[data-testid="file-group"][data-path="${path}"]`);

describe("what the user types or asks for", () => {
  it("shows the first file's own summary and command right after a scan of several files", async () => {
    const page = await openPage("light");
    const films = ["Alpha Clip.mkv", "Beta Clip.mkv", "Gamma Clip.mkv"].map((name) =>
      makeClip(join(media, "films"), name, 2),
    );
    await addFiles(page, films, "Compress");
    const first = page.getByTestId("compress-file").first();
    await expect.poll(() => first.getAttribute("aria-current"), { timeout: 20_000 }).toBe("true");
    expect(await first.textContent()).toContain("Alpha Clip.mkv");
    await scanDone(page);
    // Nothing else selected meanwhile: the first file's view follows its scan,
    // and waits for its tracks rather than guess there is no audio.
    await expect
      .poll(() => page.getByTestId("compress-command").textContent(), { timeout: 20_000 })
      .toMatch(/ -c:a(:0)? (aac|copy) /);
    expect(await page.getByTestId("compress-command").textContent()).not.toMatch(/ -an\b/);
    await expect.poll(() => summaryValue(page, "Audio"), { timeout: 20_000 }).toMatch(/\S/);
    expect(await summaryValue(page, "Audio")).not.toBe("No audio");
    expect(await first.getAttribute("aria-current")).toBe("true");
    await shot(page, "first-file-summary-light");
    expect(await native(page, "clear_files", { paths: films })).toBeNull();
    await page.close();
  }, 120_000);

  it("stores a template typed with no pause between keys exactly as typed", async () => {
    const page = await openPage("light");
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("tab", { name: "Naming & Tracks" }).click();
    await dialog.getByRole("radio", { name: "Custom" }).click();
    const field = dialog.getByLabel("Movie filename template", { exact: true });
    await expect.poll(() => field.count()).toBe(1);
    const typed = "{title} ({year}) [{resolution}] the quick brown fox jumps";
    await field.click();
    await page.keyboard.press("ControlOrMeta+A");
    await page.keyboard.press("Backspace");
    await page.keyboard.type(typed, { delay: 0 });
    expect(await field.inputValue()).toBe(typed);
    await field.blur();
    await expect
      .poll(async () => (await native<{ movie_template: string }>(page, "get_active_preset")).movie_template, {
        timeout: 20_000,
      })
      .toBe(typed);
    expect(await field.inputValue()).toBe(typed);
    // Opened afresh, the field shows what was stored.
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Settings" }).click();
    await dialog.getByRole("tab", { name: "Naming & Tracks" }).click();
    expect(await dialog.getByLabel("Movie filename template", { exact: true }).inputValue()).toBe(typed);
    await dialog.getByRole("radio", { name: "Plex" }).click();
    await expect
      .poll(async () => (await native<{ naming_preset: string }>(page, "get_active_preset")).naming_preset)
      .toBe("plex");
    await page.close();
  }, 60_000);

  it("keeps a refused file name in the rename pane with the reason under it", async () => {
    const page = await openPage("light");
    const film = makeClip(join(media, "films"), "Delta Clip.mkv", 1);
    await addFiles(page, [film]);
    await scanDone(page);
    await group(page, film).getByText("Rename suggestion").click();
    const pane = page.getByTestId("rename-pane");
    const field = pane.getByLabel("New filename", { exact: true });
    const stored = await field.inputValue();
    await field.click();
    await page.keyboard.press("ControlOrMeta+A");
    await page.keyboard.press("Backspace");
    await field.blur();
    const reason = pane.getByRole("alert").filter({ hasText: "That filename can't be used" });
    await expect
      .poll(() => reason.textContent(), { timeout: 10_000 })
      .toBe("That filename can't be used — it's empty once unusable characters are removed.");
    expect(await field.inputValue()).toBe("");
    expect(await field.getAttribute("aria-invalid")).toBe("true");
    await shot(page, "rename-refused-light");
    await chooseTheme(page, "dark");
    await shot(page, "rename-refused-dark");
    // The stored name is untouched, and a usable one clears the reason.
    const now = await native<{ rename: { new_filename: string } }>(page, "update_rename", {
      path: film,
      newFilename: null,
      applyRename: null,
      applyContainerTitle: null,
      moveToLibrary: null,
    });
    expect(now.rename.new_filename).toBe(stored);
    await field.fill("Delta Renamed.mkv");
    await expect.poll(() => reason.count()).toBe(0);
    expect(await native(page, "clear_files", { paths: [film] })).toBeNull();
    await page.close();
  }, 120_000);

  it("shows a failed settings save under the control it came from", async () => {
    const page = await openPage("light");
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("tab", { name: "General" }).click();
    // The data folder is taken away and a plain file put in its place: the
    // save can't write settings.json (even as root).
    const data = join(app.home, "config", "QuillBarrow");
    const aside = `${data}.away`;
    renameSync(data, aside);
    writeFileSync(data, "");
    try {
      await dialog.getByRole("radio", { name: "Dark" }).click();
      const reason = dialog.getByRole("alert");
      await expect.poll(() => reason.count(), { timeout: 10_000 }).toBe(1);
      expect((await reason.textContent())?.length).toBeGreaterThan(0);
      expect(await dialog.getByRole("radio", { name: "Light" }).getAttribute("aria-checked")).toBe("true");
      expect(await reason.evaluate((element) => element.previousElementSibling?.getAttribute("aria-label"))).toBe(
        "Theme",
      );
      await shot(page, "settings-refused-light");
    } finally {
      rmSync(data, { force: true });
      renameSync(aside, data);
    }
    await dialog.getByRole("radio", { name: "Dark" }).click();
    await expect.poll(() => dialog.getByRole("alert").count(), { timeout: 10_000 }).toBe(0);
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("dark");
    await page.close();
  }, 60_000);

  for (const [width, height] of [
    [1280, 760],
    [960, 600],
  ] as const) {
    it(`shows why a copy of track choices failed, with the banner laid out at ${width}×${height}`, async () => {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width, height });
      // The page's own connection, with the native side's events held back
      // on demand: the page then still offers a copy the native side is
      // about to refuse, as it does when a file is scanned again meanwhile.
      let holding = false;
      const held: (() => void)[] = [];
      await page.routeWebSocket(/\/ipc\?/, (socket) => {
        const server = socket.connectToServer();
        server.onMessage((message) => {
          const event = typeof message === "string" && "event" in (JSON.parse(message) as object);
          if (holding && event) held.push(() => socket.send(message));
          else socket.send(message);
        });
      });
      await page.goto(app.url);
      await expect.poll(() => page.getByTestId("core-version").textContent(), { timeout: 15_000 }).toBe("core 0.1.0");
      await chooseTheme(page, "light");

      const episodes = ["S01E01", "S01E02"].map((id) =>
        makeSubtitledClip(join(media, "show"), `Harbour.Lights.${width}.${id}.mkv`, [
          { srt: "1\n00:00:00,100 --> 00:00:00,900\nHello there\n", language: "eng", title: "English" },
        ]),
      );
      const [source] = episodes as [string, string];
      await addFiles(page, episodes);
      await scanDone(page);
      await group(page, source).getByTestId("track-row").filter({ hasText: "Subtitle" }).click();
      await page.getByTestId("track-detail").getByRole("button", { name: "Remove", exact: true }).click();
      const banner = page.getByTestId("copy-banner");
      await expect.poll(() => banner.count(), { timeout: 10_000 }).toBe(1);
      await banner.scrollIntoViewIfNeeded();
      const lead = banner.getByText(/The tracks you changed are also in/);
      await shot(page, `copy-banner-${width}x${height}-light`);
      // The lead keeps most of the banner's width, however narrow the pane.
      const [leadBox, bannerBox] = [await lead.boundingBox(), await banner.boundingBox()];
      expect(leadBox!.width).toBeGreaterThan(bannerBox!.width * 0.7);
      await chooseTheme(page, "dark");
      await banner.scrollIntoViewIfNeeded();
      await shot(page, `copy-banner-${width}x${height}-dark`);

      // The source is scanned again, slowly, while the page doesn't know.
      holding = true;
      writeFileSync(slowScans, "");
      try {
        await page.evaluate(
          ([key, path]) => {
            const socket = new WebSocket(`ws://${location.host}/ipc?token=${key}`);
            socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: "scan_files", args: { paths: [path] } }));
          },
          [app.token, source] as const,
        );
        await expect
          .poll(
            async () =>
              (
                (await nativeCall(page, app.token, "copy_track_choices", { path: source, targets: [] })) as {
                  err?: string;
                }
              ).err,
            {
              timeout: 20_000,
            },
          )
          .toBe("this file is still being read");
        await banner.getByRole("button", { name: "Copy your changes to it" }).click();
        const reason = banner.getByRole("alert");
        await expect
          .poll(() => reason.textContent(), { timeout: 10_000 })
          .toBe("The changes weren't copied: this file is still being read");
        await shot(page, `copy-refused-${width}x${height}-dark`);
      } finally {
        rmSync(slowScans, { force: true });
        holding = false;
        for (const send of held.splice(0)) send();
      }
      await scanDone(page);
      // The other stages at this size, for a look.
      for (const stage of ["Compress", "Queue"] as const) {
        await openStage(page, stage);
        await shot(page, `${stage.toLowerCase()}-${width}x${height}-dark`);
      }
      expect(await native(page, "clear_files", { paths: episodes })).toBeNull();
      await page.close();
    }, 180_000);
  }
});
