// The Queue stage and the finish countdown against the real native side:
// files handed from Organise are encoded or remuxed by the real tools.

import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  chooseTheme,
  nativeCall,
  openBrowser,
  openStage,
  recordEvents,
  recordedEvents,
  serveApp,
  type Browser,
  type ServedApp,
  dialogAnswers,
} from "./harness";
import { makeClip, pacedTools } from "./media";

let browser: Browser;
let media: string;
let tools: string;
// While this file exists, the header edit of a remux waits.
let remuxHeld: string;
const started: ServedApp[] = [];

// Screenshots of this suite go where the page's other test output goes.
const shots = process.env.QB_SCREENSHOT_DIR ?? resolve(import.meta.dirname, "../test-results");

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-queue-"));
  // The encoder reads its input at the clip's own pace, so a run lasts as
  // long as its clips and can be steered; the header edit of a remux waits
  // while a test holds it back, so the file being remuxed can be seen.
  tools = pacedTools(join(media, "tools"));
  remuxHeld = join(media, "remux-held");
  writeFileSync(
    join(tools, "mkvpropedit"),
    `#!/bin/sh\nwhile [ -e '${remuxHeld}' ]; do sleep 0.1; done\nexec /usr/bin/mkvpropedit "$@"\n`,
  );
  chmodSync(join(tools, "mkvpropedit"), 0o755);
  browser = await openBrowser();
});

afterEach(async () => {
  rmSync(remuxHeld, { force: true });
  for (const app of started.splice(0)) await app.stop();
});

afterAll(async () => {
  await browser?.close();
  if (media) rmSync(media, { recursive: true, force: true });
});

interface Served {
  app: ServedApp;
  page: Page;
  folder: string;
  chooseNext: (...paths: string[]) => void;
}

// A fresh app on its own data folder, with clips of the given lengths in a
// folder of their own, and a page open on it.
async function start(
  name: string,
  clips: Record<string, number>,
  options: { paced?: boolean; env?: Record<string, string>; width?: number; height?: number } = {},
): Promise<Served> {
  const folder = join(media, name);
  mkdirSync(folder);
  for (const [clip, seconds] of Object.entries(clips)) makeClip(folder, clip, seconds);
  const dialogs = dialogAnswers(join(folder, "dialog-answers.txt"));
  const env: Record<string, string> = { ...dialogs.env, ...options.env };
  if (options.paced !== false) env.PATH = `${tools}:${process.env.PATH ?? "/usr/bin:/bin"}`;
  const app = await serveApp(env);
  started.push(app);
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: options.width ?? 1280, height: options.height ?? 760 });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  return { app, page, folder, chooseNext: dialogs.chooseNext };
}

// Adds the clips through the header and waits until every one is read.
async function addClips(served: Served, names: string[]): Promise<string[]> {
  const paths = names.map((name) => join(served.folder, name));
  served.chooseNext(...paths);
  await served.page.getByRole("button", { name: "Add files" }).click();
  await openStage(served.page, "Organise");
  await expect
    .poll(() => served.page.getByText(/^\d+ keep · \d+ remove/).count(), { timeout: 30_000 })
    .toBe(names.length);
  await expect.poll(() => served.page.getByTestId("proposed-name").count(), { timeout: 30_000 }).toBe(names.length);
  return paths;
}

// A screenshot with the pointer out of the way, so no tooltip covers it.
const shot = async (page: Page, name: string) => {
  mkdirSync(shots, { recursive: true });
  await page.mouse.move(5, 400);
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation instanceof CSSTransition)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
  await page.screenshot({ path: join(shots, `${name}.png`) });
};
const rows = (page: Page) => page.getByTestId("queue-row");
const row = (page: Page, path: string) => page.locator(`[data-testid="queue-row"][data-queue-path="${path}"]`);
const rowPaths = (page: Page) =>
  rows(page).evaluateAll((items) => items.map((item) => item.getAttribute("data-queue-path") ?? ""));
const stateOf = async (page: Page, path: string) =>
  (await row(page, path).getByTestId("queue-state").textContent()) ?? "";
const percentOf = async (page: Page, path: string) =>
  Number(await row(page, path).getByRole("progressbar").getAttribute("aria-valuenow"));
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });

function probeStreams(path: string): string[] {
  const probe = spawnSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path], {
    encoding: "utf8",
  });
  expect(probe.status, probe.stderr).toBe(0);
  return probe.stdout.trim().split("\n").sort();
}

function powerRecords(log: string): unknown[] {
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as { kind: string })
    .filter((record) => record.kind === "power");
}

describe("the Queue stage against the real native side", () => {
  it("takes files from Organise, shows their progress to the end and the encodes in the history", async () => {
    const served = await start("progress", { "Alpha Clip.mkv": 2, "Beta Clip.mkv": 2 });
    const { page, app } = served;
    await recordEvents(page, app.token);
    const [alpha, beta] = await addClips(served, ["Alpha Clip.mkv", "Beta Clip.mkv"]);

    await page.getByRole("button", { name: /^Add 2 to queue/ }).click();
    await expect.poll(() => rows(page).count(), { timeout: 15_000 }).toBe(2);
    expect(await rowPaths(page)).toEqual([alpha, beta]);
    expect(await stateOf(page, alpha!)).toBe("Queued");
    expect(await page.getByRole("button", { name: /^Queue\s*2$/ }).getAttribute("aria-current")).toBe("page");
    expect(await page.getByText("0 of 2 written").count()).toBe(1);
    expect(await button(page, "Pause").isDisabled()).toBe(true);
    // Queued files are locked elsewhere: Organise shows them as in the queue.
    await page.getByRole("button", { name: /^Organise/ }).click();
    await expect.poll(() => page.getByText("In queue", { exact: true }).count()).toBe(2);
    await page.getByRole("button", { name: /^Queue/ }).click();

    // Nothing slides under the pointer that starts the run: a second click
    // lands on the greyed button, never on "Clear queue".
    const clearBefore = await button(page, "Clear queue").boundingBox();
    const startBox = await button(page, "Start Queue").boundingBox();
    await button(page, "Start Queue").click();
    await expect.poll(() => button(page, "Queue running…").count(), { timeout: 20_000 }).toBe(1);
    expect(await button(page, "Queue running…").isDisabled()).toBe(true);
    expect(await button(page, "Clear queue").boundingBox()).toEqual(clearBefore);
    const running = await button(page, "Queue running…").boundingBox();
    expect(running!.x + running!.width).toBeCloseTo(startBox!.x + startBox!.width, 0);
    await expect.poll(() => stateOf(page, alpha!), { timeout: 20_000 }).toBe("Encoding");
    await expect.poll(() => percentOf(page, alpha!), { timeout: 20_000 }).toBeGreaterThan(0);
    expect(await row(page, alpha!).textContent()).toMatch(/\d+ fps/);
    expect(await button(page, "Start Queue").count()).toBe(0);
    expect(await button(page, "Pause").isDisabled()).toBe(false);

    await expect.poll(() => page.getByText("All 2 files written").count(), { timeout: 40_000 }).toBe(1);
    expect(await stateOf(page, alpha!)).toBe("Done");
    expect(await stateOf(page, beta!)).toBe("Done");
    expect(await percentOf(page, beta!)).toBe(100);
    await expect
      .poll(() =>
        row(page, alpha!)
          .getByText(/^\d+ MB$/)
          .count(),
      )
      .toBe(1);
    expect(
      await row(page, alpha!)
        .getByText(/^\d+:\d\d$/)
        .count(),
    ).toBe(1);
    expect(await page.getByText("2 of 2 written").count()).toBe(1);
    expect(await button(page, "Start over").count()).toBe(1);
    expect(await page.getByRole("button", { name: /^Queue\s*0$/ }).count()).toBe(1);
    const done = (await recordedEvents(page, "queue:file-done")) as { path: string; ok: boolean; final_path: string }[];
    expect(done.map((entry) => [entry.path, entry.ok])).toEqual([
      [alpha, true],
      [beta, true],
    ]);
    for (const entry of done) expect(probeStreams(entry.final_path)).toEqual(["audio", "video"]);

    // The encodes are in the history, where "View encode history" leads.
    await button(page, "View encode history").click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    const entries = dialog.getByTestId("history-entry");
    await expect.poll(() => entries.count()).toBe(2);
    for (const entry of await entries.all())
      expect(await entry.textContent()).toMatch(/^(Alpha|Beta) Clip.*Done.+ · Encoded · /);
    await dialog.getByRole("button", { name: "Close settings" }).click();

    // Start over empties the queue and the native side forgets the jobs.
    await button(page, "Start over").click();
    await expect.poll(() => page.getByText("Nothing queued yet").count()).toBe(1);
  }, 90_000);

  it("reorders by drag and by keyboard, pauses, resumes, stops, removes and clears", async () => {
    const served = await start("steer", { "A Clip.mkv": 2, "B Clip.mkv": 4, "C Clip.mkv": 6 });
    const { page, app } = served;
    await recordEvents(page, app.token);
    const [a, b, c] = (await addClips(served, ["A Clip.mkv", "B Clip.mkv", "C Clip.mkv"])) as [string, string, string];
    await page.getByRole("button", { name: /^Add 3 to queue/ }).click();
    await expect.poll(() => rows(page).count(), { timeout: 15_000 }).toBe(3);

    // Dragging C's handle onto A's row puts C first; nothing is sent before a run.
    const grip = (path: string) => row(page, path).getByRole("button", { name: /^Move / });
    const from = (await grip(c).boundingBox())!;
    const onto = (await row(page, a).boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(onto.x + onto.width / 2, onto.y + onto.height / 2, { steps: 6 });
    await page.mouse.up();
    expect(await rowPaths(page)).toEqual([c, a, b]);
    expect(await row(page, c).locator(":scope > div").nth(1).textContent()).toBe("1");

    await button(page, "Start Queue").click();
    await expect.poll(() => stateOf(page, c), { timeout: 20_000 }).toBe("Encoding");
    // While C encodes, B moves above A with the keyboard, and the run follows.
    await grip(b).focus();
    await page.keyboard.press("ArrowUp");
    expect(await rowPaths(page)).toEqual([c, b, a]);
    expect(await grip(b).evaluate((node) => node === document.activeElement)).toBe(true);

    // Pause holds the encode; the page says so until Resume.
    await button(page, "Pause").click();
    await expect.poll(() => stateOf(page, c)).toBe("Paused");
    expect(await button(page, "Resume").count()).toBe(1);
    const held = await percentOf(page, c);
    await shot(page, "queue-paused-light");
    await chooseTheme(page, "dark");
    await shot(page, "queue-paused-dark");
    await page.setViewportSize({ width: 960, height: 600 });
    await shot(page, "queue-paused-960x600-dark");
    expect(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)).toBeLessThanOrEqual(0);
    await page.setViewportSize({ width: 1280, height: 760 });
    expect(await percentOf(page, c)).toBe(held);
    await button(page, "Resume").click();
    await expect.poll(() => stateOf(page, c)).toBe("Encoding");
    await expect.poll(() => percentOf(page, c), { timeout: 10_000 }).toBeGreaterThan(held);
    await chooseTheme(page, "light");
    await shot(page, "queue-running-light");

    // Stop puts C back in the queue, and the run moves on to B, as reordered.
    await button(page, "Stop").click();
    const ask = page.getByRole("alertdialog", { name: "Stop this encode?" });
    expect(await ask.textContent()).toContain(
      "Are you sure you want to stop this encode? Progress on this file will be lost.",
    );
    await ask.getByRole("button", { name: "Stop encode" }).click();
    await expect.poll(() => stateOf(page, b), { timeout: 20_000 }).toBe("Encoding");
    expect(await stateOf(page, c)).toBe("Queued");
    expect(await rowPaths(page)).toEqual([b, c, a]);

    // A waiting row goes at once; the running one only after asking.
    await row(page, a).getByRole("button", { name: "Remove" }).click();
    expect(await rowPaths(page)).toEqual([b, c]);
    await row(page, b).getByRole("button", { name: "Remove" }).click();
    const remove = page.getByRole("alertdialog", { name: "Stop this encode?" });
    expect(await remove.textContent()).toContain(
      "This file is still being processed. Stop it and remove it from the queue?",
    );
    await remove.getByRole("button", { name: "Stop and remove" }).click();
    expect(await rowPaths(page)).toEqual([c]);
    // A was taken out of the run and C waits for the next one: the run ends.
    await expect.poll(() => button(page, "Start Queue").count(), { timeout: 20_000 }).toBe(1);
    const ended = (await recordedEvents(page, "queue:file-done")) as { path: string; cancelled: boolean }[];
    expect(ended.map((entry) => [entry.path, entry.cancelled])).toEqual([
      [c, true],
      [b, true],
    ]);
    // A single row draws no handle and no position.
    expect(await grip(c).count()).toBe(0);
    expect(await page.getByText("#", { exact: true }).count()).toBe(0);

    await button(page, "Clear queue").click();
    await expect.poll(() => page.getByText("Nothing queued yet").count()).toBe(1);
    expect(await page.getByText("Add 3 file(s) to the queue from Organise to start writing.").count()).toBe(1);
    // Cleared files can be queued again at once.
    await page.getByRole("button", { name: /^Organise/ }).click();
    expect(await page.getByText("In queue", { exact: true }).count()).toBe(0);
  }, 90_000);

  it("shows a file being remuxed as written now, and asks before the window closes during a run", async () => {
    const served = await start("remux", { "Remux Clip.mkv": 1 });
    const { page, app } = served;
    const [clip] = (await addClips(served, ["Remux Clip.mkv"])) as [string];
    expect(
      await nativeCall(page, app.token, "toggle_compress_encode", { path: clip, encodeEnabled: false }),
    ).toHaveProperty("ok");
    writeFileSync(remuxHeld, "");
    await page.getByRole("button", { name: "Start encode" }).click();
    await expect.poll(() => stateOf(page, clip), { timeout: 10_000 }).toBe("Writing");
    expect(await button(page, "Stop").isDisabled()).toBe(false);
    await button(page, "Pause").click();
    await expect
      .poll(() =>
        page.getByText("Only the encoding itself can be paused, and this file isn't encoding right now.").count(),
      )
      .toBe(1);

    // The native side asks the page before the window closes during a run.
    const closeRequest = () =>
      nativeCall(page, app.token, "shell:event.emit", { event: "app:close-requested", payload: {} });
    await closeRequest();
    const ask = page.getByRole("alertdialog", { name: "Cancel this encode?" });
    await expect.poll(() => ask.count()).toBe(1);
    expect(await ask.textContent()).toContain(
      "QuillBarrow is still encoding. Closing it now will cancel the encode, and progress on this file will be lost.",
    );
    expect(await ask.textContent()).toContain("The track and name choices made in Organise are lost too.");
    await ask.getByRole("button", { name: "Continue encoding" }).click();
    expect(await ask.count()).toBe(0);
    expect(await stateOf(page, clip)).toBe("Writing");
    await closeRequest();
    await ask.getByRole("button", { name: "Close and cancel" }).click();
    // Served to a browser there is no window of the program's own to end:
    // the shell's answer shows that the page asked for it.
    const refused = page.getByRole("alertdialog", { name: "QuillBarrow could not close" });
    await expect.poll(() => refused.count()).toBe(1);
    expect(await refused.textContent()).toContain("There is no window to close.");
    await refused.getByRole("button", { name: "OK" }).click();
    expect(await stateOf(page, clip)).toBe("Writing");

    rmSync(remuxHeld);
    await expect.poll(() => stateOf(page, clip), { timeout: 20_000 }).toBe("Done");
    await expect.poll(() => page.getByText("All 1 files written").count()).toBe(1);
  }, 90_000);
});

// The dark look over the same page, set on the document (a dialog may hold
// the pointer), once its colours have settled.
async function darken(page: Page): Promise<void> {
  await page.evaluate(async () => {
    document.documentElement.setAttribute("data-theme", "dark");
    await Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation instanceof CSSTransition)
        .map((animation) => animation.finished.catch(() => undefined)),
    );
  });
}

describe("the finish countdown against the real native side", () => {
  async function runOnce(served: Served, clip: string): Promise<void> {
    const { page, app } = served;
    expect(await nativeCall(page, app.token, "enqueue_files", { paths: [clip], applyEdits: false })).toMatchObject({
      ok: [{ ok: true }],
    });
    expect(await nativeCall(page, app.token, "run_queue", { paths: [clip], keepOriginal: true })).toHaveProperty("ok");
  }

  it("shows the countdown after a run, cancels it, and runs a shutdown at once", async () => {
    const log = join(media, "finish-log.jsonl");
    const served = await start(
      "finish",
      { "Finish Clip.mkv": 1 },
      { paced: false, env: { QUILLBARROW_TEST_FINISH_LOG: log, QUILLBARROW_TEST_FINISH_SECONDS: "45" } },
    );
    const { page, app } = served;
    expect(await nativeCall(page, app.token, "update_settings", { queueFinishAction: "sleep" })).toHaveProperty("ok");
    await page.reload();
    const [clip] = (await addClips(served, ["Finish Clip.mkv"])) as [string];
    await page.getByRole("button", { name: "Start encode" }).click();
    await expect.poll(() => page.getByText("When the queue is done: sleep").count(), { timeout: 15_000 }).toBe(1);

    const dialog = page.getByRole("alertdialog", { name: "Going to sleep" });
    await expect.poll(() => dialog.count(), { timeout: 30_000 }).toBe(1);
    expect(await dialog.textContent()).toMatch(
      /^Going to sleepThe queue is done\. The PC goes to sleep in \d+ seconds?\./,
    );
    expect(
      await dialog.getByRole("button", { name: "Cancel" }).evaluate((node) => node === document.activeElement),
    ).toBe(true);
    // What is shown lies between the 45 seconds it started with and what is
    // left of the native deadline when it is read; the page's clock never
    // runs ahead of the reading, however busy the machine is.
    const countdown = (await nativeCall(page, app.token, "get_queue_finish", {})) as {
      ok: { action: string; deadline_ms: number };
    };
    expect(countdown.ok.action).toBe("sleep");
    const first = Number(await page.getByTestId("finish-seconds").textContent());
    const readAt = Date.now();
    expect(first).toBeLessThanOrEqual(45);
    expect(first).toBeGreaterThanOrEqual(Math.max(0, Math.ceil((countdown.ok.deadline_ms - readAt) / 1000)));
    await expect
      .poll(() => page.getByTestId("finish-seconds").textContent().then(Number), { timeout: 5000 })
      .toBeLessThan(first);
    await shot(page, "finish-countdown-light");
    await darken(page);
    await shot(page, "finish-countdown-dark");
    await page.setViewportSize({ width: 960, height: 600 });
    await shot(page, "finish-countdown-960x600-dark");
    // A page loaded while the countdown runs shows it again.
    await page.reload();
    await expect.poll(() => dialog.count(), { timeout: 10_000 }).toBe(1);
    expect(Number(await page.getByTestId("finish-seconds").textContent())).toBeLessThan(first);
    // The backdrop does not close it.
    await page.mouse.click(10, 10);
    expect(await dialog.count()).toBe(1);

    await dialog.getByRole("button", { name: "Cancel" }).click();
    expect(await dialog.count()).toBe(0);
    await expect.poll(() => nativeCall(page, app.token, "get_queue_finish", {})).toMatchObject({ ok: null });
    expect(powerRecords(log)).toEqual([]);
    expect(await nativeCall(page, app.token, "get_settings", {})).toMatchObject({
      ok: { queue_finish_action: "sleep" },
    });

    // A shutdown offers to go at once.
    expect(await nativeCall(page, app.token, "update_settings", { queueFinishAction: "shutdown" })).toHaveProperty(
      "ok",
    );
    await runOnce(served, clip);
    const shutdown = page.getByRole("alertdialog", { name: "Shutting down" });
    await expect.poll(() => shutdown.count(), { timeout: 30_000 }).toBe(1);
    expect(await shutdown.textContent()).toContain("The PC shuts down in");
    await shutdown.getByRole("button", { name: "Shut down now" }).click();
    expect(await shutdown.count()).toBe(0);
    await expect.poll(() => powerRecords(log)).toEqual([{ kind: "power", action: "shutdown" }]);
  }, 90_000);

  // Where sleep can't be had (no logind on the system bus), a run that ends
  // with sleep chosen starts no countdown, and the page says so at once.
  it("says at the queue's end that a sleep the system won't take was skipped, light and dark", async () => {
    const served = await start(
      "finish-refused",
      { "Refused Clip.mkv": 1 },
      { paced: false, env: { DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${join(media, "no-system-bus")}` } },
    );
    const { page, app } = served;
    expect(await nativeCall(page, app.token, "update_settings", { queueFinishAction: "sleep" })).toHaveProperty("ok");
    await page.reload();
    const [clip] = (await addClips(served, ["Refused Clip.mkv"])) as [string];
    await runOnce(served, clip);
    const dialog = page.getByRole("alertdialog", { name: "Can\u2019t go to sleep" });
    await expect.poll(() => dialog.count(), { timeout: 30_000 }).toBe(1);
    expect(await dialog.textContent()).toContain(
      "The queue is done, but the PC wasn't put to sleep \u2014 this system doesn't let QuillBarrow put it to sleep.",
    );
    expect(await nativeCall(page, app.token, "get_queue_finish", {})).toMatchObject({ ok: null });
    expect(await page.getByTestId("finish-seconds").count()).toBe(0);
    await shot(page, "finish-refused-light");
    await darken(page);
    await shot(page, "finish-refused-dark");
    await dialog.getByRole("button", { name: "Close" }).click();
    expect(await dialog.count()).toBe(0);
  }, 90_000);

  it("lets the countdown run out and then performs the action", async () => {
    const log = join(media, "finish-out-log.jsonl");
    const served = await start(
      "finish-out",
      { "Out Clip.mkv": 1 },
      { paced: false, env: { QUILLBARROW_TEST_FINISH_LOG: log, QUILLBARROW_TEST_FINISH_SECONDS: "3" } },
    );
    const { page, app } = served;
    expect(await nativeCall(page, app.token, "update_settings", { queueFinishAction: "sleep" })).toHaveProperty("ok");
    const [clip] = (await addClips(served, ["Out Clip.mkv"])) as [string];
    await runOnce(served, clip);
    const dialog = page.getByRole("alertdialog", { name: "Going to sleep" });
    await expect.poll(() => dialog.count(), { timeout: 30_000 }).toBe(1);
    await expect.poll(() => powerRecords(log), { timeout: 10_000 }).toEqual([{ kind: "power", action: "sleep" }]);
    await expect.poll(() => dialog.count()).toBe(0);
  }, 90_000);
});
