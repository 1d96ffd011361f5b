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

describe("the update prompt in a build without an update endpoint", () => {
  it("shows no card once the check at start has run", async () => {
    const page = await browser.context.newPage();
    const frames: string[] = [];
    page.on("websocket", (socket) => {
      socket.on("framesent", (frame) => typeof frame.payload === "string" && frames.push(frame.payload));
      socket.on("framereceived", (frame) => typeof frame.payload === "string" && frames.push(frame.payload));
    });
    await page.goto(app.url);
    await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
    await expect
      .poll(() => frames.some((frame) => frame.includes("Updater does not have any endpoints set.")), {
        timeout: 10_000,
      })
      .toBe(true);
    expect(frames.some((frame) => frame.includes('"cmd":"shell:updater.check"'))).toBe(true);
    expect(await page.getByText("Update available").count()).toBe(0);
    await page.close();
  });
});
