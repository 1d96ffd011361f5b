import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../bridge/bridge";
import { Badge } from "../controls/Badge";
import { Button, classNames } from "../controls/Button";
import { FieldGroups } from "../controls/FieldGroups";
import { InfoTip } from "../controls/Tooltip";
import { trackKindLabels } from "../format/trackKinds";
import { Spinner } from "../controls/Spinner";
import {
  bitrateOptions,
  channelName,
  channelOptions,
  encoderOptions,
  outputChannels,
  overrideFrom,
  samplerateOptions,
  sourceLayouts,
  withChannels,
  withEncoder,
} from "./audioChoices";
import { sharedAudioFields } from "./encodeFields";
import styles from "./AudioChoicesView.module.css";
import type { AudioChoice, AudioTrackList, AudioTrackRow } from "../bridge/records";

type Settings = Record<string, unknown>;

export interface AudioChoicesViewProps {
  settings: Settings;
  path: string;
  fileName: string;
  refreshKey: string;
  loadTracks: (path: string) => Promise<AudioTrackList>;
  locked: boolean;
  onPreferencesChange: (preferences: Record<string, AudioChoice>) => void;
  onSharedFieldChange: (key: string, value: unknown) => void;
  onSetOverride: (trackIndex: number, choice: AudioChoice | null) => Promise<void>;
}

function Labelled({ label, children, labelled }: { label: string; children: ReactNode; labelled: boolean }) {
  // Unlabelled, each part is a cell of the preferences table's row.
  if (!labelled)
    return (
      <div className={styles.cell} role="cell">
        {children}
      </div>
    );
  return (
    <div className={styles.block}>
      <span className={styles.blockLabel}>{label}</span>
      {children}
    </div>
  );
}

// The three parts of one choice: encoder, channels and bitrate.
function AudioChoiceEditor(props: {
  rowLabel: string;
  choice: AudioChoice;
  source: number;
  container: string;
  labelled: boolean;
  disabled?: boolean;
  onChange: (choice: AudioChoice) => void;
}) {
  const { rowLabel, choice, source, container, labelled, disabled, onChange } = props;
  const select = (
    name: string,
    value: string,
    options: { value: string; label: string; disabled?: boolean }[],
    pick: (value: string) => void,
  ) => (
    <select
      aria-label={`${rowLabel}: ${name}`}
      className={styles.select}
      value={value}
      disabled={disabled}
      onChange={(event) => pick(event.target.value)}
    >
      {options.map((option) => (
        <option key={option.value} value={option.value} disabled={option.disabled}>
          {option.label}
        </option>
      ))}
    </select>
  );
  const channels =
    choice.encoder === "copy" ? (
      <span className={styles.none} title="Passthrough keeps the track exactly as it is">
        —
      </span>
    ) : (
      select("channels", choice.channels, channelOptions(source, choice.encoder), (value) =>
        onChange(withChannels(choice, value, source)),
      )
    );
  const out = outputChannels(choice, source);
  const bitrate =
    choice.encoder === "copy" ? (
      <span className={styles.none}>—</span>
    ) : choice.encoder === "flac" ? (
      <span className={styles.none}>Lossless</span>
    ) : (
      select("bitrate", choice.bitrate, bitrateOptions(choice.encoder, out, choice.bitrate), (value) =>
        onChange({ ...choice, bitrate: value }),
      )
    );
  return (
    <>
      <Labelled label="Encode as" labelled={labelled}>
        {select("encode as", choice.encoder, encoderOptions(container), (value) =>
          onChange(withEncoder(choice, value, source)),
        )}
      </Labelled>
      <Labelled label="Channels" labelled={labelled}>
        {channels}
      </Labelled>
      <Labelled label="Bitrate" labelled={labelled}>
        {bitrate}
      </Labelled>
    </>
  );
}

// A text box that sends its text on leaving it or on Enter, when changed.
function CommitBox({
  label,
  value,
  disabled,
  onCommit,
}: {
  label: string;
  value: string;
  disabled?: boolean;
  onCommit: (text: string) => void;
}) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const commit = () => {
    if (text !== value) onCommit(text);
  };
  return (
    <input
      aria-label={label}
      className={styles.input}
      value={text}
      disabled={disabled}
      onChange={(event) => setText(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit();
      }}
    />
  );
}

function TrackRow(props: {
  track: AudioTrackRow;
  settings: Settings;
  encodeEnabled: boolean;
  onSetOverride: (choice: AudioChoice | null) => Promise<void>;
}) {
  const { track, settings, encodeEnabled, onSetOverride } = props;
  const [busy, setBusy] = useState(false);
  const removed = track.status === "remove";
  const editing = track.has_override && !removed && encodeEnabled;
  const rowLabel = `Track ${track.number}`;
  const container = String(settings.container ?? "");
  const send = (choice: AudioChoice | null) => {
    setBusy(true);
    void onSetOverride(choice).finally(() => setBusy(false));
  };
  const meta = [track.language, trackKindLabels[track.role] ?? "", track.title].filter(Boolean).join(" · ");
  const source = [
    track.codec_name ?? track.codec,
    track.channels > 0 ? channelName(track.channels) : "",
    track.bitrate_kbps > 0 ? `${track.bitrate_kbps} kbps` : "",
  ]
    .filter(Boolean)
    .join(" · ");

  let output: ReactNode;
  if (editing) {
    const choice = track.choice;
    output = (
      <>
        <div className={styles.clear}>
          {track.output && <span className={styles.output}>{track.output}</span>}
          <span className={styles.overrideLabel}>One-off override · this file only</span>
        </div>
        <div className={styles.overrideGrid}>
          <AudioChoiceEditor
            rowLabel={rowLabel}
            choice={choice}
            source={track.channels}
            container={container}
            labelled
            disabled={busy}
            onChange={send}
          />
          <Labelled label="Samplerate" labelled>
            <select
              aria-label={`${rowLabel}: samplerate`}
              className={styles.select}
              value={choice.samplerate ?? "auto"}
              disabled={busy}
              onChange={(event) => send({ ...choice, samplerate: event.target.value })}
            >
              {samplerateOptions.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </Labelled>
          <Labelled label="Gain (dB)" labelled>
            <CommitBox
              label={`${rowLabel}: gain`}
              value={choice.gain ?? "0"}
              disabled={busy}
              onCommit={(gain) => send({ ...choice, gain })}
            />
          </Labelled>
          <Labelled label="DRC" labelled>
            <CommitBox
              label={`${rowLabel}: dynamic range compression`}
              value={choice.drc ?? "0"}
              disabled={busy}
              onCommit={(drc) => send({ ...choice, drc })}
            />
          </Labelled>
        </div>
      </>
    );
  } else if (removed) {
    output = <Badge>Removed</Badge>;
  } else if (!encodeEnabled) {
    output = <span className={styles.output}>Copied as it is</span>;
  } else if (!track.error) {
    output = (
      <>
        {track.output && <span className={styles.output}>{track.output}</span>}
        <span className={styles.origin}>From your {track.preference} preference</span>
      </>
    );
  }

  const status = removed ? (
    <span className={styles.hint}>
      {track.has_override
        ? "Your override is saved but not used — this track is set to remove in Organise."
        : "Set to remove in Organise. Keep it there to change how it's encoded."}
    </span>
  ) : track.status === "scanning" ? (
    <span className={styles.statusLine}>
      <Spinner /> Scanning — Organise may still set this to remove
    </span>
  ) : track.status === "pending" ? (
    <span className={styles.statusLine}>
      <Badge status="pending">Suggested</Badge> Kept, but not renamed or re-flagged until confirmed in Organise
    </span>
  ) : null;

  let action: ReactNode = null;
  if (track.has_override) {
    action = (
      <Button variant="tiny" disabled={busy} onClick={() => send(null)}>
        Remove override
      </Button>
    );
  } else if (encodeEnabled && !removed) {
    action = (
      <Button variant="tiny" disabled={busy} onClick={() => send(overrideFrom(track.choice, settings))}>
        Override for this file
      </Button>
    );
  }

  return (
    <div
      className={classNames(styles.row, styles.trackRow, removed && styles.removed, editing && styles.overridden)}
      role="row"
    >
      <div className={styles.trackCell} role="cell">
        <span className={styles.trackTitle}>{rowLabel}</span>
        {meta && <span className={styles.trackMeta}>{meta}</span>}
      </div>
      <div className={styles.sourceCell} role="cell">
        {source || "—"}
      </div>
      <div className={styles.outputCell} role="cell">
        {output}
        {status}
        {!removed && encodeEnabled && track.error && <span className={styles.error}>{track.error}</span>}
        {!removed &&
          encodeEnabled &&
          track.warnings.map((warning) => (
            <span key={warning} className={styles.warning}>
              {warning}
            </span>
          ))}
      </div>
      <div className={styles.actionCell} role="cell">
        {action}
      </div>
    </div>
  );
}

// The Audio tab: the batch's preferences per source layout and shared
// audio fields, then the selected file's tracks with their one-off overrides.
export function AudioChoicesView(props: AudioChoicesViewProps) {
  const {
    settings,
    path,
    fileName,
    refreshKey,
    loadTracks,
    locked,
    onPreferencesChange,
    onSharedFieldChange,
    onSetOverride,
  } = props;
  const [list, setList] = useState<AudioTrackList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [changes, setChanges] = useState(0);
  const request = useRef(0);
  const container = String(settings.container ?? "");
  const preferences = (settings.audio_preferences ?? {}) as Record<string, AudioChoice>;

  useEffect(() => {
    setList(null);
    setError(null);
  }, [path]);

  useEffect(() => {
    const mine = ++request.current;
    loadTracks(path).then(
      (answer) => {
        if (mine !== request.current) return;
        setList(answer);
        setError(null);
      },
      (failure: unknown) => {
        if (mine !== request.current) return;
        setError(errorText(failure));
      },
    );
  }, [path, refreshKey, changes, loadTracks]);

  useEffect(
    () => () => {
      request.current += 1;
    },
    [],
  );

  const setOverride = async (trackIndex: number, choice: AudioChoice | null) => {
    try {
      await onSetOverride(trackIndex, choice);
    } catch {
      // the list read again shows what is stored
    } finally {
      setChanges((count) => count + 1);
    }
  };

  let tracks: ReactNode;
  if (error !== null) tracks = <p className={styles.error}>{error}</p>;
  else if (list === null) tracks = <p className={styles.muted}>Loading tracks…</p>;
  else if (list.tracks.length === 0) tracks = <p className={styles.muted}>This file has no audio tracks.</p>;
  else
    tracks = (
      <div
        role="table"
        aria-label="Audio tracks"
        className={classNames(styles.table, locked && styles.locked)}
        inert={locked}
      >
        <div className={classNames(styles.row, styles.trackRow, styles.head)} role="row">
          <span role="columnheader">Track</span>
          <span role="columnheader">Source</span>
          <span role="columnheader">Output</span>
          <span role="columnheader" className={styles.visuallyHidden}>
            Override
          </span>
        </div>
        {list.tracks.map((track) => (
          <TrackRow
            key={track.track_index}
            track={track}
            settings={settings}
            encodeEnabled={list.encode_enabled}
            onSetOverride={(choice) => setOverride(track.track_index, choice)}
          />
        ))}
      </div>
    );

  return (
    <div className={styles.view}>
      <section className={styles.section}>
        <h3 className={styles.heading}>Your preset audio preferences</h3>
        <div role="table" aria-label="Audio preferences" className={styles.table}>
          <div className={classNames(styles.row, styles.prefRow, styles.head)} role="row">
            <span role="columnheader">Source</span>
            <span role="columnheader">Encode as</span>
            <span role="columnheader">Channels</span>
            <span role="columnheader">Bitrate</span>
          </div>
          {sourceLayouts.map((layout) => {
            const choice = preferences[layout.key] ?? { encoder: "copy", channels: "keep", bitrate: "160" };
            return (
              <div key={layout.key} className={classNames(styles.row, styles.prefRow)} role="row">
                <span className={styles.sourceLabel} role="cell">
                  {layout.label}
                  {layout.tip && <InfoTip tip={layout.tip} />}
                </span>
                <AudioChoiceEditor
                  rowLabel={layout.label}
                  choice={choice}
                  source={layout.channels}
                  container={container}
                  labelled={false}
                  onChange={(next) => onPreferencesChange({ ...preferences, [layout.key]: next })}
                />
              </div>
            );
          })}
        </div>
        <h4 className={styles.subheading}>Every encoded track</h4>
        <FieldGroups
          groups={sharedAudioFields}
          settings={settings}
          context={{ encoder_capabilities: {} }}
          onChange={onSharedFieldChange}
        />
      </section>
      <section className={classNames(styles.section, styles.tracksSection)}>
        <h3 className={styles.heading}>
          Tracks in <span className={styles.fileName}>{fileName || "this file"}</span>
        </h3>
        {list && !list.encode_enabled && (
          <p className={styles.note}>This file isn't set to compress — its audio tracks are copied as they are.</p>
        )}
        {tracks}
      </section>
    </div>
  );
}
