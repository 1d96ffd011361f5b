// Rematch after a change of metadata provider, against the real executable:
// a film matched before any TMDB key existed gets its TMDB candidates as
// soon as the user saves a key, without being added again.

import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  chooseTheme,
  openBrowser,
  openStage,
  screenshotDir,
  serveApp,
  startSecretService,
  type Browser,
  type SecretService,
  type ServedApp,
  dialogAnswers,
  type DialogAnswers,
} from "./harness";
import { jsonReply, startHttpsStub, type HttpsStub, type StubRequest, type StubReply } from "./httpsStub";
import { makeClip } from "./media";

let secrets: SecretService;
let stub: HttpsStub;
let app: ServedApp;
let browser: Browser;
let media: string;
let dialogs: DialogAnswers;

// The title service as the stub plays it: two films for "harbour".
function lookup(request: StubRequest): StubReply {
  if (request.path === "/3/search/movie" && (request.query.get("query") ?? "").toLowerCase().includes("harbour")) {
    const results = [
      {
        id: 501,
        title: "The Quiet Harbour",
        release_date: "2004-05-01",
        overview: "A ferryman keeps a village together.",
        popularity: 9,
      },
      { id: 502, title: "Harbour", overview: "", popularity: 1 },
    ];
    return jsonReply({ page: 1, results, total_results: results.length });
  }
  if (request.path.startsWith("/3/search/")) return jsonReply({ page: 1, results: [], total_results: 0 });
  return jsonReply({ status_message: "The resource you requested could not be found." }, 404);
}

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-rematch-"));
  mkdirSync(join(media, "film"));
  makeClip(join(media, "film"), "the.quiet.harbour.2004.mkv");
  dialogs = dialogAnswers(join(media, "dialog-answers.txt"));
  secrets = await startSecretService();
  stub = await startHttpsStub(["api.themoviedb.org", "image.tmdb.org"], lookup);
  app = await serveApp({
    ...dialogs.env,
    DBUS_SESSION_BUS_ADDRESS: secrets.address,
    // No key from the environment: the user's own saved key is the one used.
    QUILLBARROW_TMDB_API_KEY: "",
    TMPDIR: media,
    ...stub.env(["api.themoviedb.org", "image.tmdb.org"]),
  });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await stub?.stop();
  await secrets?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

async function shot(page: Page, name: string): Promise<void> {
  await page.evaluate(() =>
    Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))),
  );
  await page.screenshot({ path: join(screenshotDir(), `${name}.png`) });
}

describe("rematch after a change of metadata provider", () => {
  it("gives a file matched without a TMDB key the TMDB candidates once a key is saved", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 760 });
    await page.goto(app.url);
    // On a busy machine the page can take a few seconds to load and ask.
    await expect.poll(() => page.getByTestId("core-version").textContent(), { timeout: 15_000 }).toBe("core 0.1.0");
    await chooseTheme(page, "light");

    const film = join(media, "film", "the.quiet.harbour.2004.mkv");
    dialogs.chooseNext(film);
    await page
      .getByRole("button", { name: /^Add files/ })
      .first()
      .click();
    await openStage(page, "Organise");
    const group = page.locator(`[data-testid="file-group"][data-path="${film}"]`);
    await expect.poll(() => group.getByTestId("proposed-name").count(), { timeout: 60_000 }).toBe(1);
    await expect.poll(() => page.getByText(/Scanning…/).count(), { timeout: 60_000 }).toBe(0);
    expect(stub.requests.filter((request) => request.path.startsWith("/3/"))).toHaveLength(0);

    // Matched by the title service, which had nothing for it.
    await group.getByText("Rename suggestion").click();
    const pane = page.getByTestId("rename-pane");
    const options = () => pane.getByRole("combobox").locator("option").allTextContents();
    await expect.poll(() => pane.getByText("OMDb match").count(), { timeout: 10_000 }).toBe(1);
    expect(await options()).not.toContain("The Quiet Harbour (2004)");

    // The user saves a key: TMDB becomes the provider in use, and the page
    // asks for the file to be matched again.
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("tab", { name: "General" }).click();
    const keyField = dialog.getByLabel("TMDB API key");
    await keyField.fill("e2e-rematch-key");
    await keyField.blur();
    // The save goes through the credential store and the settings file, and
    // the rematch then through the title service: on a busy machine each can
    // take a while.
    await expect.poll(() => dialog.getByText("A key is saved and in use.").count(), { timeout: 30_000 }).toBe(1);
    await dialog.getByRole("button", { name: "Close settings" }).click();
    await expect.poll(() => dialog.count(), { timeout: 10_000 }).toBe(0);

    await expect
      .poll(options, { timeout: 60_000 })
      .toEqual(["The Quiet Harbour (2004)", "Harbour", "— keep cleaned-up text, no year —", "Search TMDB again…"]);
    expect(await pane.getByText("TMDB match").count()).toBe(1);
    expect(await group.getByTestId("proposed-name").textContent()).toBe("The Quiet Harbour (2004).mkv");
    const searches = stub.requests.filter((request) => request.path === "/3/search/movie");
    expect(searches.length).toBeGreaterThan(0);
    expect(searches.every((request) => request.query.get("api_key") === "e2e-rematch-key")).toBe(true);
    await shot(page, "rematch-tmdb-candidates-light");
    await chooseTheme(page, "dark");
    await shot(page, "rematch-tmdb-candidates-dark");
    await page.close();
  }, 240_000);
});
