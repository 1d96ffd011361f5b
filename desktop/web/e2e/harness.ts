// Starts the real executable in --serve mode with a private data folder,
// and headless Debian Chromium (never a downloaded browser) with a fresh
// profile and no background traffic.

import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";

export interface ServedApp {
  url: string;
  origin: string;
  port: number;
  token: string;
  output: () => string;
  // How the process ended, or null while it runs.
  exit: () => { code: number | null; signal: string | null } | null;
  stop: () => Promise<void>;
}

const readyLine = /QuillBarrow is ready at (http:\/\/127\.0\.0\.1:(\d+)\/)#token=([0-9A-Za-z_-]+)/;

export function binaryPath(): string {
  return process.env.QB_BINARY ?? resolve(import.meta.dirname, "../../../build/desktop/native/quillbarrow");
}

// The browser tests' build of the program (an update address of its own),
// in the same build folder as the program.
export function e2eBinaryPath(): string {
  return process.env.QB_E2E_BINARY ?? resolve(dirname(binaryPath()), "../../tests/quillbarrow_e2e");
}

function waitForExit(child: ChildProcess, ms: number): Promise<void> {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      done();
    }, ms);
    child.once("exit", () => {
      clearTimeout(timer);
      done();
    });
  });
}

export async function serveApp(env: Record<string, string> = {}, binary = binaryPath()): Promise<ServedApp> {
  const home = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-"));
  const child = spawn(binary, ["--serve"], {
    env: { ...process.env, XDG_CONFIG_HOME: join(home, "config"), HOME: home, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let text = "";
  let ended: { code: number | null; signal: string | null } | null = null;
  child.once("exit", (code, signal) => (ended = { code, signal }));
  child.stdout!.on("data", (chunk: Buffer) => (text += chunk.toString()));
  child.stderr!.on("data", (chunk: Buffer) => (text += chunk.toString()));
  const stop = async () => {
    child.kill("SIGTERM");
    await waitForExit(child, 5000);
    rmSync(home, { recursive: true, force: true });
  };
  const match = await new Promise<RegExpMatchArray>((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`no ready line within 20 s:\n${text}`)), 20_000);
    const look = () => {
      const found = text.match(readyLine);
      if (found) {
        clearTimeout(timer);
        done(found);
      }
    };
    child.stdout!.on("data", look);
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`quillbarrow --serve ended with ${code}:\n${text}`));
    });
  }).catch(async (error: unknown) => {
    await stop();
    throw error;
  });
  const [line, address, port, token] = match;
  if (address === undefined || port === undefined || token === undefined) throw new Error(`unreadable ready line: ${line}`);
  const origin = address.replace(/\/$/, "");
  return { url: line.replace("QuillBarrow is ready at ", ""), origin, port: Number(port), token, output: () => text, exit: () => ended, stop };
}

export interface Browser {
  context: BrowserContext;
  close: () => Promise<void>;
}

export async function openBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "quillbarrow-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QB_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Calls a native command over a connection of the page's origin of its
// own, as another window of the app would; the answer frame comes back.
export function nativeCall(page: Page, token: string, cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return page.evaluate(
    async ([key, name, values]) => {
      const socket = new WebSocket(`ws://${location.host}/ipc?token=${key}`);
      await new Promise((done, fail) => {
        socket.onopen = done;
        socket.onerror = fail;
      });
      const answer = new Promise<unknown>((done) =>
        socket.addEventListener("message", (event) => {
          const frame = JSON.parse(event.data as string);
          if (frame.id === 1) done(frame);
        }),
      );
      socket.send(JSON.stringify({ id: 1, cmd: name, args: values }));
      const result = await answer;
      socket.close();
      return result;
    },
    [token, cmd, args] as const,
  );
}

// Where the browser tests save their screenshots: QB_SCREENSHOT_DIR, else
// e2e-screenshots in the build folder.
export function screenshotDir(): string {
  const folder = process.env.QB_SCREENSHOT_DIR ?? resolve(import.meta.dirname, "../../../build/e2e-screenshots");
  mkdirSync(folder, { recursive: true });
  return folder;
}
