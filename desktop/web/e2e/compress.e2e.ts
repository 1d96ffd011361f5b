// The Compress stage against the real executable on clips made by ffmpeg:
// presets, batch and per-file settings followed by the summary, the command
// and the preview frame, a one-off audio override, a sample test with its
// comparison and a cancelled one, and every tab's look.

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  chooseTheme,
  openBrowser,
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
let first: string;
let second: string;
let long: string;

// A longer, larger clip, so that a sample test runs long enough to cancel.
function makeLongClip(folder: string, name: string): string {
  const path = join(folder, name);
  const made = spawnSync(
    "ffmpeg",
    [
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=640x360:rate=25:duration=70",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=330:sample_rate=48000:duration=70",
      "-c:v",
      "mpeg4",
      "-q:v",
      "5",
      "-c:a",
      "aac",
      "-shortest",
      path,
    ],
    { encoding: "utf8" },
  );
  if (made.status !== 0) throw new Error(`ffmpeg could not make ${name}: ${made.stderr}`);
  return path;
}

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-compress-"));
  first = makeClip(media, "First Clip.mkv", 2);
  second = makeClip(media, "Second Clip.mkv", 2);
  long = makeLongClip(media, "Long Clip.mkv");
  mkdirSync(shots, { recursive: true });
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  app = await serveApp({ ...dialogs.env });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

const shots = resolve(import.meta.dirname, "../test-results/compress");
const shot = (page: Page, name: string) => page.screenshot({ path: join(shots, `${name}.png`) });
const fileRows = (page: Page) => page.getByTestId("compress-file");
const row = (page: Page, name: string) => fileRows(page).filter({ hasText: name });
const command = (page: Page) => page.getByTestId("compress-command").textContent();
const previewSource = (page: Page) => page.getByAltText("Preview frame").getAttribute("src");
const summaryValue = (page: Page, label: string) =>
  page.locator(`xpath=//dt[normalize-space()="${label}"]/following-sibling::dd[1]`).textContent();
const tab = (page: Page, name: string) => page.getByRole("tab", { name, exact: true });

async function select(locator: Locator, label: string): Promise<void> {
  await locator.selectOption({ label });
}

async function openCompress(theme: "light" | "dark", width = 1280, height = 760, more: string[] = []): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  // The saved theme may land just after a first choice; choose again then.
  await chooseTheme(page, theme).catch(async () => {
    await page
      .getByRole("button", { name: "Close settings" })
      .click()
      .catch(() => undefined);
    await chooseTheme(page, theme);
  });
  dialogs.chooseNext(first, second, ...more);
  await page.getByRole("button", { name: "Add files" }).click();
  // A fresh batch opens on Compress by itself.
  const stages = page.getByRole("navigation", { name: "Stages" });
  await expect.poll(() => stages.count(), { timeout: 20_000 }).toBe(1);
  expect(await stages.getByRole("button", { name: /^Compress/ }).getAttribute("aria-current")).toBe("page");
  await expect.poll(() => fileRows(page).count(), { timeout: 20_000 }).toBe(2 + more.length);
  // The command and the preview wait for the files' measuring by the real
  // tools, which a machine loaded several times over stretches to a minute.
  await expect.poll(() => command(page), { timeout: 60_000 }).toContain("ffmpeg");
  await expect.poll(() => previewSource(page), { timeout: 60_000 }).toMatch(/^data:image\/jpeg;base64,/);
  return page;
}

async function clearSession(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Clear" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Clear" }).click();
  await expect.poll(() => page.getByText("Drop video files or a folder here").count()).toBe(1);
}

describe("the Compress stage against the real native side", () => {
  it("follows a preset, a batch change and a per-file change in the summary, the command and the preview", async () => {
    const page = await openCompress("light");
    expect(await row(page, "First Clip.mkv").getAttribute("aria-current")).toBe("true");
    expect(await page.getByText("2 of 2 files set to compress.").count()).toBe(1);
    expect(await summaryValue(page, "Source format")).toBe("MKV");
    const preset = page.getByRole("combobox", { name: "Encode preset" });

    // A preset: the command and the summary follow it.
    await select(preset, "Compatible (H.264)");
    await expect.poll(() => command(page), { timeout: 20_000 }).toContain("libx264");
    await expect.poll(() => summaryValue(page, "Preset")).toBe("Compatible (H.264)");
    expect(await page.getByText("Modified · revert").count()).toBe(0);

    // A batch change: greyscale reaches the command and the preview frame.
    const before = await previewSource(page);
    await tab(page, "Filters").click();
    await page.getByRole("checkbox", { name: "Greyscale" }).check();
    await expect.poll(() => page.getByText("Modified · revert").count()).toBe(1);
    await tab(page, "Summary").click();
    await expect.poll(() => command(page), { timeout: 20_000 }).toMatch(/format=gray|hue=s=0/);
    await expect.poll(() => previewSource(page), { timeout: 30_000 }).not.toBe(before);
    expect(await page.getByRole("button", { name: "Save new preset" }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Save changes" }).count()).toBe(0);

    // The encoder, in "This file" scope: only the selected file changes.
    await page.getByRole("radio", { name: "This file" }).click();
    await tab(page, "Video").click();
    const encoder = page.getByRole("combobox", { name: "Video encoder" });
    await expect.poll(() => encoder.count(), { timeout: 10_000 }).toBe(1);
    expect(await encoder.inputValue()).toBe("x264");
    await select(encoder, "H.265 (x265)");
    await expect.poll(() => row(page, "First Clip.mkv").getByText("Override").count(), { timeout: 10_000 }).toBe(1);
    expect(await encoder.inputValue()).toBe("x265");
    // Tune and profile went back to their neutral values with the encoder.
    expect(await page.getByRole("combobox", { name: "Tune" }).inputValue()).toBe("none");
    expect(await page.getByRole("combobox", { name: "Profile" }).inputValue()).toBe("auto");
    await tab(page, "Summary").click();
    await expect.poll(() => command(page), { timeout: 20_000 }).toContain("libx265");
    await expect.poll(() => summaryValue(page, "Video")).toMatch(/265|HEVC/i);

    await row(page, "Second Clip.mkv").getByText("Second Clip.mkv").click();
    await expect.poll(() => command(page), { timeout: 20_000 }).toContain("libx264");
    expect(await row(page, "Second Clip.mkv").getByText("Override").count()).toBe(0);
    expect(await page.getByText("Frame 2 / 10").count()).toBe(1);

    // Back to the batch settings for the first file.
    await row(page, "First Clip.mkv").getByText("First Clip.mkv").click();
    await page.getByRole("button", { name: "Reset this file to batch settings" }).click();
    await expect.poll(() => row(page, "First Clip.mkv").getByText("Override").count(), { timeout: 10_000 }).toBe(0);
    await expect.poll(() => command(page), { timeout: 20_000 }).toContain("libx264");

    // The preview walks its ten frames round.
    await page.getByRole("button", { name: "← Prev" }).click();
    await page.getByRole("button", { name: "← Prev" }).click();
    expect(await page.getByText("Frame 10 / 10").count()).toBe(1);

    // Revert brings the preset back.
    await page.getByRole("button", { name: "Modified · revert" }).click();
    await expect.poll(() => page.getByText("Modified · revert").count()).toBe(0);
    await expect.poll(() => command(page), { timeout: 20_000 }).not.toMatch(/format=gray|hue=s=0/);

    // The command dialog.
    await page.getByRole("button", { name: "ffmpeg command" }).click();
    const dialog = page.getByRole("dialog", { name: "ffmpeg command" });
    await expect.poll(async () => (await dialog.locator("pre").textContent()) ?? "").toContain("ffmpeg");
    await shot(page, "compress-command-dialog-light");
    await dialog.getByRole("button", { name: "Done" }).click();
    expect(await dialog.count()).toBe(0);
    await clearSession(page);
    await page.close();
  }, 180_000);

  it("overrides one audio track of one file and leaves the other file alone", async () => {
    const page = await openCompress("dark");
    await tab(page, "Audio").click();
    expect(await page.getByRole("radio", { name: "This file" }).isDisabled()).toBe(true);
    const tracks = page.getByRole("table", { name: "Audio tracks" });
    await expect.poll(() => tracks.getByText("Track 1", { exact: true }).count(), { timeout: 20_000 }).toBe(1);
    expect(await page.getByText("From your mono preference").count()).toBe(1);

    await tracks.getByRole("button", { name: "Override for this file" }).click();
    await expect.poll(() => tracks.getByText("One-off override · this file only").count(), { timeout: 10_000 }).toBe(1);
    await select(tracks.getByRole("combobox", { name: "Track 1: encode as" }), "Opus");
    await expect
      .poll(() => tracks.getByRole("combobox", { name: "Track 1: encode as" }).inputValue(), { timeout: 10_000 })
      .toBe("opus");
    expect(await tracks.getByRole("combobox", { name: "Track 1: bitrate" }).inputValue()).toBe("96");
    await expect.poll(() => row(page, "First Clip.mkv").getByText("Override").count(), { timeout: 10_000 }).toBe(1);
    await shot(page, "compress-audio-override-dark");

    await tab(page, "Summary").click();
    await expect.poll(() => command(page), { timeout: 20_000 }).toContain("libopus");
    await row(page, "Second Clip.mkv").getByText("Second Clip.mkv").click();
    await expect.poll(() => command(page), { timeout: 20_000 }).not.toContain("libopus");

    // Removing the override puts the first file back on its preference.
    await row(page, "First Clip.mkv").getByText("First Clip.mkv").click();
    await tab(page, "Audio").click();
    await tracks.getByRole("button", { name: "Remove override" }).click();
    await expect
      .poll(() => tracks.getByRole("button", { name: "Override for this file" }).count(), { timeout: 10_000 })
      .toBe(1);
    await expect.poll(() => row(page, "First Clip.mkv").getByText("Override").count(), { timeout: 10_000 }).toBe(0);
    await clearSession(page);
    await page.close();
  }, 180_000);

  it("tests a sample, opens the comparison, and cancels a test", async () => {
    const page = await openCompress("light", 1280, 760, [long]);
    // The whole of a short clip is encoded: its real figures, then the comparison.
    await page.getByRole("button", { name: "Test a sample" }).click();
    await expect.poll(() => page.getByText("Test encode", { exact: true }).count(), { timeout: 60_000 }).toBe(1);
    expect(await page.getByText(/^The file is a minute or shorter, so the whole of it was encoded/).count()).toBe(1);
    expect(await page.getByText(/^About /).count()).toBe(0);
    await page.getByTestId("sample-test").scrollIntoViewIfNeeded();
    await shot(page, "compress-sample-done-light");
    await page.getByRole("button", { name: "Compare before and after" }).click();
    const viewer = page.getByRole("dialog", { name: "Before and after" });
    await expect.poll(() => viewer.getByAltText("Encoded").count(), { timeout: 30_000 }).toBe(1);
    await expect
      .poll(() => viewer.getByAltText("Source").evaluate((img) => (img as HTMLImageElement).naturalWidth), {
        timeout: 10_000,
      })
      .toBeGreaterThan(0);
    await page.keyboard.press("ArrowRight");
    expect(await viewer.getByAltText("Encoded").evaluate((img) => (img as HTMLElement).style.clipPath)).toMatch(
      / 55%\)$/,
    );
    await shot(page, "compress-comparison-light");
    await viewer.getByRole("button", { name: "100%" }).click();
    await viewer.getByRole("button", { name: "Close comparison" }).click();
    expect(await viewer.count()).toBe(0);

    // A change marks the result stale.
    await tab(page, "Filters").click();
    await page.getByRole("checkbox", { name: "Greyscale" }).click();
    await tab(page, "Summary").click();
    await expect
      .poll(() => page.getByText("The settings have changed since. Test again to measure them.").count(), {
        timeout: 20_000,
      })
      .toBe(1);
    expect(await page.getByRole("button", { name: "Compare before and after" }).isDisabled()).toBe(true);
    await tab(page, "Filters").click();
    await page.getByRole("checkbox", { name: "Greyscale" }).click();

    // A long clip on a slow preset: cancelled, the box goes back to the offer.
    await row(page, "Long Clip.mkv").getByText("Long Clip.mkv").click();
    await page.getByRole("radio", { name: "This file" }).click();
    await tab(page, "Video").click();
    await page.getByRole("combobox", { name: /^Encoder preset/ }).selectOption("veryslow");
    await tab(page, "Summary").click();
    await expect.poll(() => command(page), { timeout: 20_000 }).toContain("veryslow");
    await page.getByRole("button", { name: "Test a sample" }).click();
    await expect.poll(() => page.getByText(/^Encoding a minute from the middle/).count(), { timeout: 10_000 }).toBe(1);
    await page.getByTestId("sample-test").scrollIntoViewIfNeeded();
    await shot(page, "compress-sample-running-light");
    await page.getByTestId("sample-test").getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Test a sample" }).count(), { timeout: 30_000 }).toBe(1);
    expect(await page.getByText(/^Couldn't test a sample/).count()).toBe(0);
    await page.getByRole("button", { name: "Reset this file to batch settings" }).click();
    await clearSession(page);
    await page.close();
  }, 240_000);

  it("shows every tab in both themes and at the smallest window", async () => {
    for (const [theme, width, height] of [
      ["light", 1280, 760],
      ["dark", 1280, 760],
      ["light", 960, 600],
    ] as const) {
      const page = await openCompress(theme, width, height);
      const size = width === 960 ? "-min" : "";
      for (const name of ["Summary", "Dimensions", "Filters", "Video", "Audio", "Subtitles", "Chapters"]) {
        await tab(page, name).click();
        if (name === "Audio")
          await expect.poll(() => page.getByText("Track 1", { exact: true }).count(), { timeout: 20_000 }).toBe(1);
        if (name === "Summary")
          await expect.poll(() => page.getByText("Loading preview…").count(), { timeout: 20_000 }).toBe(0);
        await shot(page, `compress-${name.toLowerCase()}-${theme}${size}`);
      }
      await clearSession(page);
      await page.close();
    }
  }, 240_000);
});
