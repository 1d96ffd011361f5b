import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import type { BridgeLike } from "../bridge/commands";
import type {
  AppPreset,
  FinishActionSetting,
  MetadataSourceSetting,
  SettingsView,
  ThemeSetting,
} from "../bridge/records";
import type { CompressStore } from "../compress/compressStore";
import { errorText } from "../bridge/bridge";
import { Button, classNames } from "../controls/Button";
import { SegmentedControl } from "../controls/SegmentedControl";
import { chosenValue, SelectField, type SelectOption } from "../controls/SelectField";
import { TextField } from "../controls/TextField";
import { useModal } from "../controls/useModal";
import { useTypedText } from "../controls/useTypedText";
import { appVersion, chooseOneFolder } from "../shell/platform";
import type { Updater } from "../updater/useUpdater";
import { failedCheckText } from "../updater/UpdateBanner";
import { EncodePresetManager } from "./EncodePresetManager";
import { LogsPanel } from "./LogsPanel";
import { useSettings } from "./SettingsProvider";
import { templateWarning } from "./templateTokens";
import { useActivePreset, type ActivePreset } from "./useActivePreset";
import parts from "./SettingsParts.module.css";
import styles from "./SettingsDialog.module.css";

export type SettingsTab = "general" | "naming" | "presets" | "logs";

export const settingsTabs: readonly { id: SettingsTab; label: string }[] = [
  { id: "general", label: "General" },
  { id: "naming", label: "Naming & Tracks" },
  { id: "presets", label: "Encode presets" },
  { id: "logs", label: "Logs" },
];

// The metadata sources offered: TMDB only once a key is in force; the
// built-in lookup only as what this build has.
export function metadataSources(settings: SettingsView | null): SelectOption<MetadataSourceSetting>[] {
  const tmdb: SelectOption<MetadataSourceSetting> = settings?.tmdb_available
    ? { value: "tmdb", label: "TMDB (use my own key)" }
    : { value: "tmdb", label: "TMDB (add your API key below first)", disabled: true };
  const builtIn: SelectOption<MetadataSourceSetting> =
    settings === null || settings.lookup_service_available
      ? { value: "omdb", label: "OMDb (built-in, no setup needed)" }
      : { value: "omdb", label: "File names only (this copy has no built-in lookup)" };
  return [builtIn, tmdb];
}

// Sleep and shut down only where the system can do them.
export function finishActions(settings: SettingsView | null): SelectOption<FinishActionSetting>[] {
  const options: SelectOption<FinishActionSetting>[] = [{ value: "nothing", label: "Do nothing" }];
  if (settings?.power_actions_available)
    options.push({ value: "sleep", label: "Sleep" }, { value: "shutdown", label: "Shut down" });
  return options;
}

const themes: SelectOption<ThemeSetting>[] = [
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
  { value: "system", label: "System" },
];

export const preferredLanguages: SelectOption[] = [
  { value: "eng", label: "English" },
  { value: "fre", label: "French" },
  { value: "ger", label: "German" },
  { value: "spa", label: "Spanish" },
  { value: "ita", label: "Italian" },
  { value: "dut", label: "Dutch" },
  { value: "por", label: "Portuguese" },
  { value: "rus", label: "Russian" },
  { value: "jpn", label: "Japanese" },
];

const namingFormats = [
  { value: "plex", label: "Plex" },
  { value: "jellyfin", label: "Jellyfin" },
  { value: "custom", label: "Custom" },
];

const confidenceLevels = [
  { value: "0.4", label: "Low" },
  { value: "0.6", label: "Medium" },
  { value: "0.8", label: "High" },
];

const templateFields: readonly { label: string; placeholder: string; key: keyof AppPreset }[] = [
  { label: "Movie filename template", placeholder: "{title} ({year})", key: "movie_template" },
  { label: "TV episode filename template", placeholder: "{title} - {se} - {episode_title}", key: "tv_template" },
  { label: "Movie folder template", placeholder: "{title} ({year})", key: "movie_folder_template" },
  { label: "TV show folder template", placeholder: "{title} ({year})/Season {season}", key: "tv_folder_template" },
];

const presetFlags: readonly { label: string; key: keyof AppPreset }[] = [
  { label: "Prefer SDH subtitles over full subtitles by default", key: "prefer_sdh_over_full" },
  { label: "Remove tracks not in your preferred language", key: "remove_other_languages" },
  { label: "Remove commentary tracks by default", key: "remove_commentary" },
  { label: "Remove alternate audio tracks by default", key: "remove_alternate_audio" },
  { label: "Remove duplicate subtitle tracks", key: "remove_duplicate_subtitles" },
  { label: "Keep only one subtitle track per language", key: "keep_only_one_subtitle_per_language" },
];

export const providerWarning =
  "TMDB is selected, but no TMDB API key is saved — lookups are using OMDb instead. Add your key below, or choose OMDb above.";
export const noLookupWarning =
  "TMDB is selected, but no TMDB API key is saved — titles are read from the file names instead. Add your key below.";

export function apiKeyHint(settings: SettingsView | null): string {
  if (settings?.tmdb_configured) {
    const use =
      settings.active_metadata_provider === "tmdb"
        ? "A key is saved and in use."
        : "A key is saved. Choose TMDB above to use it.";
    if (!settings.tmdb_key_file) return use;
    return `${use} No credential store (Secret Service) is running, so it is kept in ${settings.tmdb_key_file}, readable by you alone.`;
  }
  return "The key is free from themoviedb.org, on its Settings → API page. Saving one switches the metadata source to TMDB.";
}

export function CheckboxRow({
  label,
  checked,
  onChange,
  disabled,
}: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <label className={parts.checkboxRow}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span>{label}</span>
    </label>
  );
}

function Hinted({ children, hint }: { children: ReactNode; hint: ReactNode }) {
  return (
    <div className={parts.fieldGroup}>
      {children}
      <div className={parts.hint}>{hint}</div>
    </div>
  );
}

// A folder setting: typed text is saved when the field is left; Browse…
// picks a folder and Clear empties it, both saved at once.
export function FolderField({
  bridge,
  label,
  placeholder,
  value,
  save,
  disabled,
}: {
  bridge: BridgeLike;
  label: string;
  placeholder: string;
  value: string;
  save: (folder: string) => void;
  disabled?: boolean;
}) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const browse = async () => {
    const folder = await chooseOneFolder(bridge).catch(() => null);
    if (folder === null) return;
    setText(folder);
    save(folder);
  };
  return (
    <div className={parts.fieldGroup}>
      <TextField
        label={label}
        placeholder={placeholder}
        value={text}
        disabled={disabled}
        onChange={(event) => setText(event.target.value)}
        onBlur={() => save(text)}
      />
      <div className={styles.buttonRow}>
        <Button variant="tiny" disabled={disabled} onClick={() => void browse()}>
          Browse…
        </Button>
        {text !== "" && (
          <Button
            variant="tiny"
            disabled={disabled}
            onClick={() => {
              setText("");
              save("");
            }}
          >
            Clear
          </Button>
        )}
      </div>
    </div>
  );
}

// An API key: typed here, saved when the field is left, never shown back.
export function ApiKeyField({
  label,
  saved,
  hint,
  save,
  remove,
  disabled,
}: {
  label: string;
  saved: boolean;
  hint: string;
  save: (key: string) => Promise<unknown>;
  remove: () => void;
  disabled?: boolean;
}) {
  const [typed, setTyped] = useState("");
  const [refusal, setRefusal] = useState<string | null>(null);
  const leave = async () => {
    const key = typed.trim();
    if (key === "") return;
    try {
      await save(key);
      setTyped("");
      setRefusal(null);
    } catch (error) {
      // A refused key stays typed, with the reason under it.
      setRefusal(errorText(error));
    }
  };
  return (
    <div className={parts.fieldGroup}>
      <TextField
        label={label}
        type="password"
        autoComplete="off"
        placeholder={saved ? "Paste a new key to replace the saved one" : "Paste your API key"}
        value={typed}
        error={refusal}
        disabled={disabled}
        onChange={(event) => setTyped(event.target.value)}
        onBlur={() => void leave()}
      />
      <div className={styles.keyRow}>
        <span className={parts.hint}>{hint}</span>
        {saved && (
          <Button variant="tiny" disabled={disabled} onClick={remove}>
            Remove key
          </Button>
        )}
      </div>
    </div>
  );
}

export function AboutSection({ bridge, updater }: { bridge: BridgeLike; updater: Updater }) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    appVersion(bridge).then(
      (answer) => live && setVersion(answer),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge]);
  const { status } = updater;
  let statusText: string | null = null;
  if (status === "up_to_date") statusText = "You're up to date.";
  else if (status === "downloading") statusText = "Downloading update…";
  else if (status === "installing") statusText = "Installing — QuillBarrow will restart shortly…";
  else if (status === "error") statusText = failedCheckText(updater.error);
  return (
    <div className={parts.fieldGroup}>
      <div className={parts.groupLabel}>About</div>
      <div className={parts.hint} data-testid="about-version">
        {version === null ? "QuillBarrow …" : `QuillBarrow v${version}`}
      </div>
      <div className={parts.fieldGroup}>
        <div className={styles.buttonRow}>
          <Button
            variant="tiny"
            disabled={status === "checking" || status === "downloading" || status === "installing"}
            onClick={(event) => {
              event.currentTarget.blur();
              void updater.checkForUpdates();
            }}
          >
            {status === "checking" ? "Checking…" : "Check for updates"}
          </Button>
        </div>
        {statusText !== null && <div className={parts.hint}>{statusText}</div>}
        {status === "available" && updater.update && (
          <>
            <div className={parts.hint}>{`Version ${updater.update.version} is available.`}</div>
            <div className={styles.buttonRow}>
              <Button variant="primary" onClick={() => void updater.installUpdate()}>
                Update now
              </Button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

// Saves settings from the tab's controls. A refused save shows its reason
// under the control it came from (the control shows the stored value
// again), until a save from that control goes through.
function useSettingSaves() {
  const { save } = useSettings();
  const [failure, setFailure] = useState<{ at: string; text: string } | null>(null);
  const saveSetting = (changes: Parameters<typeof save>[0]) => {
    const at = Object.keys(changes)[0] ?? "";
    save(changes).then(
      () => setFailure((now) => (now?.at === at ? null : now)),
      (error: unknown) => setFailure({ at, text: `This change wasn't saved: ${errorText(error)}` }),
    );
  };
  const failureAt = (key: string) =>
    failure?.at === key ? (
      <div className={parts.failure} role="alert">
        {failure.text}
      </div>
    ) : null;
  return { saveSetting, failureAt };
}

function GeneralTab({ bridge, updater }: { bridge: BridgeLike; updater: Updater }) {
  const { settings, saving, save } = useSettings();
  const loaded = settings !== null;
  const { saveSetting, failureAt } = useSettingSaves();
  const providerId = useId();
  const finishId = useId();
  const usingOther = loaded && settings.metadata_provider !== settings.active_metadata_provider;
  return (
    <div className={parts.group}>
      <div className={parts.fieldGroup}>
        <SelectField
          id={providerId}
          label="Metadata source"
          options={metadataSources(settings)}
          value={settings?.metadata_provider ?? "omdb"}
          disabled={!loaded || saving}
          onChange={(event) =>
            saveSetting({ metadataProvider: chosenValue(metadataSources(settings), event.target.value) })
          }
        />
        {failureAt("metadataProvider")}
        {usingOther ? (
          <div className={parts.warning} role="status">
            {settings.lookup_service_available ? providerWarning : noLookupWarning}
          </div>
        ) : (
          <div className={parts.hint}>
            {loaded && !settings.lookup_service_available && settings.active_metadata_provider !== "tmdb"
              ? "Titles and years are read from the file names, since this copy of QuillBarrow has no built-in title lookup."
              : "Used to look up movie/show titles and episode names for renaming."}
            {loaded && !settings.tmdb_available ? " TMDB needs your own free API key — add it below to switch." : ""}
          </div>
        )}
      </div>
      <ApiKeyField
        label="TMDB API key"
        saved={settings?.tmdb_configured ?? false}
        hint={apiKeyHint(settings)}
        disabled={!loaded || saving}
        save={(key) => save({ tmdbApiKey: key, metadataProvider: "tmdb" })}
        remove={() => saveSetting({ tmdbApiKey: "" })}
      />
      {failureAt("tmdbApiKey")}
      <Hinted hint="Helps confirm a match at a glance. Posters come from TMDb's image service (image.tmdb.org), or from OMDb's poster host (m.media-amazon.com) when OMDb is the source, and only for a file whose rename pane you open.">
        <CheckboxRow
          label="Show poster artwork in the rename pane"
          checked={settings?.show_poster_artwork ?? true}
          onChange={(on) => saveSetting({ showPosterArtwork: on })}
        />
        {failureAt("showPosterArtwork")}
      </Hinted>
      <div className={parts.fieldGroup}>
        <div className={parts.hint}>Theme</div>
        <SegmentedControl
          aria-label="Theme"
          options={themes}
          value={settings?.theme ?? "system"}
          onChange={(theme) => saveSetting({ theme: chosenValue(themes, theme) })}
        />
        {failureAt("theme")}
      </div>
      <Hinted
        hint={
          settings?.organise_into_library
            ? "Where Organise Apply and Compress/Queue write a file that isn't going into the library, instead of beside its source file."
            : "Redirects both Organise Apply and Compress/Queue output here instead of writing back beside each source file."
        }
      >
        <FolderField
          bridge={bridge}
          label="Output folder"
          placeholder="Leave blank to write back beside the source file"
          value={settings?.output_folder ?? ""}
          disabled={saving}
          save={(folder) => saveSetting({ outputFolder: folder })}
        />
        {failureAt("outputFolder")}
      </Hinted>
      <CheckboxRow
        label="Keep the original file — write edits to a new file instead (encodes always do)"
        checked={settings?.keep_original ?? true}
        onChange={(on) => saveSetting({ keepOriginal: on })}
      />
      {failureAt("keepOriginal")}
      <Hinted hint="Scanning, renaming and encoding all work offline — only the lookups that add extra detail are switched off.">
        <CheckboxRow
          label="Work offline — no metadata lookups or update checks"
          checked={settings?.offline_mode ?? false}
          onChange={(on) => saveSetting({ offlineMode: on })}
        />
        {failureAt("offlineMode")}
      </Hinted>
      <div className={parts.groupLabel}>Queue</div>
      <CheckboxRow
        label="Notify me when the queue finishes or a file fails"
        checked={settings?.notify_queue ?? true}
        onChange={(on) => saveSetting({ notifyQueue: on })}
      />
      {failureAt("notifyQueue")}
      <Hinted
        hint={
          settings?.power_actions_available
            ? "Runs once every file has had its turn, failed ones included, after a 60-second countdown you can cancel. Stays set for every queue until you change it. Either way, the PC is kept awake while the queue runs."
            : "Sleep and shut down aren't available on this system yet. The PC is kept awake while the queue runs."
        }
      >
        <SelectField
          id={finishId}
          label="When the queue is done"
          options={finishActions(settings)}
          value={settings?.queue_finish_action ?? "nothing"}
          disabled={!loaded || saving}
          onChange={(event) =>
            saveSetting({ queueFinishAction: chosenValue(finishActions(settings), event.target.value) })
          }
        />
        {failureAt("queueFinishAction")}
      </Hinted>
      <AboutSection bridge={bridge} updater={updater} />
    </div>
  );
}

export const libraryHint =
  "Moves each file into a folder of its own on Apply and on encodes: a film into “Some Movie (2015)”, an episode into its show's season folder, “The Glass Harbour (2019)/Season 02”. Only files with a title picked are moved. If the library already has a file with that name, the new one is saved beside it as another version, “Some Movie (2015) - 2.mkv”. Applies to files already in Organise too.";

export const inspectHint =
  "Reads what each subtitle track actually contains to work out whether it is Full, SDH, Forced or commentary, which is what the automatic labelling and flagging of subtitle tracks is based on. If a track’s label disagrees with its contents, it is marked Suggested for you to check. Scanning takes longer than reading just the filenames and track lists, especially over a network share. With this off, scans are near-instant but only look at each track’s label, not its contents, so they are less accurate: labels like “SDH”, “Forced” or “Commentary” are still used for flagging, and a track labelled with just its language is taken as the main subtitles. Where the label can’t tell tracks apart, they are marked Suggested.";

// A file-name template, saved as it is typed.
function TemplateField({
  label,
  placeholder,
  stored,
  save,
}: {
  label: string;
  placeholder: string;
  stored: string;
  save: (text: string) => Promise<unknown>;
}) {
  const typed = useTypedText(stored, save);
  return <TextField label={label} placeholder={placeholder} mono warning={templateWarning(typed.value)} {...typed} />;
}

function NamingTab({ bridge, active }: { bridge: BridgeLike; active: ActivePreset }) {
  const { settings, saving } = useSettings();
  const { saveSetting, failureAt } = useSettingSaves();
  const languageId = useId();
  const { preset, update } = active;
  if (!preset) return null;
  const set = (updates: Partial<AppPreset>) => void update(updates).catch(() => undefined);
  const library = settings?.organise_into_library ?? false;
  return (
    <div className={parts.group}>
      <div className={parts.hint}>
        Filename and track changes apply to files added from now on. Add files already in Organise again to update them.
      </div>
      <div className={parts.groupLabel}>Filenames</div>
      <CheckboxRow
        label="Always set the file's container title to the recommended name"
        checked={preset.auto_container_title}
        onChange={(on) => set({ auto_container_title: on })}
      />
      <div className={parts.fieldGroup}>
        <div className={parts.hint}>Naming format</div>
        <SegmentedControl
          aria-label="Naming format"
          options={namingFormats}
          value={preset.naming_preset}
          onChange={(value) => set({ naming_preset: value as AppPreset["naming_preset"] })}
        />
      </div>
      {preset.naming_preset === "custom" && (
        <>
          {templateFields.map((field) => (
            <TemplateField
              key={field.key}
              label={field.label}
              placeholder={field.placeholder}
              stored={String(preset[field.key])}
              save={(text) => update({ [field.key]: text })}
            />
          ))}
          <div className={parts.hint}>
            The folders a file goes in inside your library, with / between one folder and the next. Used when Organise
            into library folders is on (below), and for files already in Organise too.
          </div>
        </>
      )}
      <div className={parts.groupLabel}>Library folders</div>
      <Hinted hint={libraryHint}>
        <CheckboxRow
          label="Organise into library folders"
          checked={library}
          onChange={(on) => saveSetting({ organiseIntoLibrary: on })}
        />
        {failureAt("organiseIntoLibrary")}
      </Hinted>
      {library && (
        <>
          <FolderField
            bridge={bridge}
            label="Movies folder"
            placeholder="Where your films library is"
            value={settings?.movies_library_folder ?? ""}
            disabled={saving}
            save={(folder) => saveSetting({ moviesLibraryFolder: folder })}
          />
          {failureAt("moviesLibraryFolder")}
          <FolderField
            bridge={bridge}
            label="TV shows folder"
            placeholder="Where your TV library is"
            value={settings?.tv_library_folder ?? ""}
            disabled={saving}
            save={(folder) => saveSetting({ tvLibraryFolder: folder })}
          />
          {failureAt("tvLibraryFolder")}
        </>
      )}
      <div className={parts.groupLabel}>Tracks</div>
      <SelectField
        id={languageId}
        label="Preferred language"
        options={preferredLanguages}
        value={settings?.preferred_language ?? "eng"}
        disabled={settings === null || saving}
        onChange={(event) => saveSetting({ preferredLanguage: event.target.value })}
      />
      {failureAt("preferredLanguage")}
      <Hinted hint={inspectHint}>
        <CheckboxRow
          label="Scan and read subtitle track contents"
          checked={settings?.inspect_subtitles_on_scan ?? true}
          onChange={(on) => saveSetting({ inspectSubtitlesOnScan: on })}
        />
        {failureAt("inspectSubtitlesOnScan")}
      </Hinted>
      {presetFlags.map((flag) => (
        <CheckboxRow
          key={flag.key}
          label={flag.label}
          checked={Boolean(preset[flag.key])}
          onChange={(on) => set({ [flag.key]: on })}
        />
      ))}
      <div className={parts.fieldGroup}>
        <div className={parts.hint}>Minimum confidence to auto-apply</div>
        <SegmentedControl
          aria-label="Minimum confidence to auto-apply"
          options={confidenceLevels}
          value={String(preset.confidence_threshold)}
          onChange={(value) => set({ confidence_threshold: Number(value) })}
        />
      </div>
    </div>
  );
}

export interface SettingsDialogProps {
  bridge: BridgeLike;
  open: boolean;
  onClose: () => void;
  // The tab to open on; none keeps the tab shown last.
  tab?: SettingsTab | null;
  compress: CompressStore;
  updater: Updater;
}

// The side panel where every stored setting is changed, encode presets are
// managed and the history and diagnostics log are read.
export function SettingsDialog({ bridge, open, onClose, tab, compress, updater }: SettingsDialogProps) {
  const [current, setCurrent] = useState<SettingsTab>(open && tab ? tab : "general");
  const activePreset = useActivePreset(bridge);
  // Opening, or a new first tab while open, shows the tab asked for; worked
  // out while drawing, so the old tab never shows for a frame.
  const [asked, setAsked] = useState({ open, tab });
  if (asked.open !== open || asked.tab !== tab) {
    setAsked({ open, tab });
    if (open && tab) setCurrent(tab);
  }
  const box = useRef<HTMLElement>(null);
  useModal(box, onClose, open);
  if (!open) return null;
  return (
    <>
      <div className={styles.backdrop} onClick={onClose} data-testid="settings-backdrop" />
      <aside ref={box} className={styles.panel} role="dialog" aria-modal="true" aria-label="Settings">
        <div className={styles.header}>
          <h2 className={styles.title}>Settings</h2>
          <button type="button" className={styles.close} aria-label="Close settings" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className={styles.tabs} role="tablist">
          {settingsTabs.map((entry) => (
            <button
              key={entry.id}
              id={`settings-tab-${entry.id}`}
              type="button"
              role="tab"
              aria-selected={entry.id === current}
              aria-controls="settings-tab-panel"
              className={classNames(styles.tab, entry.id === current && styles.active)}
              onClick={() => setCurrent(entry.id)}
            >
              {entry.label}
            </button>
          ))}
        </div>
        {/* A panel of its own for each tab, so each opens at its top rather
            than where the last one was scrolled to. */}
        <div
          key={current}
          id="settings-tab-panel"
          className={styles.content}
          role="tabpanel"
          aria-labelledby={`settings-tab-${current}`}
        >
          {current === "general" && <GeneralTab bridge={bridge} updater={updater} />}
          {current === "naming" && <NamingTab bridge={bridge} active={activePreset} />}
          {current === "presets" && <EncodePresetManager bridge={bridge} store={compress} />}
          {current === "logs" && <LogsPanel bridge={bridge} />}
        </div>
      </aside>
    </>
  );
}
