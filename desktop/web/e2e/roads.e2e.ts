// The main roads as a user takes them, on a generated library, against the
// real executable: the settings first (kept over a restart), then Organise
// from a dropped folder to files written into the library, then the health
// check on what was written and on a folder of known problems. Every road
// ends with screenshots in both themes and at the window's smallest size.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, relative } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  nativeCall,
  openBrowser,
  openStage,
  serveApp,
  type Browser,
  type ServedApp,
  dialogAnswers,
  type DialogAnswers,
} from "./harness";
import { jsonReply, startHttpsStub, type HttpsStub, type StubReply, type StubRequest } from "./httpsStub";
import { generateLibrary, knownProblems, probeVideo, readFacts, type GeneratedLibrary } from "./library";
import { openSettings, shootStage, switchTheme, theme } from "./roadShots";

let root: string;
let home: string;
let library: GeneratedLibrary;
let problems: string;
let stub: HttpsStub;
let app: ServedApp;
let browser: Browser;
let dialogs: DialogAnswers;
let starts = 0;
let poster: Buffer;

const moviesFolder = () => join(root, "Library", "Movies");
const tvFolder = () => join(root, "Library", "TV");

// The title service as the stub plays it. "Wide Open Plains" has a remake
// the service ranks first; "Harbour Lights" is two shows of one name.
const films: Record<string, unknown[]> = {
  "quiet harbour": [
    {
      id: 501,
      title: "The Quiet Harbour",
      release_date: "2004-05-01",
      overview: "A ferryman keeps a village together.",
      poster_path: "/harbour.png",
      popularity: 9,
    },
  ],
  "wide open plains": [
    {
      id: 611,
      title: "Wide Open Plains",
      release_date: "2012-03-09",
      overview: "The remake.",
      poster_path: "/remake.png",
      popularity: 40,
    },
    {
      id: 610,
      title: "Wide Open Plains",
      release_date: "1999-07-02",
      overview: "Cattle, dust and one long summer.",
      poster_path: "/plains.png",
      popularity: 3,
    },
  ],
};
const shows = [
  {
    id: 700,
    name: "Harbour Lights",
    first_air_date: "1987-09-01",
    overview: "A lighthouse keeper's family.",
    poster_path: "/old.png",
    popularity: 9,
  },
  {
    id: 900,
    name: "Harbour Lights",
    first_air_date: "2019-01-10",
    overview: "A coastguard station in winter.",
    poster_path: "/new.png",
    popularity: 2,
  },
];
const episodeTitles = ["The Ferry", "Low Tide", "The Lamp"];

function lookup(request: StubRequest): StubReply {
  if (request.host.startsWith("image.tmdb.org")) return { status: 200, body: poster, type: "image/png" };
  const query = (request.query.get("query") ?? "").toLowerCase();
  if (request.path === "/3/search/movie") {
    const found = Object.entries(films).find(([words]) => query.includes(words));
    return jsonReply({ page: 1, results: found?.[1] ?? [], total_results: found?.[1].length ?? 0 });
  }
  if (request.path === "/3/search/tv") {
    const found = query.includes("harbour lights") ? shows : [];
    return jsonReply({ page: 1, results: found, total_results: found.length });
  }
  const episode = request.path.match(/^\/3\/tv\/(\d+)\/season\/1\/episode\/(\d+)$/);
  if (episode) {
    const number = Number(episode[2]);
    return jsonReply({
      name: episode[1] === "900" ? episodeTitles[number - 1] : `Episode ${number}`,
      episode_number: number,
      season_number: 1,
    });
  }
  return jsonReply({ status_message: "The resource you requested could not be found." }, 404);
}

async function start(): Promise<ServedApp> {
  starts += 1;
  dialogs = dialogAnswers(join(root, `dialog-answers-${starts}.txt`));
  return serveApp(
    {
      ...dialogs.env,
      QUILLBARROW_TMDB_API_KEY: "stub-key",
      TMPDIR: join(root, "tmp"),
      ...stub.env(["api.themoviedb.org", "image.tmdb.org"]),
    },
    { home },
  );
}

// A digest of every file under a folder: its size and its bytes' hash.
function snapshot(folder: string): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (at: string) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const path = join(at, entry.name);
      if (entry.isDirectory()) walk(path);
      else
        out.set(
          relative(folder, path),
          `${statSync(path).size}:${spawnSync("sha1sum", [path], { encoding: "utf8" }).stdout.split(" ")[0]}`,
        );
    }
  };
  walk(folder);
  return out;
}

function listFiles(folder: string): string[] {
  if (!existsSync(folder)) return [];
  return [...snapshot(folder).keys()].sort();
}

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-roads-"));
  home = join(root, "home");
  for (const folder of [home, join(root, "tmp"), moviesFolder(), tvFolder()]) mkdirSync(folder, { recursive: true });
  library = generateLibrary(root);
  problems = knownProblems(root, library);
  const posterFile = join(root, "poster.png");
  const made = spawnSync("ffmpeg", [
    "-nostdin",
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "color=c=0x7c5d2f:s=80x120",
    "-frames:v",
    "1",
    posterFile,
  ]);
  if (made.status !== 0) throw new Error("ffmpeg could not make the poster");
  poster = readFileSync(posterFile);
  stub = await startHttpsStub(["api.themoviedb.org", "image.tmdb.org"], lookup);
  app = await start();
  browser = await openBrowser();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await stub?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function openPage(width = 1280, height = 760): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.goto(app.url);
  await expect.poll(() => page.getByTestId("core-version").textContent()).toBe("core 0.1.0");
  return page;
}

async function setChecked(dialog: Locator, label: string, on: boolean): Promise<void> {
  const box = dialog.getByLabel(label, { exact: true });
  if ((await box.isChecked()) === on) return;
  await box.click();
  await expect.poll(() => box.isChecked()).toBe(on);
}

async function leaveWith(field: Locator, text: string): Promise<void> {
  await field.fill(text);
  await field.blur();
}

describe.sequential("the main roads on a generated library", () => {
  it("road 5, Settings: the theme, the library folders and the Naming & Tracks preset are kept over a restart", async () => {
    let page = await openPage();
    let dialog = await openSettings(page, "General");
    await dialog.getByRole("radio", { name: "Dark" }).click();
    await expect.poll(() => theme(page), { timeout: 10_000 }).toBe("dark");
    await dialog.getByLabel("Metadata source").selectOption("tmdb");
    await expect.poll(() => dialog.getByLabel("Metadata source").inputValue()).toBe("tmdb");

    await dialog.getByRole("tab", { name: "Naming & Tracks" }).click();
    await dialog.getByRole("radio", { name: "Jellyfin" }).click();
    await expect
      .poll(() => dialog.getByRole("radio", { name: "Jellyfin" }).getAttribute("aria-checked"), { timeout: 10_000 })
      .toBe("true");
    await setChecked(dialog, "Always set the file's container title to the recommended name", true);
    await setChecked(dialog, "Organise into library folders", true);
    await leaveWith(dialog.getByLabel("Movies folder"), moviesFolder());
    await leaveWith(dialog.getByLabel("TV shows folder"), tvFolder());
    // Every verdict below the highest level waits for the user.
    await dialog.getByRole("radio", { name: "High" }).click();
    await expect
      .poll(() => dialog.getByRole("radio", { name: "High" }).getAttribute("aria-checked"), { timeout: 10_000 })
      .toBe("true");
    // Every change is saved before the application stops.
    await expect
      .poll(() => nativeCall(page, app.token, "get_settings", {}), { timeout: 10_000 })
      .toMatchObject({
        ok: {
          theme: "dark",
          organise_into_library: true,
          movies_library_folder: moviesFolder(),
          tv_library_folder: tvFolder(),
        },
      });
    await page.close();

    await app.stop();
    app = await start();
    page = await openPage();
    await expect.poll(() => theme(page)).toBe("dark");
    dialog = await openSettings(page, "General");
    expect(await dialog.getByRole("radio", { name: "Dark" }).getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => dialog.getByLabel("Metadata source").inputValue()).toBe("tmdb");
    await dialog.getByRole("tab", { name: "Naming & Tracks" }).click();
    expect(await dialog.getByRole("radio", { name: "Jellyfin" }).getAttribute("aria-checked")).toBe("true");
    expect(await dialog.getByRole("radio", { name: "High" }).getAttribute("aria-checked")).toBe("true");
    expect(
      await dialog
        .getByLabel("Always set the file's container title to the recommended name", { exact: true })
        .isChecked(),
    ).toBe(true);
    expect(await dialog.getByLabel("Organise into library folders", { exact: true }).isChecked()).toBe(true);
    expect(await dialog.getByLabel("Movies folder").inputValue()).toBe(moviesFolder());
    expect(await dialog.getByLabel("TV shows folder").inputValue()).toBe(tvFolder());
    expect(await nativeCall(page, app.token, "get_active_preset", {})).toMatchObject({
      ok: { naming_preset: "jellyfin", auto_container_title: true, confidence_threshold: 0.8 },
    });

    await shootStage(page, "settings-naming", async () => {
      await openSettings(page, "Naming & Tracks");
    });
    await shootStage(page, "settings-general", async () => {
      await openSettings(page, "General");
    });
    await page.close();
  }, 120_000);

  it("road 1, Organise: a dropped folder is scanned, decided from the keyboard, matched, copied across episodes and written into the library", async () => {
    const page = await openPage();
    await switchTheme(page, "light");
    const untouched = snapshot(library.folder);
    const [first, second, third] = library.episodes;

    // The folder comes in through the folder dialog, as a drop does.
    dialogs.chooseNext(library.folder);
    await page.getByRole("button", { name: "Add folder" }).first().click();
    await openStage(page, "Organise");
    await expect.poll(() => page.getByTestId("file-group").count(), { timeout: 30_000 }).toBe(7);
    await expect.poll(() => page.getByText(/Scanning…/).count(), { timeout: 60_000 }).toBe(0);
    await expect.poll(() => page.getByTestId("proposed-name").count(), { timeout: 60_000 }).toBe(6);
    expect(
      await group(page, library.damaged)
        .getByText(/^Error: /)
        .textContent(),
    ).toContain("could be read from");
    expect(await group(page, library.damaged).getByTestId("track-row").count()).toBe(0);
    await shootStage(page, "organise-scanned");
    // Its long error wraps beside its name; the name keeps one line.
    for (const width of [1280, 960]) {
      await page.setViewportSize({ width, height: width === 960 ? 600 : 760 });
      const name = (await group(page, library.damaged)
        .getByText("Broken.Reel.2010.mkv", { exact: true })
        .boundingBox())!;
      const error = (await group(page, library.damaged)
        .getByText(/^Error: /)
        .boundingBox())!;
      const list = (await page.getByRole("region", { name: "Files" }).boundingBox())!;
      expect(name.height, `the name at ${width}`).toBeLessThan(30);
      expect(name.x + name.width, `the name at ${width}`).toBeLessThanOrEqual(error.x);
      expect(error.x + error.width, `the error at ${width}`).toBeLessThanOrEqual(list.x + list.width);
    }
    await page.setViewportSize({ width: 1280, height: 760 });

    // The subtitle file beside the first episode joins it as a track.
    await group(page, first).getByRole("button", { name: "+ Add subtitle" }).click();
    dialogs.chooseNext(library.sidecar);
    await group(page, first).getByRole("button", { name: "Upload file…" }).click();
    await expect.poll(() => rows(page, first).count()).toBe(5);
    expect(await cells(rows(page, first).last())).toMatchObject({ type: "Subtitle", lang: "ger" });

    // Every suggested track, settled from the keyboard: the picture track of
    // signs goes, the film's German dub stays against the suggestion, every
    // other suggestion is taken as it is.
    const waitingBefore = await waiting(page);
    expect(waitingBefore).toBeGreaterThanOrEqual(8);
    await page.keyboard.press("n");
    for (let left = waitingBefore; left > 0; --left) {
      const selected = page.locator('[data-track-selected="true"]');
      const at = await selected.evaluate((row) => ({
        path: row.closest("[data-testid=file-group]")?.getAttribute("data-path") ?? "",
        index: [
          ...(row.closest("[data-testid=file-group]")?.querySelectorAll("[data-testid=track-row]") ?? []),
        ].indexOf(row),
      }));
      const shown = await cells(selected);
      expect(shown.verdict, `${at.path} #${at.index}`).toBe("Suggested");
      let key = shown.action === "Remove" ? "r" : "k";
      if (at.path === library.film && shown.type === "Subtitle" && at.index === 4) key = "r";
      if (at.path === library.film && shown.type === "Audio" && shown.lang === "ger") key = "k";
      await page.keyboard.press(key);
      await expect.poll(() => waiting(page), { timeout: 10_000 }).toBe(left - 1);
      expect((await cells(rows(page, at.path).nth(at.index))).action).toBe(key === "r" ? "Remove" : "Keep");
    }
    expect(await page.getByText(/waiting on a decision/).count()).toBe(0);
    // The attached German subtitles are kept too: a click and K.
    await rows(page, first).nth(4).click();
    await page.keyboard.press("k");
    await expect.poll(async () => (await cells(rows(page, first).nth(4))).action).toBe("Keep");
    expect((await cells(rows(page, library.film).nth(1))).action).toBe("Keep");
    expect((await cells(rows(page, library.film).nth(4))).action).toBe("Remove");

    // The first episode: its French subtitles stay after all, under a name;
    // the change goes to the other two episodes.
    await rows(page, first).nth(3).click();
    await detail(page).getByRole("button", { name: "Keep", exact: true }).click();
    await expect.poll(async () => (await cells(rows(page, first).nth(3))).action).toBe("Keep");
    await detail(page).getByLabel("Name").fill("Français");
    await detail(page).getByLabel("Name").press("Tab");
    await expect.poll(() => rows(page, first).nth(3).textContent()).toMatch(/^FrançaisSubtitle/);
    const banner = page.getByTestId("copy-banner");
    await expect.poll(() => banner.textContent(), { timeout: 10_000 }).toContain("2 other episodes");
    await banner.getByRole("button", { name: /^Copy your changes/ }).click();
    await expect.poll(() => banner.textContent()).toContain("Copied to 2 episodes.");
    for (const sibling of [second, third]) {
      await expect.poll(async () => (await cells(rows(page, sibling).nth(3))).action).toBe("Keep");
      expect(await rows(page, sibling).nth(3).textContent()).toMatch(/^FrançaisSubtitle/);
    }

    // A match for the film: the service ranks the remake first.
    expect(await group(page, library.letterboxed).getByTestId("proposed-name").textContent()).toBe(
      "Wide Open Plains (2012).mkv",
    );
    await pickMatch(page, library.letterboxed, "Wide Open Plains (1999)", "Wide Open Plains (1999).mkv");
    // And for the episodes: the show of 2019, not its namesake of 1987.
    await pickMatch(page, first, "Harbour Lights (2019)", "Harbour Lights S01E01 The Ferry.mkv");
    await shootStage(page, "organise-rename-pane", async () => {
      await group(page, first).getByText("Rename suggestion").click();
    });
    await pickMatch(page, second, "Harbour Lights (2019)", "Harbour Lights S01E02 Low Tide.mkv");
    await pickMatch(page, third, "Harbour Lights (2019)", "Harbour Lights S01E03 The Lamp.mkv");
    await rows(page, library.film).nth(2).click();
    await shootStage(page, "organise-track-pane", async () => {
      await rows(page, library.film).nth(2).click();
    });

    // What each file is to become, as the page shows it.
    const planned = new Map<string, PlannedTrack[]>();
    for (const path of [library.film, library.hdr, library.letterboxed, ...library.episodes])
      planned.set(path, await plannedTracks(page, path));
    // Audio keeps its source names; a full subtitle track is proposed
    // unnamed (its language and flags say what it is), an SDH one "SDH";
    // the written files below carry exactly these names.
    expect(planned.get(library.film)!.map((track) => [track.type, track.name])).toEqual([
      ["audio", "English"],
      ["audio", "Deutsch"],
      ["subtitles", ""],
      ["subtitles", "SDH"],
      ["subtitles", ""],
    ]);
    // A name the user gives a subtitle track is kept (and copied).
    for (const episode of library.episodes) {
      expect(
        planned
          .get(episode)!
          .map((track) => [track.type, track.name])
          .slice(0, 4),
        episode,
      ).toEqual([
        ["audio", "English"],
        ["audio", "Français"],
        ["subtitles", ""],
        ["subtitles", "Français"],
      ]);
    }

    await page.getByRole("button", { name: "Apply without encoding" }).click();
    await expect.poll(() => page.getByText("Applied", { exact: true }).count(), { timeout: 90_000 }).toBe(6);
    await shootStage(page, "organise-applied");

    // Clearing asks first; kept, nothing leaves the list.
    const question = page.getByRole("alertdialog");
    await shootStage(
      page,
      "organise-clear-dialog",
      async () => {
        await page.getByRole("button", { name: "Clear", exact: true }).click();
        await expect.poll(() => question.textContent()).toContain("Clear all files?");
      },
      async () => {
        if ((await question.count()) > 0) await question.getByRole("button", { name: "Keep them" }).click();
        await expect.poll(() => question.count()).toBe(0);
      },
    );
    await question.getByRole("button", { name: "Keep them" }).click();
    expect(await page.getByTestId("file-group").count()).toBe(7);

    // On disk: the library holds the films and the episodes under their
    // picked names; the film without a match was written beside its source.
    const movies = moviesFolder();
    const tv = tvFolder();
    expect(listFiles(movies)).toEqual([
      "The Quiet Harbour (2004)/The Quiet Harbour (2004).mkv",
      "Wide Open Plains (1999)/Wide Open Plains (1999).mkv",
    ]);
    expect(listFiles(tv)).toEqual(
      ["S01E01 The Ferry", "S01E02 Low Tide", "S01E03 The Lamp"].map(
        (name) => `Harbour Lights (2019)/Season 01/Harbour Lights ${name}.mkv`,
      ),
    );
    const written = new Map<string, string>([
      [library.film, join(movies, "The Quiet Harbour (2004)/The Quiet Harbour (2004).mkv")],
      [library.letterboxed, join(movies, "Wide Open Plains (1999)/Wide Open Plains (1999).mkv")],
      [first, join(tv, "Harbour Lights (2019)/Season 01/Harbour Lights S01E01 The Ferry.mkv")],
      [second, join(tv, "Harbour Lights (2019)/Season 01/Harbour Lights S01E02 Low Tide.mkv")],
      [third, join(tv, "Harbour Lights (2019)/Season 01/Harbour Lights S01E03 The Lamp.mkv")],
      [library.hdr, join(library.folder, "Northern Lights (2019).mkv")],
    ]);
    // The sources are kept as they were, and nothing else appeared.
    const after = snapshot(library.folder);
    for (const [name, digest] of untouched) expect(after.get(name), name).toBe(digest);
    expect([...after.keys()].filter((name) => !untouched.has(name))).toEqual(["Northern Lights (2019).mkv"]);

    for (const [source, target] of written) {
      const facts = readFacts(target);
      const original = readFacts(source);
      const plan = planned.get(source)!;
      // Every kept track, in order, with the language, name and flags the page showed.
      expect(
        facts.tracks.filter((track) => track.type === "video").map((track) => track.codec),
        target,
      ).toEqual(original.tracks.filter((track) => track.type === "video").map((track) => track.codec));
      const kept = plan.filter((track) => track.keep);
      expect(
        facts.tracks
          .filter((track) => track.type !== "video")
          .map((track) => ({
            type: track.type,
            language: track.language,
            name: track.name,
            default: track.default,
            forced: track.forced,
            hearingImpaired: track.hearingImpaired,
          })),
        target,
      ).toEqual(
        kept.map((track) => ({
          type: track.type,
          language: track.language,
          name: track.name,
          default: track.default,
          forced: track.forced,
          hearingImpaired: track.hearingImpaired,
        })),
      );
      expect(facts.title, target).toBe(basename(target).replace(/\.mkv$/, ""));
      const [was, is] = [probeVideo(source), probeVideo(target)];
      expect({ ...is, seconds: Math.round(is.seconds * 10) }, target).toEqual({
        ...was,
        seconds: Math.round(was.seconds * 10),
      });
    }
    // The attached German subtitles are in the first episode only.
    expect(readFacts(written.get(first)!).tracks.filter((track) => track.language === "ger")).toHaveLength(1);
    expect(readFacts(written.get(second)!).tracks.filter((track) => track.language === "ger")).toHaveLength(0);
    // HDR10 stays HDR10, the letterboxed picture keeps its bars.
    expect(probeVideo(written.get(library.hdr)!)).toMatchObject({
      transfer: "smpte2084",
      primaries: "bt2020",
      mastering: true,
    });
    expect(probeVideo(written.get(library.letterboxed)!)).toMatchObject({ width: 160, height: 120 });
    await page.close();
  }, 300_000);

  it("road 4, Tools: the health check passes the library just written and finds the known problems", async () => {
    const page = await openPage();
    await switchTheme(page, "light");
    await page.getByRole("button", { name: "Tools" }).click();
    const status = () => page.getByRole("status").textContent();
    const findings = page.getByRole("list", { name: "Files with findings" }).locator(":scope > li");

    dialogs.chooseNext(join(root, "Library"));
    await page.getByRole("button", { name: "Choose a folder…" }).click();
    await expect.poll(status, { timeout: 60_000 }).toBe("Checked 5 files.");
    expect(await page.getByText(join(root, "Library"), { exact: true }).count()).toBe(1);
    expect(await page.getByText("Nothing found.").count()).toBe(1);
    expect(await findings.count()).toBe(0);
    expect(await page.getByRole("checkbox", { name: /Also show things worth a look/ }).count()).toBe(0);
    await shootStage(page, "tools-library");

    dialogs.chooseNext(problems);
    await page.getByRole("button", { name: "Choose another folder" }).click();
    await expect.poll(status, { timeout: 60_000 }).toBe("Checked 3 files.");
    expect(await page.getByText("2 of 3 files have a problem.").count()).toBe(1);
    expect(await findings.count()).toBe(2);
    const broken = findings.filter({ hasText: "Broken Reel (2010).mkv" });
    expect(await broken.getByText("Couldn't read", { exact: true }).count()).toBe(1);
    expect(await broken.textContent()).toContain("no video, audio or subtitle track could be read from");
    const french = findings.filter({ hasText: "Le Voyage (1961).mkv" });
    expect(await french.textContent()).toContain(
      "Default audio is audio track 2 (French, AAC) “Français”. Should be audio track 1 (English, AAC) “English”.",
    );
    await page.getByRole("checkbox", { name: /Also show things worth a look \(1 more file\)/ }).check();
    expect(await findings.count()).toBe(3);
    expect(await findings.filter({ hasText: "Holiday.mkv" }).textContent()).toContain(
      "No year or episode number in the name.",
    );
    await shootStage(page, "tools-problems");

    // A finding opens its file in Organise, scanned there.
    await french.getByRole("button", { name: "Open in Organise" }).click();
    const opened = join(problems, "Le Voyage (1961)", "Le Voyage (1961).mkv");
    await expect
      .poll(
        () =>
          group(page, opened)
            .getByText(/^\d+ keep · \d+ remove/)
            .count(),
        { timeout: 30_000 },
      )
      .toBe(1);
    // The batch the health check started stays on Organise.
    expect(
      await page
        .getByRole("navigation", { name: "Stages" })
        .getByRole("button", { name: /^Organise/ })
        .getAttribute("aria-current"),
    ).toBe("page");
    expect(await page.getByRole("button", { name: "Tools" }).getAttribute("aria-pressed")).toBe("false");
    await page.close();
  }, 120_000);
});

interface PlannedTrack {
  type: "audio" | "subtitles";
  language: string;
  name: string;
  keep: boolean;
  default: boolean;
  forced: boolean;
  hearingImpaired: boolean;
}

const group = (page: Page, path: string) => page.locator(`[data-testid="file-group"][data-path="${path}"]`);
const rows = (page: Page, path: string) => group(page, path).getByTestId("track-row");
const detail = (page: Page) => page.getByTestId("track-detail");
const waiting = async (page: Page) =>
  Number((await page.getByText(/files? analysed/).textContent())?.match(/(\d+) tracks? waiting/)?.[1] ?? 0);

async function cells(
  row: Locator,
): Promise<{ type: string; lang: string; verdict: string; confidence: string; action: string }> {
  const [type = "", lang = "", verdict = "", confidence = "", action = ""] = await row
    .locator("[data-cell]")
    .allTextContents();
  return { type, lang, verdict, confidence, action };
}

// Opens the file's rename pane and picks the candidate of that label.
async function pickMatch(page: Page, path: string, label: string, filename: string): Promise<void> {
  await group(page, path).getByText("Rename suggestion").click();
  const pane = page.getByTestId("rename-pane");
  const select = pane.getByRole("combobox");
  await expect.poll(() => select.locator("option").allTextContents(), { timeout: 20_000 }).toContain(label);
  await select.selectOption({ label });
  await expect.poll(() => pane.getByLabel("New filename").inputValue(), { timeout: 20_000 }).toBe(filename);
  await expect.poll(() => group(page, path).getByTestId("proposed-name").textContent()).toBe(filename);
}

// Each track of the file as the page shows it: its row and its flags in
// the detail pane.
async function plannedTracks(page: Page, path: string): Promise<PlannedTrack[]> {
  const out: PlannedTrack[] = [];
  const all = rows(page, path);
  for (let at = 0; at < (await all.count()); ++at) {
    const row = all.nth(at);
    await row.click();
    const pane = detail(page);
    const shown = await cells(row);
    const name = (await pane.getByLabel("Name").inputValue()).trim();
    const pressed = async (label: string) =>
      (await pane.getByRole("button", { name: label, exact: true }).getAttribute("aria-pressed")) === "true";
    out.push({
      type: shown.type === "Audio" ? "audio" : "subtitles",
      language: shown.lang,
      name,
      keep: shown.action === "Keep",
      default: await pressed("Default"),
      forced: shown.type === "Audio" ? false : await pressed("Forced"),
      hearingImpaired: shown.type === "Audio" ? false : await pressed("Hearing Impaired"),
    });
  }
  return out;
}
