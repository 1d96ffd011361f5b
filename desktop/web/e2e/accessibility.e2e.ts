// Every view of the page audited with axe-core's WCAG 2 A and AA rules, in
// the light and the dark theme, with real files so that each view shows its
// content, decisions waiting in Organise: the first screen; the health check
// before, refused and with its findings; Organise with suggested tracks, a
// selected one and its detail, the rename pane and the review filter; the
// subtitle viewer, editor and sync dialogs; the Clear question; every tab of
// Compress, the ffmpeg command and the before-and-after comparison; the Queue
// holding files and after writing one; the finish countdown and the notice
// of a sleep the system won't take; and each Settings tab. Any critical or
// serious violation fails, and each is printed with its view, rule, the
// element it was found on and axe's summary.

import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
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
} from "./harness";
import { makeClip, makePgsClip, makeSubtitledClip, srtText } from "./media";

let browser: Browser;
let media: string;
let clips: string[];
const started: ServedApp[] = [];
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const lines = [
  "Where were you last night?",
  "I told you, at the harbour.",
  "Nobody saw you there.",
  "Then let him in.",
];
const cues = (texts: string[], step = 400) =>
  texts.map((text, at) => ({ startMs: 100 + at * step, endMs: 100 + at * step + step - 100, text }));

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-a11y-"));
  const films = join(media, "Films");
  mkdirSync(join(films, "Heat (1995)"), { recursive: true });
  mkdirSync(join(films, "Unsorted"), { recursive: true });
  // A film with French commentary, English dialogue and English SDH; a
  // film of picture subtitles; a clip named without a year; and a file no
  // tool reads.
  // Made in a folder of their own (the makers leave their parts beside
  // what they make), then put in place.
  const work = join(media, "work");
  mkdirSync(work);
  const made = [
    makeSubtitledClip(work, "Heat (1995).mkv", [
      { srt: srtText(cues(lines)), language: "eng", title: "English" },
      { srt: srtText(cues(lines.map((line) => `[MUSIC] ${line}`))), language: "eng", title: "English SDH" },
    ]),
    makePgsClip(work, "Harbour.mkv", cues(lines), "und", ""),
    makeClip(work, "Holiday.mkv"),
  ];
  clips = [
    join(films, "Heat (1995)", "Heat (1995).mkv"),
    join(films, "Unsorted", "Harbour.mkv"),
    join(films, "Unsorted", "Holiday.mkv"),
  ];
  made.forEach((path, at) => renameSync(path, clips[at]!));
  writeFileSync(join(films, "Unsorted", "Broken.mkv"), "this is not a video\n");
  browser = await openBrowser({ bypassCSP: true });
});

afterEach(async () => {
  for (const app of started.splice(0)) await app.stop();
});

afterAll(async () => {
  await browser?.close();
  if (media) rmSync(media, { recursive: true, force: true });
});

// A fresh app on a data folder of its own; the returned function chooses
// the paths the next file dialog answers with.
async function start(theme: string): Promise<{ app: ServedApp; chooseNext: (...paths: string[]) => void }> {
  const dialogs = dialogAnswers(join(media, `dialog-answers-${theme}.txt`));
  const app = await serveApp({
    ...dialogs.env,
    // Sleep and shut down are offered and diverted, so the countdown shows.
    QUILLBARROW_TEST_FINISH_LOG: join(media, `finish-${theme}.jsonl`),
    QUILLBARROW_TEST_FINISH_SECONDS: "3600",
  });
  started.push(app);
  return { app, chooseNext: dialogs.chooseNext };
}

interface Finding {
  view: string;
  rule: string;
  impact: string;
  target: string;
  summary: string;
}

// Waits for the colour transitions to end, so that axe reads the colours
// the view settles on rather than a frame part-way.
async function settle(page: Page): Promise<void> {
  await page.mouse.move(2, 2);
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation instanceof CSSTransition)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
}

// The critical and serious violations on the page as it is now.
async function audit(page: Page, view: string): Promise<Finding[]> {
  await settle(page);
  await page.screenshot({ path: join(screenshotDir(), `a11y-${view}.png`) });
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: axeSource });
  const found = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<unknown> } }).axe;
    const results = (await axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] },
      resultTypes: ["violations"],
    })) as {
      violations: { id: string; impact: string | null; nodes: { target: unknown[]; failureSummary?: string }[] }[];
    };
    return results.violations.flatMap((violation) =>
      violation.nodes.map((node) => ({
        rule: violation.id,
        impact: violation.impact ?? "",
        target: node.target.map(String).join(" "),
        summary: (node.failureSummary ?? "").replace(/\s+/g, " ").trim(),
      })),
    );
  });
  return found
    .filter((finding) => finding.impact === "critical" || finding.impact === "serious")
    .map((finding) => ({ view, ...finding }));
}

function report(findings: Finding[]): string {
  return findings
    .map((finding) => `${finding.view}: ${finding.rule} (${finding.impact}) at ${finding.target}\n  ${finding.summary}`)
    .join("\n");
}

const emit = (page: Page, app: ServedApp, event: string, payload: unknown) =>
  nativeCall(page, app.token, "shell:event.emit", { event, payload });

describe("the page under axe-core's WCAG 2 A and AA rules", () => {
  for (const theme of ["light", "dark"] as const) {
    it(`has no critical or serious violation on any view or dialog (${theme})`, { timeout: 480_000 }, async () => {
      const { app, chooseNext } = await start(theme);
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1280, height: 760 });
      await page.goto(app.url);
      await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
      // What the queue writes goes into a folder of this run's own, so that
      // the other theme's health check finds the same files.
      const output = join(media, `written-${theme}`);
      mkdirSync(output);
      expect(await nativeCall(page, app.token, "update_settings", { outputFolder: output })).toHaveProperty("ok");
      await page.reload();
      await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
      await chooseTheme(page, theme);
      // Every verdict below certainty waits for a decision.
      expect(
        await nativeCall(page, app.token, "update_active_preset", { updates: { confidence_threshold: 1 } }),
      ).toHaveProperty("ok");
      const findings: Finding[] = [];
      const check = async (view: string) => findings.push(...(await audit(page, `${view}-${theme}`)));
      await check("start");

      // The health check: its introduction, a folder that isn't there, and
      // the findings, sure and unsure alike.
      await page.getByRole("button", { name: "Tools" }).click();
      await check("health-intro");
      chooseNext(join(media, "Gone"));
      await page.getByRole("button", { name: "Choose a folder…" }).click();
      await expect.poll(() => page.getByRole("status").textContent()).toBe("The check couldn't run.");
      expect(await page.getByText(/^The folder .*Gone isn't there/).count()).toBe(1);
      await check("health-refused");
      chooseNext(join(media, "Films"));
      await page.getByRole("button", { name: "Choose another folder" }).click();
      await expect.poll(() => page.getByRole("status").textContent(), { timeout: 60_000 }).toBe("Checked 4 files.");
      await page.getByRole("checkbox", { name: /Also show things worth a look/ }).check();
      await check("health-findings");
      await page.getByRole("button", { name: "Back" }).click();

      // The files in the session, their decisions waiting.
      chooseNext(...clips, join(media, "Films", "Unsorted", "Broken.mkv"));
      await page.getByRole("button", { name: "Add files" }).click();
      await openStage(page, "Organise");
      await expect.poll(() => page.getByText(/^\d+ keep · \d+ remove/).count(), { timeout: 60_000 }).toBe(3);
      await expect.poll(() => page.getByText(/Scanning…/).count(), { timeout: 60_000 }).toBe(0);
      await expect.poll(() => page.getByText("Suggested", { exact: true }).count()).toBeGreaterThan(2);
      await check("organise");
      // A suggested track selected, with its detail beside it.
      await page.keyboard.press("n");
      await expect.poll(() => page.getByTestId("track-detail").count()).toBe(1);
      await check("organise-suggested-selected");
      // A decided track selected, its action in the selection's colours.
      await page.keyboard.press("r");
      await page.keyboard.press("ArrowUp");
      await check("organise-decided-selected");
      const heat = page.locator(`[data-testid="file-group"][data-path="${clips[0]}"]`);
      await heat.getByText("Rename suggestion").click();
      await expect.poll(() => page.getByTestId("rename-pane").count()).toBe(1);
      await check("organise-rename");
      await page.getByRole("button", { name: /Show only files that need a review/ }).click();
      await check("organise-review-filter");
      await page.getByRole("button", { name: /Show only files that need a review/ }).click();

      // The dialogs of a text subtitle track, and the Clear question.
      await heat.getByTestId("track-row").filter({ hasText: "Subtitle" }).first().click();
      const detail = page.getByTestId("track-detail");
      // Each dialog's opener, the dialog, and for the editor and the sync
      // dialog the button it turns on once its lines or its preview have
      // loaded (its colour fading in then): the dialog is audited as it
      // settles, not while it loads.
      const dialogs: [string, Locator, Locator, Locator?][] = [
        ["inspector", detail.getByRole("button", { name: "Inspect Subtitles" }), page.getByRole("dialog")],
        [
          "editor",
          detail.getByRole("button", { name: "Edit subtitles" }),
          page.getByRole("dialog"),
          page.getByRole("dialog").getByRole("button", { name: "Save", exact: true }),
        ],
        [
          "sync",
          detail.getByRole("button", { name: "Sync subtitles" }),
          page.getByRole("dialog", { name: /^Sync subtitles/ }),
          page.getByRole("dialog", { name: /^Sync subtitles/ }).getByRole("button", { name: "Line is now" }),
        ],
        [
          "clear-question",
          page.getByRole("button", { name: "Clear", exact: true }),
          page.getByRole("alertdialog", { name: "Clear all files?" }),
        ],
      ];
      for (const [name, opener, dialog, loaded] of dialogs) {
        await expect.poll(() => opener.isEnabled(), { timeout: 30_000 }).toBe(true);
        await opener.click();
        await expect.poll(() => dialog.count(), { timeout: 20_000 }).toBe(1);
        if (loaded) await expect.poll(() => loaded.isEnabled(), { timeout: 30_000 }).toBe(true);
        await check(`dialog-${name}`);
        await page.keyboard.press("Escape");
        await expect.poll(() => dialog.count()).toBe(0);
      }

      // Compress: every tab, the command and the comparison of a sample.
      await openStage(page, "Compress");
      await page.getByTestId("compress-file").filter({ hasText: "Holiday.mkv" }).getByText("Holiday.mkv").click();
      await expect
        .poll(() => page.getByAltText("Preview frame").getAttribute("src"), { timeout: 30_000 })
        .toMatch(/^data:image\/jpeg;base64,/);
      for (const tab of ["Summary", "Dimensions", "Filters", "Video", "Audio", "Subtitles", "Chapters"]) {
        await page.getByRole("tab", { name: tab, exact: true }).click();
        expect(await page.getByRole("tab", { name: tab, exact: true }).getAttribute("aria-selected")).toBe("true");
        if (tab === "Audio") await expect.poll(() => page.getByText("Loading tracks…").count()).toBe(0);
        await check(`compress-${tab.toLowerCase()}`);
      }
      await page.getByRole("tab", { name: "Summary", exact: true }).click();
      await expect.poll(() => page.getByTestId("compress-command").count(), { timeout: 30_000 }).toBe(1);
      await page.getByRole("button", { name: "ffmpeg command" }).click();
      await expect.poll(() => page.getByRole("dialog", { name: "ffmpeg command" }).count()).toBe(1);
      await check("dialog-ffmpeg-command");
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Test a sample" }).click();
      const compare = page.getByRole("button", { name: "Compare before and after" });
      await expect.poll(() => compare.count(), { timeout: 120_000 }).toBe(1);
      await check("compress-sample-done");
      await compare.click();
      const viewer = page.getByRole("dialog", { name: "Before and after" });
      await expect.poll(() => viewer.getByAltText("Encoded").count(), { timeout: 30_000 }).toBe(1);
      await check("dialog-before-after");
      await page.keyboard.press("Escape");
      await expect.poll(() => viewer.count()).toBe(0);

      // The Queue holding files, then after writing one.
      await openStage(page, "Organise");
      await page.getByRole("button", { name: /^Add \d+ to queue/ }).click();
      await expect.poll(() => page.getByTestId("queue-row").count(), { timeout: 15_000 }).toBe(3);
      await check("queue");
      await page.getByRole("button", { name: "Start Queue" }).click();
      await expect.poll(() => page.getByText("All 3 files written").count(), { timeout: 120_000 }).toBe(1);
      await check("queue-written");

      // The finish countdown and the notice of a sleep not taken, over a stage.
      await emit(page, app, "queue:finish-action", { action: "shutdown", deadline_ms: Date.now() + 3_600_000 });
      await expect.poll(() => page.getByRole("alertdialog", { name: "Shutting down" }).count()).toBe(1);
      await check("dialog-finish-countdown");
      await emit(page, app, "queue:finish-action-ended", { performed: false });
      await emit(page, app, "queue:notice", {
        finish_action: "sleep",
        message:
          "The queue is done, but the PC wasn't put to sleep — this system doesn't let QuillBarrow put it to sleep.",
      });
      const refused = page.getByRole("alertdialog", { name: "Can\u2019t go to sleep" });
      await expect.poll(() => refused.count()).toBe(1);
      await check("dialog-finish-refused");
      await refused.getByRole("button", { name: "Close" }).click();

      await page.getByRole("button", { name: "Settings" }).click();
      const settings = page.getByRole("dialog", { name: "Settings" });
      for (const tab of ["General", "Naming & Tracks", "Encode presets", "Logs"]) {
        await settings.getByRole("tab", { name: tab }).click();
        expect(await settings.getByRole("tab", { name: tab }).getAttribute("aria-selected")).toBe("true");
        await check(`settings-${tab.replace(/\W+/g, "-").toLowerCase()}`);
      }
      // The Naming & Tracks tab with its templates showing.
      await settings.getByRole("tab", { name: "Naming & Tracks" }).click();
      await settings.getByRole("radio", { name: "Custom" }).click();
      await settings.getByLabel("Movie filename template").fill("{titel} ({year})");
      await expect.poll(() => settings.getByRole("status").filter({ hasText: "is not a token" }).count()).toBe(1);
      await check("settings-naming-templates");
      await page.close();
      if (process.env.QB_A11Y_REPORT) writeFileSync(process.env.QB_A11Y_REPORT, JSON.stringify(findings, null, 1));
      expect(findings, report(findings)).toEqual([]);
    });
  }
});
