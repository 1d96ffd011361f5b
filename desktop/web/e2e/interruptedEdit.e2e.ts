import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chooseTheme, nativeCall, openBrowser, screenshotDir, serveApp, type Browser } from "./harness";
import { makeClip } from "./media";

// An edit of a film's headers made on the file itself, the application
// killed once mkvpropedit has written it, then the film changed by another
// program: the next start leaves it as it is and says so on the page.

let browser: Browser;
let folder: string;
const patience = { timeout: 30_000 };

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-interrupted-"));
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const mkvpropedit = spawnSync("sh", ["-c", "command -v mkvpropedit"], { encoding: "utf8" }).stdout.trim();

// A folder to put first on PATH whose mkvpropedit writes the edit and then
// notes it and waits, so that the application can be killed before it has
// called the edit done.
function editThenWait(tools: string, written: string): string {
  mkdirSync(tools, { recursive: true });
  writeFileSync(
    join(tools, "mkvpropedit"),
    `#!/bin/sh\n"${mkvpropedit}" "$@" || exit $?\ntouch "${written}"\nexec sleep 600\n`,
    { mode: 0o755 },
  );
  return tools;
}

async function shot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
  await page.screenshot({ path: join(screenshotDir(), `${name}.png`) });
}

describe("an interrupted edit", () => {
  it("of a film another program changed since is left as it is, and the page says which and why", async () => {
    const films = join(folder, "films");
    mkdirSync(films, { recursive: true });
    const film = makeClip(films, "Movie.2001.mkv", 2);
    const written = join(folder, "written");
    const home = join(folder, "home");
    const tools = editThenWait(join(folder, "tools"), written);
    const path = `${tools}:${process.env.PATH ?? "/usr/bin:/bin"}`;

    // The edit, killed once the tool wrote it.
    const first = await serveApp({ PATH: path, TMPDIR: folder }, { home });
    const page = await browser.context.newPage();
    try {
      await page.goto(first.url);
      const scanned = await nativeCall(page, first.token, "scan_files", { paths: [film] });
      expect(scanned).toMatchObject({ id: 1 });
      await expect
        .poll(async () => {
          const answer = (await nativeCall(page, first.token, "update_track_field", {
            path: film,
            trackIndex: 1,
            field: "name",
            value: "Director's commentary",
          })) as { ok?: unknown; err?: string };
          return answer.err ?? "ok";
        }, patience)
        .toBe("ok");
      void nativeCall(page, first.token, "apply_files", { paths: [film], keepOriginal: false }).catch(() => undefined);
      await expect.poll(() => existsSync(written), patience).toBe(true);
      await first.kill();
    } finally {
      await page.close();
    }
    const records = join(home, "config", "QuillBarrow", "header_edits");

    // Another program gives it a title of its own.
    const titled = spawnSync(mkvpropedit, [film, "--edit", "info", "--set", "title=A title of my own"], {
      encoding: "utf8",
    });
    expect(titled.status).toBe(0);
    const changed = readFileSync(film);

    // The next start.
    const second = await serveApp({ TMPDIR: folder }, { home });
    const next = await browser.context.newPage();
    try {
      for (const [theme, width, height] of [
        ["light", 1280, 760],
        ["dark", 1280, 760],
        ["dark", 960, 600],
      ] as const) {
        await next.setViewportSize({ width, height });
        await next.goto(second.url);
        await expect.poll(() => next.getByTestId("core-version").textContent(), patience).toBe("core 0.1.0");
        await chooseTheme(next, theme);
        const card = next.getByRole("status", { name: "Interrupted edits" });
        await expect.poll(() => card.count(), patience).toBe(1);
        const text = (await card.textContent()) ?? "";
        expect(text).toContain(
          "…/Movie.2001.mkv was changed by another program after QuillBarrow's edit was interrupted, so it was left as it is (its title is not one the edit was to write).",
        );
        await shot(next, `interrupted-edit-${theme}-${width}x${height}`);
      }
      await next.getByRole("button", { name: "Dismiss" }).click();
      await expect.poll(() => next.getByRole("status", { name: "Interrupted edits" }).count()).toBe(0);
      // The later change is still there, and the record is kept aside.
      expect(readFileSync(film).equals(changed)).toBe(true);
      const kept = spawnSync("ls", [records], { encoding: "utf8" }).stdout.trim().split("\n");
      expect(kept).toHaveLength(1);
      expect(kept[0]).toMatch(/\.undo\.kept$/);
    } finally {
      await next.close();
      await second.stop();
    }
  }, 180_000);
});
