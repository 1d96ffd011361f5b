// The encode and subtitle roads as a user takes them, against the real
// executable and the real tools: a preset, a one-off audio override and a
// sample test in Compress, the files queued, paused, resumed and written
// with the finish action set to sleep; and a picture subtitle track read to
// text, a line taken out, the track lined up in the Sync dialog and written.
// Each road ends with screenshots of every stage in both themes and at the
// window's smallest size.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  openBrowser,
  recordEvents,
  recordedEvents,
  serveApp,
  type Browser,
  type ServedApp,
  dialogAnswers,
} from "./harness";
import { twoTones } from "./library";
import { makeClip, makePgsClip, pacedTools } from "./media";
import { lowContrastButtons, openSettings, shootStage, shots, theme } from "./roadShots";

let root: string;
let browser: Browser;
const started: ServedApp[] = [];

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-encode-roads-"));
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  for (const app of started.splice(0)) await app.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

interface Served {
  app: ServedApp;
  page: Page;
  chooseNext: (...paths: string[]) => void;
}

async function start(name: string, env: Record<string, string> = {}): Promise<Served> {
  const dialogs = dialogAnswers(join(root, `${name}-answers.txt`));
  const app = await serveApp({ ...dialogs.env, TMPDIR: join(root, "tmp"), ...env });
  started.push(app);
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  return { app, page, chooseNext: dialogs.chooseNext };
}

// The stage tabs: a road clicks the one it needs, whichever a batch opens on.
const stage = (page: Page, name: "Organise" | "Compress" | "Queue") =>
  page.getByRole("navigation", { name: "Stages" }).getByRole("button", { name: new RegExp(`^${name}`) });
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const fileGroup = (page: Page, path: string) => page.locator(`[data-testid="file-group"][data-path="${path}"]`);
const compressRow = (page: Page, name: string) => page.getByTestId("compress-file").filter({ hasText: name });
const queueRow = (page: Page, path: string) => page.locator(`[data-testid="queue-row"][data-queue-path="${path}"]`);
const queueState = async (page: Page, path: string) =>
  (await queueRow(page, path).getByTestId("queue-state").textContent()) ?? "";
const queuePercent = async (page: Page, path: string) =>
  Number(await queueRow(page, path).getByRole("progressbar").getAttribute("aria-valuenow"));
const tab = (page: Page, name: string) => page.getByRole("tab", { name, exact: true });
const pane = (page: Page) => page.getByTestId("track-detail");

async function addFiles(served: Served, paths: string[]): Promise<void> {
  served.chooseNext(...paths);
  await served.page.getByRole("button", { name: "Add files" }).click();
  await stage(served.page, "Organise").click();
  for (const path of paths)
    await expect
      .poll(
        () =>
          fileGroup(served.page, path)
            .getByText(/^\d+ keep · \d+ remove/)
            .count(),
        { timeout: 40_000 },
      )
      .toBe(1);
}

interface Stream {
  codec_type: string;
  codec_name: string;
  tags?: { language?: string };
}

function probe(path: string): { streams: Stream[]; seconds: number } {
  const run = spawnSync(
    "ffprobe",
    [
      "-v",
      "error",
      "-show_entries",
      "stream=codec_type,codec_name:stream_tags=language:format=duration",
      "-of",
      "json",
      path,
    ],
    { encoding: "utf8" },
  );
  expect(run.status, run.stderr).toBe(0);
  const parsed = JSON.parse(run.stdout) as { streams: Stream[]; format: { duration: string } };
  return { streams: parsed.streams, seconds: Number(parsed.format.duration) };
}

const sha1 = (path: string) => spawnSync("sha1sum", [path], { encoding: "utf8" }).stdout.split(" ")[0];

function powerRecords(log: string): unknown[] {
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as { kind: string })
    .filter((record) => record.kind === "power");
}

// Shoots every stage tab as the road left it.
async function shootStages(page: Page, road: string): Promise<void> {
  for (const name of ["Organise", "Compress", "Queue"] as const) {
    await shootStage(page, `${road}-${name.toLowerCase()}`, async () => {
      await stage(page, name).click();
    });
  }
}

describe.sequential("the encode and subtitle roads", () => {
  it("road 2, Compress and queue: a preset, an audio override and a sample test reach the written files; pause, resume and the finish action", async () => {
    const folder = join(root, "encode");
    mkdirSync(folder, { recursive: true });
    mkdirSync(join(root, "tmp"), { recursive: true });
    // A film long enough to pause, with two audio tracks, and a short clip.
    const film = twoTones(
      folder,
      "The.Quiet.Harbour.2004.mkv",
      [
        { language: "eng", title: "English" },
        { language: "ger", title: "Deutsch" },
      ],
      6,
    );
    const clip = makeClip(folder, "Wide.Open.Plains.1999.mkv", 2);
    const before = new Map([film, clip].map((path) => [path, sha1(path)]));
    const log = join(root, "finish-log.jsonl");
    const served = await start("encode", {
      PATH: `${pacedTools(join(root, "paced"))}:${process.env.PATH ?? "/usr/bin:/bin"}`,
      QUILLBARROW_TEST_FINISH_LOG: log,
      QUILLBARROW_TEST_FINISH_SECONDS: "3",
    });
    const { page, app } = served;
    await recordEvents(page, app.token);

    // The finish action, chosen where the user chooses it.
    const settings = await openSettings(page, "General");
    await settings.getByLabel("When the queue is done").selectOption("sleep");
    await expect.poll(() => settings.getByLabel("When the queue is done").inputValue()).toBe("sleep");
    await settings.getByRole("button", { name: "Close settings" }).click();

    await addFiles(served, [film, clip]);
    await stage(page, "Compress").click();
    await expect.poll(() => page.getByTestId("compress-file").count(), { timeout: 20_000 }).toBe(2);
    await expect
      .poll(() => page.getByTestId("compress-command").textContent(), { timeout: 30_000 })
      .toContain("ffmpeg");

    // A preset for the whole batch.
    await page.getByRole("combobox", { name: "Encode preset" }).selectOption({ label: "Compatible (H.264)" });
    await expect
      .poll(() => page.getByTestId("compress-command").textContent(), { timeout: 20_000 })
      .toContain("libx264");

    // The film's first audio track goes to Opus, for this file only.
    await compressRow(page, "The.Quiet.Harbour.2004.mkv").getByText("The.Quiet.Harbour.2004.mkv").click();
    await tab(page, "Audio").click();
    const tracks = page.getByRole("table", { name: "Audio tracks" });
    await expect.poll(() => tracks.getByText("Track 2", { exact: true }).count(), { timeout: 20_000 }).toBe(1);
    await tracks.getByRole("button", { name: "Override for this file" }).click();
    await expect.poll(() => tracks.getByText("One-off override · this file only").count(), { timeout: 10_000 }).toBe(1);
    await tracks.getByRole("combobox", { name: "Track 1: encode as" }).selectOption({ label: "Opus" });
    await expect
      .poll(() => tracks.getByRole("combobox", { name: "Track 1: encode as" }).inputValue(), { timeout: 10_000 })
      .toBe("opus");
    await expect
      .poll(() => compressRow(page, "The.Quiet.Harbour.2004.mkv").getByText("Override").count(), { timeout: 10_000 })
      .toBe(1);
    await tab(page, "Summary").click();
    await expect
      .poll(() => page.getByTestId("compress-command").textContent(), { timeout: 20_000 })
      .toContain("libopus");

    // A sample test of the film under these settings.
    await page.getByRole("button", { name: "Test a sample" }).click();
    await expect.poll(() => page.getByText("Test encode", { exact: true }).count(), { timeout: 60_000 }).toBe(1);
    expect(await page.getByText(/^Couldn't test a sample/).count()).toBe(0);
    expect(await page.getByText(/^The file is a minute or shorter, so the whole of it was encoded/).count()).toBe(1);
    await shootStage(page, "road2-compress-sample", async () => {
      await stage(page, "Compress").click();
      await page.getByTestId("sample-test").scrollIntoViewIfNeeded();
    });

    // The Compress stage hands the files on; Organise sends them to the queue.
    expect(await page.getByText("2 of 2 files set to compress.").count()).toBe(1);
    await button(page, "Continue to organising").click();
    expect(await stage(page, "Organise").getAttribute("aria-current")).toBe("page");
    expect(
      await fileGroup(page, film)
        .getByTestId("track-row")
        .filter({ hasText: "Deutsch" })
        .locator('[data-cell="action"]')
        .textContent(),
    ).toBe("Remove");
    await page.getByRole("button", { name: /^Add 2 to queue/ }).click();
    await expect.poll(() => page.getByTestId("queue-row").count(), { timeout: 15_000 }).toBe(2);
    await stage(page, "Queue").click();
    expect(await page.getByText("When the queue is done: sleep").count()).toBe(1);
    // Locked while queued: Compress says so.
    await stage(page, "Compress").click();
    await expect.poll(() => compressRow(page, "The.Quiet.Harbour.2004.mkv").getByText("In queue").count()).toBe(1);
    await stage(page, "Queue").click();

    await button(page, "Start Queue").click();
    await expect.poll(() => queueState(page, film), { timeout: 20_000 }).toBe("Encoding");
    await expect.poll(() => queuePercent(page, film), { timeout: 20_000 }).toBeGreaterThan(0);
    await button(page, "Pause").click();
    await expect.poll(() => queueState(page, film)).toBe("Paused");
    const held = await queuePercent(page, film);
    expect(held).toBeLessThan(100);
    await shootStage(page, "road2-queue-paused", async () => {
      await stage(page, "Queue").click();
    });
    // Nothing moves while paused, however long the screenshots took.
    expect(await queuePercent(page, film)).toBe(held);
    expect(await queueState(page, film)).toBe("Paused");
    await button(page, "Resume").click();
    await expect.poll(() => queueState(page, film)).toBe("Encoding");
    await expect.poll(() => queuePercent(page, film), { timeout: 10_000 }).toBeGreaterThan(held);

    // The end of the run: the countdown to sleep, which runs out.
    const countdown = page.getByRole("alertdialog", { name: "Going to sleep" });
    await expect.poll(() => countdown.count(), { timeout: 60_000 }).toBe(1);
    await expect.poll(() => powerRecords(log), { timeout: 15_000 }).toEqual([{ kind: "power", action: "sleep" }]);
    await expect.poll(() => countdown.count()).toBe(0);
    expect(await page.getByText("All 2 files written").count()).toBe(1);

    // On disk: both written under the preset, the film's first audio track as Opus.
    const done = (await recordedEvents(page, "queue:file-done")) as { path: string; ok: boolean; final_path: string }[];
    expect(done.map((entry) => [entry.path, entry.ok])).toEqual([
      [film, true],
      [clip, true],
    ]);
    const written = new Map(done.map((entry) => [entry.path, entry.final_path]));
    const filmOut = probe(written.get(film)!);
    // The German dub went with Organise's suggestion; the English track is Opus.
    expect(
      filmOut.streams.map((stream) => `${stream.codec_type}:${stream.codec_name}:${stream.tags?.language ?? ""}`),
    ).toEqual(["video:h264:", "audio:opus:eng"]);
    expect(filmOut.seconds).toBeGreaterThan(5.5);
    expect(filmOut.seconds).toBeLessThan(6.5);
    const clipOut = probe(written.get(clip)!);
    expect(clipOut.streams.map((stream) => stream.codec_type)).toEqual(["video", "audio"]);
    expect(clipOut.streams[0]!.codec_name).toBe("h264");
    expect(clipOut.streams[1]!.codec_name).not.toBe("opus");
    expect(clipOut.seconds).toBeGreaterThan(1.5);
    for (const path of written.values()) expect(statSync(path).size).toBeGreaterThan(1000);
    // The originals are kept, as the settings ask by default, and unchanged.
    for (const [path, digest] of before) {
      expect(written.get(path)).not.toBe(path);
      expect(sha1(path)).toBe(digest);
    }

    // The history, under Settings → Logs.
    const logs = await openSettings(page, "Logs");
    const entries = logs.getByTestId("history-entry");
    await expect.poll(() => entries.count(), { timeout: 10_000 }).toBe(2);
    const texts = await entries.allTextContents();
    expect(texts.some((text) => /^The\.Quiet\.Harbour\.2004.*Done.+ · Encoded · /.test(text))).toBe(true);
    expect(texts.some((text) => /^Wide\.Open\.Plains\.1999.*Done.+ · Encoded · /.test(text))).toBe(true);
    await logs.getByRole("button", { name: "Close settings" }).click();

    await shootStages(page, "road2");
    // The history's own look, both themes.
    await shootStage(
      page,
      "road2-history",
      async () => {
        await openSettings(page, "Logs");
      },
      async () => {
        const panel = page.getByRole("dialog", { name: "Settings" });
        if ((await panel.count()) > 0) await panel.getByRole("button", { name: "Close settings" }).click();
      },
    );
    await page.close();
  }, 240_000);

  it("road 3, Subtitles: a picture track read to text, a line taken out, the track lined up and written", async () => {
    const folder = join(root, "subtitles");
    const work = join(root, "subtitles-work");
    for (const at of [folder, work, join(root, "tmp")]) mkdirSync(at, { recursive: true });
    const made = makePgsClip(work, "Harbour.Signs.2004.mkv", [
      { startMs: 100, endMs: 600, text: "The ferry leaves at dawn" },
      { startMs: 700, endMs: 1100, text: "Nobody came back" },
      { startMs: 1200, endMs: 1800, text: "Keep the lamp burning" },
    ]);
    const film = join(folder, "Harbour.Signs.2004.mkv");
    renameSync(made, film);
    const served = await start("subtitles");
    const { page, app } = served;
    await recordEvents(page, app.token);
    await addFiles(served, [film]);
    const group = fileGroup(page, film);
    const rows = group.getByTestId("track-row");
    // The audio track and the picture track.
    expect(await rows.count()).toBe(2);

    // Read the pictures to text.
    await rows.filter({ hasText: "Subtitle" }).click();
    await pane(page).getByRole("button", { name: "Convert to text" }).click();
    await expect.poll(() => pane(page).getByTestId("converted-box").count(), { timeout: 60_000 }).toBe(1);
    expect(await pane(page).getByTestId("track-meta").textContent()).toMatch(/^text read from track \d+ · eng · SRT$/);
    await expect.poll(() => rows.count()).toBe(3);

    // The text read, one line taken out.
    await pane(page).getByRole("button", { name: "Edit subtitles" }).click();
    const editor = page.getByRole("dialog");
    await expect.poll(() => editor.getByTestId("cue-row").count(), { timeout: 20_000 }).toBe(3);
    const read = await editor.getByTestId("cue-row").allTextContents();
    expect(read.join("|")).toMatch(/ferry leaves at dawn.*\|.*Nobody came back.*\|.*lamp burning/i);
    await editor
      .getByTestId("cue-row")
      .nth(1)
      .getByRole("button", { name: /^Remove line at / })
      .click();
    expect(await editor.getByTestId("cue-row").count()).toBe(2);
    await editor.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    // A track read from pictures is the page's own: the edit takes its place.
    const edited = rows.last();
    await edited.click();
    await pane(page).getByRole("button", { name: "Edit subtitles" }).click();
    await expect.poll(() => page.getByRole("dialog").getByTestId("cue-row").count(), { timeout: 20_000 }).toBe(2);
    await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
    expect(await rows.count()).toBe(3);
    expect(await edited.textContent()).toMatch(/Subtitle.*Keep$/);

    // Lined up by eye in the Sync dialog.
    await edited.click();
    await pane(page).getByRole("button", { name: "Sync subtitles" }).click();
    const sync = page.getByTestId("sync-dialog");
    await expect.poll(() => sync.getByRole("button", { name: "Play" }).isEnabled(), { timeout: 30_000 }).toBe(true);
    expect(await page.getByText(/previewing 0:00–0:02, 2 lines/).count()).toBe(1);
    await sync.getByRole("button", { name: "Play" }).click();
    const video = page.getByTestId("sync-video");
    await expect
      .poll(() => video.evaluate((element: HTMLVideoElement) => element.currentTime), { timeout: 15_000 })
      .toBeGreaterThan(0.2);
    // The first line is heard at 1.3 s: the track moves so that it starts then.
    await video.evaluate((element: HTMLVideoElement) => {
      element.pause();
      element.currentTime = 1.3;
    });
    await expect
      .poll(() => video.evaluate((element: HTMLVideoElement) => element.currentTime), { timeout: 10_000 })
      .toBeCloseTo(1.3, 1);
    await sync.getByRole("button", { name: "Line is now" }).click();
    await sync
      .getByRole("listbox", { name: "Lines near that moment" })
      .getByRole("option", { name: /ferry leaves/i })
      .click();
    expect(await sync.getByTestId("sync-offset").textContent()).toBe("+1.200 s");
    await shootSync(page, sync);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => page.getByTestId("sync-dialog").count()).toBe(0);
    await expect.poll(() => page.getByTestId("retimed-box").textContent()).toMatch(/1\.200.*lines appear later/);
    await shootStages(page, "road3");

    // Apply: the file is written with the edited, re-timed text track.
    await stage(page, "Organise").click();
    await page.getByRole("button", { name: "Apply without encoding" }).click();
    await expect.poll(() => page.getByText("Applied", { exact: true }).count(), { timeout: 60_000 }).toBe(1);
    const results = (await recordedEvents(page, "apply:file-result")) as {
      path: string;
      ok: boolean;
      final_path: string | null;
    }[];
    expect(results.map((entry) => [entry.path, entry.ok])).toEqual([[film, true]]);
    const output = results[0]!.final_path!;
    const identify = spawnSync("mkvmerge", ["-J", output], { encoding: "utf8" });
    const facts = JSON.parse(identify.stdout) as {
      tracks: { id: number; type: string; codec: string; properties: { language?: string } }[];
    };
    const subtitles = facts.tracks.filter((track) => track.type === "subtitles");
    expect(facts.tracks.map((track) => track.type)).toEqual(["video", "audio", "subtitles"]);
    expect(subtitles.map((track) => [track.codec, track.properties.language])).toEqual([["SubRip/SRT", "eng"]]);
    const srt = join(root, "written.srt");
    const extract = spawnSync("mkvextract", [output, "tracks", `${subtitles[0]!.id}:${srt}`], { encoding: "utf8" });
    expect(extract.status, extract.stdout).toBe(0);
    const cues = readFileSync(srt, "utf8").replace(/\r/g, "").trim().split(/\n\n+/);
    expect(cues).toHaveLength(2);
    expect(cues[0]).toMatch(/^1\n00:00:01,300 --> 00:00:01,800\n.*ferry leaves at dawn/i);
    expect(cues[1]).toMatch(/^2\n00:00:02,400 --> 00:00:03,000\n.*lamp burning/i);
    expect(cues.join("\n")).not.toMatch(/Nobody/);
    await shootStages(page, "road3-applied");
    await page.close();
  }, 240_000);
});

// The Sync dialog with the edited track under way, in both themes and at
// the smallest window. The dialog holds the page, so the theme is set on
// the document as the page sets it, and put back after.
async function shootSync(page: Page, sync: Locator): Promise<void> {
  mkdirSync(shots, { recursive: true });
  const was = await theme(page);
  for (const [label, wanted, width, height] of [
    ["light", "light", 1280, 760],
    ["dark", "dark", 1280, 760],
    ["960x600-dark", "dark", 960, 600],
    ["960x600-light", "light", 960, 600],
  ] as const) {
    await page.setViewportSize({ width, height });
    await page.evaluate((value) => document.documentElement.setAttribute("data-theme", value), wanted);
    await page.evaluate(() =>
      Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))),
    );
    const box = (await sync.boundingBox())!;
    expect(box.x, `the sync dialog at ${label}`).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width, `the sync dialog at ${label}`).toBeLessThanOrEqual(width);
    expect(box.y + box.height, `the sync dialog at ${label}`).toBeLessThanOrEqual(height);
    expect(await lowContrastButtons(page), `the sync dialog at ${label}`).toEqual([]);
    await page.screenshot({ path: join(shots, `road3-sync-${label}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.evaluate(
    (value) =>
      value === null
        ? document.documentElement.removeAttribute("data-theme")
        : document.documentElement.setAttribute("data-theme", value),
    was,
  );
}
