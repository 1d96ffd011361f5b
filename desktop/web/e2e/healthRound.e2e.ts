// What Organise writes, the health check passes: a library of three films
// whose tracks only their contents tell apart (a picture track of English
// dialogue with no language label beside English SDH; dialogue and SDH with
// the same number of cues; an MP4 whose one subtitle has no language) is
// added, every suggestion taken from the keyboard with the review filter on
// (N after K staying on the track K went on to), applied in place, and then
// checked in Tools: nothing is found. Against the real native side, the
// real tools and files made here.

import { spawnSync } from "node:child_process";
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
import { readFacts } from "./library";
import { makeClip, makePgsClip, srtText, type Cue } from "./media";

let app: ServedApp;
let browser: Browser;
let media: string;
let dialogs: DialogAnswers;
let library: string;
let films: { pictures: string; sameCount: string; mp4: string };

const lines = [
  "Where were you last night?",
  "I told you, I was at the harbour.",
  "Nobody saw you there.",
  "Then nobody was looking.",
  "The boat left without us.",
  "We can take the morning train.",
  "Do you still have the letter?",
  "I burned it, as you asked.",
  "Good. Nobody else can know.",
  "Your brother is waiting outside.",
  "Tell him to come back tomorrow.",
  "He says it cannot wait.",
];
const dialogue: Cue[] = lines.map((text, at) => ({ startMs: 100 + at * 400, endMs: 450 + at * 400, text }));

function run(tool: string, args: string[]): void {
  const made = spawnSync(tool, args, { encoding: "utf8" });
  if (made.status !== 0 && !(tool === "mkvmerge" && made.status === 1))
    throw new Error(`${tool} ${args.join(" ")}: ${made.stdout}${made.stderr}`);
}

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-health-round-"));
  const work = join(media, "work");
  library = join(media, "Library");
  mkdirSync(work);
  const place = (made: string, relative: string) => {
    const target = join(library, relative);
    mkdirSync(join(target, ".."), { recursive: true });
    renameSync(made, target);
    return target;
  };

  // The dialogue as yellow pictures inside a dark outline, no language
  // label; English SDH text with the sounds as cues of their own.
  const pictures = makePgsClip(work, "pictures.mkv", dialogue, "und", "", {
    fill: [242, 236, 60],
    outline: [16, 16, 16],
  });
  const sdh = join(work, "sdh.srt");
  writeFileSync(
    sdh,
    srtText(
      dialogue.flatMap((cue, at) => [
        ...(at % 3 === 0 ? [{ startMs: cue.startMs - 90, endMs: cue.startMs - 10, text: "[DOOR SLAMS]" }] : []),
        { ...cue, text: at % 2 === 0 ? `MAN: ${cue.text}` : cue.text },
      ]),
    ),
  );
  const withSdh = join(work, "pictures-sdh.mkv");
  run("mkvmerge", ["-q", "-o", withSdh, pictures, "--language", "0:eng", "--default-track-flag", "0:no", sdh]);

  // Dialogue and SDH of the same cues, the sounds and speakers inside them.
  const base = makeClip(work, "base.mkv", 2);
  const full = join(work, "full.srt");
  const inline = join(work, "inline.srt");
  writeFileSync(full, srtText(dialogue));
  writeFileSync(
    inline,
    srtText(dialogue.map((cue, at) => ({ ...cue, text: `${at % 2 === 0 ? "[FOOTSTEPS] " : ""}${cue.text}` }))),
  );
  const sameCount = join(work, "same-count.mkv");
  run("mkvmerge", [
    "-q",
    "-o",
    sameCount,
    base,
    "--language",
    "0:eng",
    "--default-track-flag",
    "0:no",
    full,
    "--language",
    "0:eng",
    "--default-track-flag",
    "0:no",
    inline,
  ]);

  // An MP4 whose one subtitle, timed text made from an SRT file, has no
  // language.
  const mp4 = join(work, "subtitled.mp4");
  run("ffmpeg", [
    "-nostdin",
    "-v",
    "error",
    "-y",
    "-i",
    base,
    "-i",
    full,
    "-map",
    "0:v",
    "-map",
    "0:a",
    "-map",
    "1:s",
    "-c:v",
    "copy",
    "-c:a",
    "copy",
    "-c:s",
    "mov_text",
    mp4,
  ]);

  films = {
    pictures: place(withSdh, "Movies/Harbour (1961)/Harbour (1961).mkv"),
    sameCount: place(sameCount, "Movies/Letter (1962)/Letter (1962).mkv"),
    mp4: place(mp4, "Movies/Train (1963)/Train (1963).mp4"),
  };
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  app = await serveApp({ ...dialogs.env });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

const waiting = async (page: Page) =>
  Number((await page.getByText(/files? analysed/).textContent())?.match(/(\d+) tracks? waiting/)?.[1] ?? 0);

// The selected track row: its file and its place among the file's rows.
const selected = (page: Page) =>
  page.locator('[data-track-selected="true"]').evaluate((row) => {
    const group = row.closest("[data-testid=file-group]");
    return {
      path: group?.getAttribute("data-path") ?? "",
      index: [...(group?.querySelectorAll("[data-testid=track-row]") ?? [])].indexOf(row),
      action: row.querySelector("[data-cell=action]")?.textContent ?? "",
      verdict: row.querySelector("[data-cell=verdict]")?.textContent ?? "",
    };
  });

const ffprobeSubtitle = (path: string) => {
  const probed = spawnSync(
    "ffprobe",
    [
      "-v",
      "error",
      "-select_streams",
      "s",
      "-show_entries",
      "stream_tags=language:stream_disposition=default",
      "-of",
      "json",
      path,
    ],
    { encoding: "utf8" },
  );
  return JSON.parse(probed.stdout) as { streams: { tags?: { language?: string }; disposition: { default: number } }[] };
};

describe("the health check of files Organise has just written", () => {
  it("finds nothing once Organise's own suggestions are taken and applied", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 760 });
    await page.goto(app.url);
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    await chooseTheme(page, "light");
    // Edits go into the files themselves; nothing is looked up.
    expect(
      await nativeCall(page, app.token, "update_settings", { keepOriginal: false, offlineMode: true }),
    ).toHaveProperty("ok");
    // Every verdict below certainty waits for a decision, so each is taken here.
    expect(
      await nativeCall(page, app.token, "update_active_preset", { updates: { confidence_threshold: 1 } }),
    ).toHaveProperty("ok");
    // The page reads the settings it applies with when it loads.
    await page.reload();
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");

    dialogs.chooseNext(library);
    await page.getByRole("button", { name: "Add folder" }).first().click();
    await openStage(page, "Organise");
    await expect.poll(() => page.getByText(/^\d+ keep · \d+ remove/).count(), { timeout: 120_000 }).toBe(3);
    await expect.poll(() => page.getByText(/Scanning…/).count(), { timeout: 120_000 }).toBe(0);
    const group = (path: string) => page.locator(`[data-testid="file-group"][data-path="${path}"]`);
    // The picture track is read as English: its language is proposed.
    await expect
      .poll(() => group(films.pictures).getByTestId("track-row").nth(1).locator("[data-cell=lang]").textContent())
      .toBe("eng");

    // Each suggestion taken as it stands, with the review filter on; the N
    // after each K or R stays on the track they went on to.
    const filter = page.getByRole("button", { name: /Show only files that need a review/ });
    await filter.click();
    expect(await filter.getAttribute("aria-pressed")).toBe("true");
    await page.keyboard.press("n");
    for (let left = await waiting(page); left > 0; --left) {
      const at = await selected(page);
      expect(at.verdict, `${at.path} #${at.index}`).toBe("Suggested");
      await page.keyboard.press(at.action === "Remove" ? "r" : "k");
      await expect.poll(() => waiting(page), { timeout: 10_000 }).toBe(left - 1);
      if (left === 1) break;
      const next = await selected(page);
      await page.keyboard.press("n");
      expect(await selected(page), "N right after K or R").toEqual(next);
    }
    await filter.click();

    await page.getByRole("button", { name: "Apply without encoding" }).click();
    await expect.poll(() => page.getByText("Applied", { exact: true }).count(), { timeout: 120_000 }).toBe(3);

    // What the files now say.
    const pictures = readFacts(films.pictures).tracks.filter((track) => track.type === "subtitles");
    expect(pictures.map((track) => [track.language, track.name, track.default, track.hearingImpaired])).toEqual([
      ["eng", "", true, false],
      ["eng", "SDH", false, true],
    ]);
    const sameCount = readFacts(films.sameCount).tracks.filter((track) => track.type === "subtitles");
    expect(sameCount.map((track) => [track.name, track.default, track.hearingImpaired])).toEqual([
      ["", true, false],
      ["SDH", false, true],
    ]);
    expect(
      ffprobeSubtitle(films.mp4).streams.map((stream) => [stream.tags?.language, stream.disposition.default]),
    ).toEqual([["eng", 1]]);

    // The health check of the library finds nothing in them.
    await page.getByRole("button", { name: "Tools" }).click();
    dialogs.chooseNext(library);
    await page.getByRole("button", { name: "Choose a folder…" }).click();
    await expect.poll(() => page.getByRole("status").textContent(), { timeout: 60_000 }).toBe("Checked 3 files.");
    expect(await page.getByText("Nothing found.").count()).toBe(1);
    expect(await page.getByText("All 3 files look right from their tags.").count()).toBe(1);
    expect(await page.getByRole("checkbox", { name: /Also show things worth a look/ }).count()).toBe(0);
    for (const theme of ["light", "dark"] as const) {
      await chooseTheme(page, theme);
      await page.screenshot({ path: join(screenshotDir(), `health-round-${theme}.png`) });
    }
    await page.setViewportSize({ width: 960, height: 600 });
    await page.screenshot({ path: join(screenshotDir(), "health-round-960x600-dark.png") });
    await page.close();
  }, 300_000);
});
