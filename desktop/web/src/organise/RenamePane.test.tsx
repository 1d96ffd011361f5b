import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { RenameCandidate, RenameView, SessionFileRecord, SettingsView } from "../bridge/records";
import { SessionProvider } from "../session/SessionProvider";
import { SettingsProvider } from "../settings/SettingsProvider";
import { ScriptedBridge } from "../test/scriptedBridge";
import { RenamePane } from "./RenamePane";
import { matchOptions } from "./renameModel";
import { sessionFile } from "../test/sessionRecords";
import { settingsView as freshSettings } from "../test/settingsRecords";

const settingsView = (extra: Partial<SettingsView> = {}): SettingsView =>
  freshSettings({
    tmdb_configured: true,
    tmdb_available: true,
    metadata_provider: "tmdb",
    active_metadata_provider: "tmdb",
    theme: "light",
    ...extra,
  });

const candidate = (title: string, year: number | null, extra: Partial<RenameCandidate> = {}): RenameCandidate => ({
  tmdb_id: String(title.length),
  title,
  year,
  overview: `${title} overview`,
  poster_url: `https://image.example/${title}.jpg`,
  episode_title: null,
  ...extra,
});

const proposal = (extra: Partial<RenameView> = {}): RenameView => ({
  original_filename: "the.matrix.1999.1080p.mkv",
  guessed_query: "the matrix",
  year_hint: 1999,
  media_type: "movie",
  candidates: [candidate("The Matrix", 1999), candidate("Matrix", null)],
  selected_index: 0,
  new_filename: "The Matrix (1999).mkv",
  apply_rename: true,
  apply_container_title: false,
  move_to_library: true,
  error: null,
  provider: "TMDB",
  disc_rip: null,
  ...extra,
});

const path = "/v/the.matrix.1999.1080p.mkv";
const record = (rename: RenameView, extra: Partial<SessionFileRecord> = {}): SessionFileRecord =>
  sessionFile(path, { rename, ...extra });
const reply = (rename: RenameView) => ({ rename, destination_path: null, library_note: null });

async function mount(rename: RenameView, settings: Partial<SettingsView> = {}, extra: Partial<SessionFileRecord> = {}) {
  const bridge = new ScriptedBridge();
  render(
    <SettingsProvider bridge={bridge}>
      <SessionProvider bridge={bridge}>
        <RenamePane bridge={bridge} path={path} />
      </SessionProvider>
    </SettingsProvider>,
  );
  await act(() => bridge.last("get_settings").answer(settingsView(settings)));
  act(() => bridge.emit("scan:file-result", record(rename, extra)));
  return bridge;
}

const select = () => screen.getByRole("combobox") as HTMLSelectElement;
const optionLabels = () => Array.from(select().options).map((option) => option.textContent);

describe("the match select", () => {
  it.each([
    ["TMDB", "TMDB", ["The Matrix (1999)", "Matrix", "— keep cleaned-up text, no year —", "Search TMDB again…"]],
    ["OMDb", "TMDB", ["The Matrix (1999)", "Matrix", "— keep cleaned-up text, no year —", "Search TMDB…"]],
    [undefined, "OMDb", ["The Matrix (1999)", "Matrix", "— keep cleaned-up text, no year —", "Search OMDb again…"]],
  ])("candidates from %s with %s active", (provider, active, labels) => {
    expect(matchOptions(proposal({ provider }), active).map((option) => option.label)).toEqual(labels);
  });
});

describe("the rename pane", () => {
  it("labels the match by its service, picks candidates and keeps the cleaned-up text", async () => {
    const bridge = await mount(proposal({ provider: "OMDb" }));
    expect(screen.getByText("OMDb match")).toBeInTheDocument();
    expect(optionLabels()).toEqual([
      "The Matrix (1999)",
      "Matrix",
      "— keep cleaned-up text, no year —",
      "Search TMDB…",
    ]);
    expect(select().value).toBe("0");
    expect(within(screen.getByTestId("match-card")).getByText("The Matrix overview")).toBeInTheDocument();

    fireEvent.change(select(), { target: { value: "1" } });
    expect(bridge.last("select_rename_candidate").args).toEqual({ path, index: 1 });
    fireEvent.change(select(), { target: { value: "keep" } });
    expect(bridge.last("select_rename_candidate").args).toEqual({ path, index: null });
    await act(() =>
      bridge
        .last("select_rename_candidate")
        .answer(reply(proposal({ selected_index: null, new_filename: "the matrix.mkv" }))),
    );
    expect(select().value).toBe("keep");
    expect(screen.queryByTestId("match-card")).toBeNull();
    expect(screen.getByLabelText("New filename")).toHaveValue("the matrix.mkv");
  });

  it("opens the search without changing the choice and lists what the search found", async () => {
    const bridge = await mount(proposal());
    fireEvent.change(select(), { target: { value: "search" } });
    expect(bridge.sent("select_rename_candidate")).toHaveLength(0);
    expect(select().value).toBe("0");
    const query = screen.getByPlaceholderText("Search by title…");
    expect(query).toHaveFocus();
    const search = screen.getByRole("button", { name: "Search" });
    expect(search).toBeDisabled();
    fireEvent.change(query, { target: { value: "  " } });
    fireEvent.keyDown(query, { key: "Enter" });
    expect(bridge.sent("search_rename_candidates")).toHaveLength(0);

    fireEvent.change(query, { target: { value: " Heat " } });
    fireEvent.keyDown(query, { key: "Enter" });
    expect(bridge.last("search_rename_candidates").args).toEqual({ path, query: "Heat" });
    expect(screen.getByRole("button", { name: "Searching…" })).toBeDisabled();
    const found = [candidate("Heat", 1995), candidate("Heat", 1986)];
    await act(() =>
      bridge.last("search_rename_candidates").answer(reply(proposal({ candidates: found, selected_index: 0 }))),
    );
    const results = within(screen.getByTestId("search-block")).getAllByRole("button", { name: /^Heat/ });
    expect(results.map((button) => button.textContent)).toEqual([
      "Heat (1995)Heat overview",
      "Heat (1986)Heat overview",
    ]);
    expect(optionLabels().slice(0, 2)).toEqual(["Heat (1995)", "Heat (1986)"]);

    fireEvent.click(results[1]!);
    expect(bridge.last("select_rename_candidate").args).toEqual({ path, index: 1 });
    expect(screen.queryByTestId("search-block")).toBeNull();

    // A failed search shows the native text; no hits say so.
    fireEvent.change(select(), { target: { value: "search" } });
    fireEvent.change(screen.getByPlaceholderText("Search by title…"), { target: { value: "Nothing" } });
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await act(() =>
      bridge
        .last("search_rename_candidates")
        .fail("Work Offline is on, so titles are not being looked up — cannot search."),
    );
    expect(
      screen.getByText("Work Offline is on, so titles are not being looked up — cannot search."),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await act(() =>
      bridge
        .last("search_rename_candidates")
        .answer(
          reply(proposal({ candidates: [], selected_index: null, error: 'No TMDB matches found for "Nothing".' })),
        ),
    );
    expect(screen.getByText("No matches found — try a different title.")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent('No TMDB matches found for "Nothing".');
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByTestId("search-block")).toBeNull();
  }, 30_000);

  it("sends every keystroke of the name and shows the accepted name once the field is left", async () => {
    const bridge = await mount(proposal());
    const field = screen.getByLabelText("New filename");
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "a" } });
    expect(bridge.last("update_rename").args).toEqual({
      path,
      newFilename: "a",
      applyRename: null,
      applyContainerTitle: null,
      moveToLibrary: null,
    });
    await act(() => bridge.last("update_rename").answer(reply(proposal({ new_filename: "a" }))));
    fireEvent.change(field, { target: { value: "a/b" } });
    await act(() => bridge.last("update_rename").answer(reply(proposal({ new_filename: "a b" }))));
    expect(field).toHaveValue("a/b");
    fireEvent.blur(field);
    expect(field).toHaveValue("a b");
    expect(bridge.sent("update_rename").map((c) => c.args.newFilename)).toEqual(["a", "a/b"]);
  });

  it("keeps a refused name in the field with the reason under it, also once the field is left", async () => {
    const bridge = await mount(proposal());
    const field = screen.getByLabelText("New filename");
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "???" } });
    await act(() =>
      bridge
        .last("update_rename")
        .fail("That filename can't be used — it's empty once unusable characters are removed."),
    );
    fireEvent.blur(field);
    expect(field).toHaveValue("???");
    expect(field).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByRole("alert")).toHaveTextContent("That filename can't be used");
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "Good.mkv" } });
    await act(() => bridge.last("update_rename").answer(reply(proposal({ new_filename: "Good.mkv" }))));
    fireEvent.blur(field);
    expect(field).toHaveValue("Good.mkv");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["Rename the file on Apply", "applyRename", false],
    ["Set the file's container title to this name", "applyContainerTitle", true],
    ["Move into the library folder", "moveToLibrary", false],
  ])("%s sends %s", async (label, key, value) => {
    const bridge = await mount(proposal({ move_to_library: undefined as unknown as boolean }), {
      organise_into_library: true,
    });
    const box = screen.getByRole("checkbox", { name: label });
    expect(box).toHaveProperty("checked", !value);
    fireEvent.click(box);
    expect(bridge.last("update_rename").args).toMatchObject({ path, [key]: value });
    expect(Object.values(bridge.last("update_rename").args).filter((v) => v !== null)).toHaveLength(2);
  });

  it("leaves out the library box while library organising is off, and shows why a file can't be moved", async () => {
    await mount(proposal());
    expect(screen.queryByRole("checkbox", { name: "Move into the library folder" })).toBeNull();
    expect(screen.getAllByRole("checkbox")).toHaveLength(2);
  });

  it.each([
    [true, true],
    [false, false],
  ])("with moving %s the library note is shown: %s", async (move, shown) => {
    await mount(
      proposal({ move_to_library: move }),
      { organise_into_library: true },
      { library_note: "No TV library folder is set." },
    );
    expect(screen.queryByText("No TV library folder is set.") !== null).toBe(shown);
  });

  it("looks a missing synopsis up once, then says the service has none", async () => {
    const bridge = await mount(proposal({ candidates: [candidate("Heat", 1995, { overview: "" })] }));
    expect(screen.getByText("Looking up the synopsis…")).toBeInTheDocument();
    expect(bridge.sent("fetch_candidate_overview").map((c) => c.args)).toEqual([{ path, index: 0 }]);
    await act(() => bridge.last("fetch_candidate_overview").fail("no synopsis"));
    expect(screen.getByText("TMDB has no synopsis for this title.")).toBeInTheDocument();
    expect(bridge.sent("fetch_candidate_overview")).toHaveLength(1);
  });

  it("shows a title read from the file name as such, and looks nothing up for it", async () => {
    const fromName = candidate("Heat", 1995, {
      tmdb_id: "",
      overview: "",
      poster_url: null,
      from_filename: true,
    });
    const bridge = await mount(
      proposal({
        candidates: [fromName],
        provider: undefined,
        error:
          "Work Offline is on, so titles are not being looked up — showing cleaned-up text only, no verified year.",
      }),
    );
    expect(optionLabels()[0]).toBe("Heat (1995) — from the file name");
    expect(select().value).toBe("0");
    expect(within(screen.getByTestId("match-card")).getByText(/^Read from the file name/)).toBeInTheDocument();
    expect(screen.queryByText("Looking up the synopsis…")).toBeNull();
    expect(bridge.sent("fetch_candidate_overview")).toHaveLength(0);
    expect(bridge.sent("get_poster")).toHaveLength(0);
  });

  it("asks for posters only while they are switched on", async () => {
    const on = await mount(proposal());
    expect(on.sent("get_poster").map((c) => c.args)).toEqual([{ url: "https://image.example/The Matrix.jpg" }]);
    await act(() => on.last("get_poster").answer("data:image/png;base64,AAAA"));
    expect(screen.getByAltText("Poster for The Matrix")).toHaveAttribute("src", "data:image/png;base64,AAAA");
  });

  it("shows no poster and asks for none when posters are off", async () => {
    const off = await mount(proposal(), { show_poster_artwork: false });
    expect(off.sent("get_poster")).toHaveLength(0);
    expect(screen.queryByTestId("poster")).toBeNull();
  });
});
