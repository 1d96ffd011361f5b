import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  chooseTheme,
  e2eBinaryPath,
  openBrowser,
  screenshotDir,
  serveApp,
  type Browser,
  type ServedApp,
} from "./harness";
import { startReleaseServer, updateHost, type ReleaseServer } from "./releaseServer";

// The browser tests' build of the program, run from a copy in a folder of
// the test's own: an install replaces that copy, never the build's file.
let folder: string;
let server: ReleaseServer;
let browser: Browser;
let original: Buffer;
// A small program for this machine, standing in for the new release.
const newRelease = readFileSync("/usr/bin/true");
const fileUrl = `https://${updateHost}/files/quillbarrow-1.0.2`;

beforeAll(async () => {
  if (!existsSync(e2eBinaryPath())) throw new Error(`the tests' build of the program is missing: ${e2eBinaryPath()}`);
  original = readFileSync(e2eBinaryPath());
  folder = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-update-"));
  server = await startReleaseServer(folder);
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

async function startCopy(name: string): Promise<{ app: ServedApp; program: string }> {
  const program = join(mkdtempSync(join(folder, `${name}-`)), "quillbarrow");
  copyFileSync(e2eBinaryPath(), program);
  chmodSync(program, 0o755);
  return { app: await serveApp(server.env(), { binary: program }), program };
}

function manifest(signature: string, size = newRelease.length): unknown {
  return {
    version: "1.0.2",
    notes: "Test release",
    pub_date: "2026-12-17T12:00:00Z",
    platforms: { "linux-x86_64": { url: fileUrl, signature, size } },
  };
}

// A page in the given theme with its socket frames recorded; the check at
// start finds whatever the server offers now.
async function openPage(app: ServedApp, theme: "light" | "dark"): Promise<{ page: Page; frames: string[] }> {
  const page = await browser.context.newPage();
  const frames: string[] = [];
  page.on("websocket", (socket) => {
    socket.on("framereceived", (frame) => typeof frame.payload === "string" && frames.push(frame.payload));
  });
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  await chooseTheme(page, theme);
  return { page, frames };
}

const card = (page: Page) => page.getByRole("status", { name: "Update available" });
const offered = "QuillBarrow 1.0.2 is available — you're on 1.0.1.";
const shot = (page: Page, name: string) => card(page).screenshot({ path: join(screenshotDir(), `${name}.png`) });

describe("the update prompt against the real program and a local release server", () => {
  let app: ServedApp;
  let program: string;

  beforeAll(async () => {
    ({ app, program } = await startCopy("refused"));
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("offers the release and shows each refused download's text, leaving the program as it was", async () => {
    const good = server.sign(newRelease);
    const altered = Buffer.from(newRelease);
    const middle = altered.length >> 1;
    altered.writeUInt8(altered.readUInt8(middle) ^ 0x20, middle);
    const cases = [
      // Held half way: the light screenshot of a download under way.
      {
        name: "bad signature",
        theme: "light",
        signature: good,
        file: { bytes: altered, held: altered.length >> 1 },
        text: "The signature verification failed",
      },
      {
        name: "truncated",
        theme: "dark",
        signature: good,
        file: { bytes: newRelease, cutAfter: newRelease.length >> 1 },
        text: "The download broke off before it was complete",
      },
      {
        name: "larger than stated",
        theme: "light",
        signature: good,
        file: { bytes: Buffer.concat([newRelease, Buffer.alloc(4096, 7)]) },
        text: `The download is larger than the ${newRelease.length} bytes the release states; it was refused`,
      },
      {
        name: "other key",
        theme: "dark",
        signature: server.sign(newRelease, "b"),
        file: { bytes: newRelease },
        text: "The signature was created with a different key than the one provided",
      },
    ] as const;
    for (const [index, c] of cases.entries()) {
      server.setManifest(manifest(c.signature));
      server.setFile(c.file);
      const { page } = await openPage(app, c.theme);
      await expect.poll(() => card(page).textContent(), { timeout: 10_000 }).toContain(offered);
      if (index < 2) await shot(page, `update-offered-${c.theme}`);
      if (index === 0) await page.screenshot({ path: join(screenshotDir(), "update-offered-window-light.png") });
      await card(page).getByRole("button", { name: "Update now" }).click();
      if ("held" in c.file) {
        await expect
          .poll(() => card(page).locator("p").textContent(), { timeout: 10_000 })
          .toBe("Downloading update — 50%");
        await shot(page, `update-downloading-${c.theme}`);
        server.release();
      }
      await expect.poll(() => card(page).locator("p").textContent(), { timeout: 10_000, message: c.name }).toBe(c.text);
      expect(await card(page).getByRole("button", { name: "Try again" }).count()).toBe(1);
      if (index < 2) await shot(page, `update-error-${c.theme}`);
      await page.close();
    }
    const downloads = server.requests().filter((line) => line === `GET ${updateHost} /files/quillbarrow-1.0.2`);
    expect(downloads).toHaveLength(cases.length);
    expect(app.exit()).toBeNull();
    expect(readFileSync(program).equals(original)).toBe(true);
  }, 90_000);

  it("shows no card for a manifest it can't use, and answers the check with the reason", async () => {
    const cases = [
      { manifest: '{"version": "1.0.2", "platforms": ', text: "The release manifest could not be read: " },
      {
        manifest: { version: "1.0.2", platforms: { "windows-x86_64": { url: fileUrl, signature: "c2ln" } } },
        text: "None of the fallback platforms `linux-x86_64` were found in the response `platforms` object",
      },
    ];
    for (const c of cases) {
      server.setManifest(c.manifest);
      const { page, frames } = await openPage(app, "light");
      await expect.poll(() => frames.some((frame) => frame.includes(c.text)), { timeout: 10_000 }).toBe(true);
      expect(await card(page).count()).toBe(0);
      await page.close();
    }
  }, 60_000);
});

describe("a release that verifies", () => {
  it("downloads with progress, replaces the program and starts the new one", async () => {
    const { app, program } = await startCopy("installed");
    try {
      server.setManifest(manifest(server.sign(newRelease)));
      server.setFile({ bytes: newRelease, held: newRelease.length >> 1 });
      const { page } = await openPage(app, "dark");
      await expect.poll(() => card(page).textContent(), { timeout: 10_000 }).toContain(offered);
      await card(page).getByRole("button", { name: "Update now" }).click();
      // Half the file is in; the rest waits for the server's release.
      await expect
        .poll(() => card(page).locator("p").textContent(), { timeout: 10_000 })
        .toBe("Downloading update — 50%");
      expect(await page.getByTestId("update-progress").evaluate((bar) => (bar as HTMLElement).style.width)).toBe("50%");
      await shot(page, "update-downloading-dark");
      expect(readFileSync(program).equals(original)).toBe(true);
      server.release();
      // The verified file replaced the copy, which ran again: the new
      // release is a program that ends at once with success.
      await expect.poll(() => app.exit(), { timeout: 15_000 }).toEqual({ code: 0, signal: null });
      expect(readFileSync(program).equals(newRelease)).toBe(true);
    } finally {
      await app.stop();
    }
  }, 60_000);
});
