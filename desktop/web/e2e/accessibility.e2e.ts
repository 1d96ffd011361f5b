// Every stage of the page audited with axe-core's WCAG 2 A and AA rules, in
// the light and the dark theme, with real files so that each stage shows its
// content: the first screen, the health check's findings, Compress, Organise
// with unfolded file rows, the Queue holding files and each Settings tab.
// Any critical or serious violation fails, and each is printed with its
// rule, the element it was found on and axe's summary.

import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { chooseTheme, openBrowser, openStage, screenshotDir, serveApp, type Browser, type ServedApp } from "./harness";
import { makeClip } from "./media";

let browser: Browser;
let media: string;
let clips: string[];
const started: ServedApp[] = [];
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-a11y-"));
  const films = join(media, "Films");
  mkdirSync(join(films, "Heat (1995)"), { recursive: true });
  mkdirSync(join(films, "Unsorted"), { recursive: true });
  clips = [makeClip(join(films, "Heat (1995)"), "Heat (1995).mkv"), makeClip(join(films, "Unsorted"), "Holiday.mkv")];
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
  const answers = join(media, `dialog-answers-${theme}.txt`);
  writeFileSync(answers, "");
  const app = await serveApp({ QUILLBARROW_TEST_DIALOG_ANSWERS: answers });
  started.push(app);
  return { app, chooseNext: (...paths) => appendFileSync(answers, `${paths.join("\t")}\n`) };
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

describe("the page under axe-core's WCAG 2 A and AA rules", () => {
  for (const theme of ["light", "dark"] as const) {
    it(`has no critical or serious violation on any stage (${theme})`, { timeout: 240_000 }, async () => {
      const { app, chooseNext } = await start(theme);
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1280, height: 760 });
      await page.goto(app.url);
      await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
      await chooseTheme(page, theme);
      const findings: Finding[] = [];
      findings.push(...(await audit(page, `start-${theme}`)));

      // The health check with its findings, sure and unsure alike.
      await page.getByRole("button", { name: "Tools" }).click();
      chooseNext(join(media, "Films"));
      await page.getByRole("button", { name: "Choose a folder…" }).click();
      await expect.poll(() => page.getByRole("status").textContent(), { timeout: 60_000 }).toBe("Checked 3 files.");
      await page.getByRole("checkbox", { name: /Also show things worth a look/ }).check();
      findings.push(...(await audit(page, `health-${theme}`)));
      await page.getByRole("button", { name: "Back" }).click();

      // The same files in the session: two clips and one unreadable file.
      chooseNext(...clips, join(media, "Films", "Unsorted", "Broken.mkv"));
      await page.getByRole("button", { name: "Add files" }).click();
      await openStage(page, "Organise");
      await expect.poll(() => page.getByText(/^\d+ keep · \d+ remove/).count(), { timeout: 30_000 }).toBe(2);
      await expect.poll(() => page.getByTestId("proposed-name").count(), { timeout: 30_000 }).toBe(2);
      findings.push(...(await audit(page, `organise-${theme}`)));

      // Compress once its preview frame and its summary have come in.
      await openStage(page, "Compress");
      await expect
        .poll(() => page.getByAltText("Preview frame").getAttribute("src"), { timeout: 30_000 })
        .toMatch(/^data:image\/jpeg;base64,/);
      await expect.poll(() => page.locator("dl dt").count(), { timeout: 30_000 }).toBeGreaterThan(0);
      findings.push(...(await audit(page, `compress-${theme}`)));

      // Two files are queued without starting, so the queue shows its rows.
      await openStage(page, "Organise");
      await page.getByRole("button", { name: /^Add 2 to queue/ }).click();
      await expect.poll(() => page.getByTestId("queue-row").count(), { timeout: 15_000 }).toBe(2);
      findings.push(...(await audit(page, `queue-${theme}`)));

      await page.getByRole("button", { name: "Settings" }).click();
      const dialog = page.getByRole("dialog", { name: "Settings" });
      for (const tab of ["General", "Naming & Tracks", "Encode presets", "Logs"]) {
        await dialog.getByRole("tab", { name: tab }).click();
        expect(await dialog.getByRole("tab", { name: tab }).getAttribute("aria-selected")).toBe("true");
        findings.push(...(await audit(page, `settings-${tab.replace(/\W+/g, "-").toLowerCase()}-${theme}`)));
      }
      await page.close();
      expect(findings, report(findings)).toEqual([]);
    });
  }
});
