// Starts the real executable in --serve mode with a private data folder,
// and headless Debian Chromium (never a downloaded browser) with a fresh
// profile and no background traffic.

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { expect } from "vitest";

export interface ServedApp {
  // The private home folder; XDG_CONFIG_HOME is its "config" folder.
  home: string;
  url: string;
  origin: string;
  port: number;
  token: string;
  output: () => string;
  // How the process ended, or null while it runs.
  exit: () => { code: number | null; signal: string | null } | null;
  stop: () => Promise<void>;
  // Kills it at once (SIGKILL), as a crash or a power cut ends it; the home
  // folder stays.
  kill: () => Promise<void>;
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

// Starts the executable (the given one, else the build's). Given a home
// folder, it runs on that folder and leaves it in place when stopped, so that
// a second start finds the data the first one wrote, as a restart of the
// application does.
export async function serveApp(
  env: Record<string, string> = {},
  options: { home?: string; binary?: string } = {},
): Promise<ServedApp> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), "quillbarrow-e2e-"));
  const child = spawn(options.binary ?? binaryPath(), ["--serve"], {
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
    if (!options.home) rmSync(home, { recursive: true, force: true });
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
  if (address === undefined || port === undefined || token === undefined)
    throw new Error(`unreadable ready line: ${line}`);
  const origin = address.replace(/\/$/, "");
  return {
    home,
    url: line.replace("QuillBarrow is ready at ", ""),
    origin,
    port: Number(port),
    token,
    output: () => text,
    exit: () => ended,
    stop,
    kill: async () => {
      child.kill("SIGKILL");
      await waitForExit(child, 5000);
    },
  };
}

// The answers the app's file dialogs give under test: the app reads the next
// line at each dialog it opens, the chosen paths split by tabs. A fresh file
// of the test's own, the setting that points the app at it, and the call that
// queues the next answer.
export interface DialogAnswers {
  env: { QUILLBARROW_TEST_DIALOG_ANSWERS: string };
  chooseNext: (...paths: string[]) => void;
}

export function dialogAnswers(file: string): DialogAnswers {
  writeFileSync(file, "");
  return {
    env: { QUILLBARROW_TEST_DIALOG_ANSWERS: file },
    chooseNext: (...paths) => appendFileSync(file, `${paths.join("\t")}\n`),
  };
}

export interface Browser {
  context: BrowserContext;
  close: () => Promise<void>;
}

// With bypassCSP the test's own scripts may be added to the page (an audit
// library, say); the page's policy itself stays as the app serves it.
export async function openBrowser(options: { bypassCSP?: boolean } = {}): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "quillbarrow-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    bypassCSP: options.bypassCSP ?? false,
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

// Chooses the colour theme in the Settings dialog and closes it again.
export async function chooseTheme(page: Page, theme: "light" | "dark" | "system"): Promise<void> {
  await page.getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.getByRole("tab", { name: "General" }).click();
  await dialog.getByRole("radio", { name: theme === "dark" ? "Dark" : theme === "light" ? "Light" : "System" }).click();
  const wanted = theme === "system" ? null : theme;
  // The page takes the theme once the setting is saved; on a busy machine
  // the save's flush to disk can take a while.
  await expect
    .poll(() => page.evaluate(() => document.documentElement.getAttribute("data-theme")), { timeout: 10_000 })
    .toBe(wanted);
  await dialog.getByRole("button", { name: "Close settings" }).click();
}

// Opens a stage by its tab once files are in the session (the tabs show only
// then) and waits until the tab is the active one.
export async function openStage(page: Page, stage: "Compress" | "Organise" | "Queue"): Promise<void> {
  const stages = page.getByRole("navigation", { name: "Stages" });
  await expect.poll(() => stages.count(), { timeout: 20_000 }).toBe(1);
  const tab = stages.getByRole("button", { name: new RegExp(`^${stage}`) });
  await tab.click();
  await expect.poll(() => tab.getAttribute("aria-current")).toBe("page");
}

// Records every event the native side sends, over a connection of the
// page's origin of its own; recordedEvents reads them back.
export async function recordEvents(page: Page, token: string): Promise<void> {
  await page.evaluate(async (key) => {
    const seen: { event: string; payload: unknown }[] = [];
    Object.defineProperty(window, "__qbEvents", { value: seen, configurable: true });
    const socket = new WebSocket(`ws://${location.host}/ipc?token=${key}`);
    socket.addEventListener("message", (event) => {
      const frame = JSON.parse(event.data as string);
      if (typeof frame.event === "string") seen.push({ event: frame.event, payload: frame.payload });
    });
    await new Promise((done, fail) => {
      socket.onopen = done;
      socket.onerror = fail;
    });
  }, token);
}

export function recordedEvents(page: Page, name: string): Promise<unknown[]> {
  return page.evaluate(
    (wanted) =>
      ((window as unknown as { __qbEvents?: { event: string; payload: unknown }[] }).__qbEvents ?? [])
        .filter((entry) => entry.event === wanted)
        .map((entry) => entry.payload),
    name,
  );
}

// A Secret Service of the test's own: a private session bus without service
// activation and an unlocked GNOME Keyring whose files live in a temporary
// folder, so that API keys never reach the user's real keyring.
export interface SecretService {
  address: string;
  stop: () => Promise<void>;
}

const busConfig = (folder: string) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${folder}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

export async function startSecretService(): Promise<SecretService> {
  const folder = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-secrets-"));
  mkdirSync(join(folder, "run"), { mode: 0o700 });
  writeFileSync(join(folder, "bus.conf"), busConfig(folder));
  const bus = spawn(
    "/usr/bin/dbus-daemon",
    [`--config-file=${join(folder, "bus.conf")}`, "--nofork", "--nopidfile", "--print-address=1"],
    {
      stdio: ["ignore", "pipe", "ignore"],
    },
  );
  const address = await new Promise<string>((done, fail) => {
    let text = "";
    bus.stdout!.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      const line = text.indexOf("\n");
      if (line >= 0) done(text.slice(0, line).trim());
    });
    bus.once("exit", (code) => fail(new Error(`dbus-daemon ended with ${code}`)));
  });
  const keyring = spawn("/usr/bin/gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: folder,
      XDG_DATA_HOME: join(folder, "data"),
      XDG_RUNTIME_DIR: join(folder, "run"),
    },
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin!.end("test-password");
  const stop = async () => {
    keyring.kill("SIGTERM");
    bus.kill("SIGTERM");
    await Promise.all([waitForExit(keyring, 5000), waitForExit(bus, 5000)]);
    rmSync(folder, { recursive: true, force: true });
  };
  const owned = () =>
    spawnSync(
      "/usr/bin/dbus-send",
      [
        `--bus=${address}`,
        "--dest=org.freedesktop.DBus",
        "--print-reply",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        "string:org.freedesktop.secrets",
      ],
      {
        encoding: "utf8",
      },
    ).stdout.includes("boolean true");
  const deadline = Date.now() + 20_000;
  while (!owned()) {
    if (Date.now() > deadline) {
      await stop();
      throw new Error("the keyring never joined the private bus");
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  return { address, stop };
}
