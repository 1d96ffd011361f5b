import { createHash } from "node:crypto";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openBrowser, serveApp, type Browser, type ServedApp } from "./harness";

let app: ServedApp;
let browser: Browser;

beforeAll(async () => {
  app = await serveApp();
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

// Opens the page and records every policy violation and every request.
async function openPage(): Promise<{ page: Page; requests: string[]; console: string[] }> {
  const page = await browser.context.newPage();
  const requests: string[] = [];
  const console: string[] = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("console", (message) => console.push(message.text()));
  await page.addInitScript(() => {
    const seen: string[] = [];
    Object.defineProperty(window, "__violations", { value: seen });
    document.addEventListener("securitypolicyviolation", (event) =>
      seen.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  await page.goto(app.url);
  return { page, requests, console };
}

const violations = (page: Page) => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);

describe("the page under its policy", () => {
  it("boots with Object.prototype frozen, shows the core version and breaks no policy", async () => {
    const { page, console } = await openPage();
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    expect(await page.evaluate(() => Object.isFrozen(Object.prototype))).toBe(true);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    expect(await violations(page)).toEqual([]);
    expect(console.filter((line) => /Content Security Policy/i.test(line))).toEqual([]);
    await page.close();
  });

  it("sends the policy with the entry page only, naming the served bundle's SHA-256", async () => {
    const entry = await fetch(`${app.origin}/`);
    const policy = entry.headers.get("content-security-policy") ?? "";
    const html = await entry.text();
    const bundlePath = html.match(/<script type="module" crossorigin src="([^"]+)"/)?.[1];
    expect(bundlePath).toMatch(/^\/assets\/.+\.js$/);
    const bundle = await fetch(`${app.origin}${bundlePath}`);
    expect(bundle.headers.get("content-security-policy")).toBeNull();
    expect(bundle.headers.get("content-type")).toMatch(/^text\/javascript/);
    const digest = createHash("sha256")
      .update(Buffer.from(await bundle.arrayBuffer()))
      .digest("base64");
    expect(policy).toBe(
      `default-src 'self'; script-src 'self' 'sha256-${digest}'; style-src 'self' 'unsafe-inline'; font-src 'self'; ` +
        `img-src 'self' data: blob:; media-src 'self' data: blob:; connect-src 'self' ws://127.0.0.1:${app.port}; ` +
        `object-src 'none'; base-uri 'self'; frame-ancestors 'none'`,
    );
    for (const path of ["/index", "/missing.png", "/some/view/"]) {
      const other = await fetch(`${app.origin}${path}`);
      expect(await other.text(), path).toBe(html);
      expect(other.headers.get("content-security-policy"), path).toBe(policy);
    }
  });

  it("loads its fonts from /fonts on its own origin and nothing from elsewhere", async () => {
    const { page, requests } = await openPage();
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    await page.evaluate(() => document.fonts.ready);
    await expect
      .poll(() =>
        page.evaluate(() => document.fonts.check('16px "DM Sans"') && document.fonts.check('12px "JetBrains Mono"')),
      )
      .toBe(true);
    const loaded = await page.evaluate(() =>
      [...document.fonts]
        .filter((face) => face.status === "loaded")
        .map((face) => `${face.family.replace(/"/g, "")} ${face.weight}`),
    );
    expect(loaded).toContain("DM Sans 400");
    expect(loaded).toContain("JetBrains Mono 400");
    const fonts = requests.filter((url) => url.endsWith(".woff2"));
    expect(fonts).toContain(`${app.origin}/fonts/dm-sans-latin-400-normal.woff2`);
    expect(fonts).toContain(`${app.origin}/fonts/jetbrains-mono-latin-400-normal.woff2`);
    for (const url of requests)
      expect(url.startsWith(`${app.origin}/`) || url.startsWith(`ws://127.0.0.1:${app.port}/`), url).toBe(true);
    expect(await violations(page)).toEqual([]);
    await page.close();
  });

  it("does not run an inline script, and reports that to the page as a violation", async () => {
    const { page } = await openPage();
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "document.title = 'ran'";
      document.head.appendChild(script);
    });
    await expect.poll(() => violations(page)).toEqual(expect.arrayContaining([expect.stringMatching(/^script-src/)]));
    expect(await page.title()).toBe("QuillBarrow");
    await page.close();
  });

  it("refuses to show a picture from another address but shows data: pictures", async () => {
    const { page } = await openPage();
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    const outcome = await page.evaluate(async () => {
      const load = (src: string) =>
        new Promise<string>((done) => {
          const img = new Image();
          img.onload = () => done("shown");
          img.onerror = () => done("refused");
          img.src = src;
        });
      const pixel = "data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==";
      return [await load(pixel), await load("http://127.0.0.2:9/picture.png")];
    });
    expect(outcome).toEqual(["shown", "refused"]);
    expect(await violations(page)).toEqual(
      expect.arrayContaining([expect.stringMatching(/^img-src http:\/\/127\.0\.0\.2:9/)]),
    );
    await page.close();
  });
});

describe("the bridge", () => {
  it("carries a call and an event between the page and the native side", async () => {
    const { page } = await openPage();
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    const result = await page.evaluate(async (token) => {
      const socket = new WebSocket(`ws://${location.host}/ipc?token=${token}`);
      const frames: unknown[] = [];
      await new Promise((done, fail) => {
        socket.onopen = done;
        socket.onerror = fail;
      });
      const answer = (id: number) =>
        new Promise<unknown>((done) => {
          socket.addEventListener("message", (event) => {
            const frame = JSON.parse(event.data as string);
            frames.push(frame);
            if (frame.id === id) done(frame);
          });
        });
      const event = new Promise<unknown>((done) =>
        socket.addEventListener("message", (message) => {
          const frame = JSON.parse(message.data as string);
          if (frame.event === "e2e:ping") done(frame);
        }),
      );
      const version = answer(1);
      socket.send(JSON.stringify({ id: 1, cmd: "core_version", args: {} }));
      const emitted = answer(2);
      socket.send(JSON.stringify({ id: 2, cmd: "shell:event.emit", args: { event: "e2e:ping", payload: { n: 7 } } }));
      const refused = answer(3);
      socket.send(JSON.stringify({ id: 3, cmd: "shell:notification.notify", args: {} }));
      const result = { version: await version, emitted: await emitted, event: await event, refused: await refused };
      socket.close();
      return result;
    }, app.token);
    expect(result.version).toEqual({ id: 1, ok: "0.1.0" });
    expect(result.emitted).toEqual({ id: 2, ok: null });
    expect(result.event).toEqual({ event: "e2e:ping", payload: { n: 7 } });
    expect(result.refused).toEqual({ id: 3, err: "Command shell:notification.notify not allowed by ACL" });
    await page.close();
  });

  it("cannot be opened by a page from another origin, even with the right token", async () => {
    const foreign: Server = createServer((_request, response) => {
      response.setHeader("Content-Type", "text/html");
      response.end("<!doctype html><title>elsewhere</title>");
    });
    await new Promise<void>((done) => foreign.listen(0, "127.0.0.1", done));
    try {
      const page = await browser.context.newPage();
      await page.goto(`http://127.0.0.1:${(foreign.address() as AddressInfo).port}/`);
      const outcome = await page.evaluate(
        ([port, token]) =>
          new Promise<string>((done) => {
            const socket = new WebSocket(`ws://127.0.0.1:${port}/ipc?token=${token}`);
            socket.onopen = () => done("opened");
            socket.onerror = () => done("refused");
            setTimeout(() => done("timed out"), 20_000);
          }),
        [app.port, app.token] as const,
      );
      expect(outcome).toBe("refused");
      await page.close();
    } finally {
      foreign.closeAllConnections();
      await new Promise((done) => foreign.close(done));
    }
  });
});
