// The detail column for one track: why it got its verdict, everything the
// user may decide about it, and its conversion to text. Every change is one
// update_track_field call; the pane redraws from the stored record.

import { useEffect, useState, type ReactNode } from "react";
import { errorText } from "../bridge/bridge";
import type { BridgeLike } from "../bridge/commands";
import type { SubtitleCue, TrackFlags, TrackView } from "../bridge/records";
import { Button } from "../controls/Button";
import { Chip } from "../controls/Chip";
import { SelectField } from "../controls/SelectField";
import { TextField } from "../controls/TextField";
import { useLanguageList } from "../settings/languages";
import { SubtitleEditorDialog } from "../subtitles/SubtitleEditorDialog";
import { SubtitleInspectorDialog } from "../subtitles/SubtitleInspectorDialog";
import { SyncSubtitlesDialog } from "../subtitles/SyncSubtitlesDialog";
import { trackDialogMeta, trackDialogTitle } from "../subtitles/subtitleTrack";
import { DuplicateBox } from "./DuplicateBox";
import { AccuracyWarning, SubtitleTools } from "./SubtitleTools";
import {
  conversionValue,
  encodeBox,
  flagChoices,
  languageName,
  languageOptions,
  metaLine,
  notReadLabel,
  notReadReason,
  pendingNote,
  ownEditsNote,
  unwrittenNote,
  heldBackNote,
  replacedNotes,
  reTimedText,
  roleChoices,
  suggestedLanguageText,
  verdictChips,
  type AudioTracksAnswer,
  type EncodeBox,
} from "./trackDetail";
import styles from "./TrackDetailPane.module.css";

export interface TrackConversion {
  done: number;
  total: number;
}

export interface TrackDetailPaneProps {
  bridge: BridgeLike;
  path?: string;
  track?: TrackView;
  edit: (field: string, value: unknown) => Promise<unknown>;
  scanTrack?: () => Promise<unknown>;
  lockedReason?: string;
  getAudioTracks?: (path: string) => Promise<AudioTracksAnswer>;
  fileAction?: ReactNode;
  // Shown at the top of the pane: the offer to copy the track choices.
  banner?: ReactNode;
  // The subtitle editor's reading and saving of this track's cues.
  loadCues?: () => Promise<SubtitleCue[]>;
  saveCues?: (cues: SubtitleCue[]) => Promise<unknown>;
  // The sync dialog's saving of this track's timing offset.
  saveOffset?: (offsetMs: number) => Promise<unknown>;
  conversion: TrackConversion | null;
  conversionError: string | null;
  otherConverting: boolean;
  readableLanguages: readonly string[] | null;
  onConvert: () => void;
}

// What the encoder makes of an audio track, read again whenever the track's
// fate changes; a failed read or a missing row shows nothing.
function useEncodeBox(props: TrackDetailPaneProps): EncodeBox | null {
  const { path, track, getAudioTracks } = props;
  const [box, setBox] = useState<EncodeBox | null>(null);
  const audio = track?.track_type === "audio";
  const trackIndex = track?.track_index;
  useEffect(() => {
    setBox(null);
    if (!audio || !path || trackIndex === undefined || !getAudioTracks) return;
    let live = true;
    getAudioTracks(path).then(
      (answer) => live && setBox(encodeBox(answer, trackIndex)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [audio, path, trackIndex, track?.action, track?.pending, getAudioTracks]);
  return box;
}

function Box({
  label,
  value,
  notes = [],
  warnings = [],
  children,
  testId,
}: {
  label: string;
  value?: ReactNode;
  notes?: ReactNode[];
  warnings?: string[];
  children?: ReactNode;
  testId?: string;
}) {
  return (
    <div className={styles.encodeBox} data-testid={testId}>
      <span className={styles.smallLabel}>{label}</span>
      {value !== undefined && <span className={styles.value}>{value}</span>}
      {notes.map((note, at) => (
        <span key={at} className={styles.note}>
          {note}
        </span>
      ))}
      {warnings.map((warning) => (
        <span key={warning} className={styles.warningLine}>
          {warning}
        </span>
      ))}
      {children}
    </div>
  );
}

export function TrackDetailPane(props: TrackDetailPaneProps) {
  const { bridge, path, track } = props;
  if (!path || !track) {
    return (
      <aside className={styles.pane} aria-label="Track details">
        <span className={styles.empty}>Select a track</span>
      </aside>
    );
  }
  return <TrackDetails {...props} path={path} track={track} bridge={bridge} />;
}

function TrackDetails(props: TrackDetailPaneProps & { path: string; track: TrackView }) {
  const { bridge, track, lockedReason } = props;
  const languages = useLanguageList(bridge);
  const [name, setName] = useState(track.name ?? "");
  const [editError, setEditError] = useState("");
  const [scanning, setScanning] = useState(false);
  const [scanError, setScanError] = useState("");
  const encode = useEncodeBox(props);
  const replaced = replacedNotes(track);
  const [dialog, setDialog] = useState<"inspect" | "edit" | "sync" | null>(null);

  const edit = (field: string, value: unknown) => {
    props.edit(field, value).then(
      () => setEditError(""),
      (error: unknown) => setEditError(errorText(error)),
    );
  };

  const scanTrack = () => {
    if (!props.scanTrack) return;
    setScanning(true);
    setScanError("");
    props.scanTrack().then(
      () => setScanning(false),
      (error: unknown) => {
        setScanning(false);
        setScanError(errorText(error));
      },
    );
  };

  const type = track.track_type === "audio" ? "audio" : "subtitle";
  const chips = verdictChips(track);
  const note = pendingNote(track);
  const writeNotes = [unwrittenNote(track), ownEditsNote(track), heldBackNote(track)].filter(
    (text): text is string => text !== null,
  );
  const suggestion = suggestedLanguageText(track, languages);
  const reTimed = type === "subtitle" ? reTimedText(track.sync_offset_ms) : null;
  const converting = props.conversion !== null;
  const evidence = track.evidence ?? [];
  const flags: Partial<TrackFlags> = track.flags ?? {};

  return (
    <aside className={styles.pane} aria-label="Track details" data-testid="track-detail">
      {props.banner}
      {lockedReason && <div className={styles.lockedNote}>{lockedReason}</div>}
      {props.fileAction}
      <div className={lockedReason ? styles.lockedContent : styles.content} inert={Boolean(lockedReason)}>
        <TextField
          label="Name"
          value={name}
          onChange={(event) => setName(event.target.value)}
          onBlur={() => {
            if (name !== (track.name ?? "")) edit("name", name);
          }}
        />
        <span className={styles.meta} data-testid="track-meta">
          {metaLine(track)}
        </span>
        {editError && (
          <div className={styles.errorLine} role="alert">
            {editError}
          </div>
        )}

        {encode && (
          <Box
            testId="encode-box"
            label="Encoded as"
            value={encode.value}
            notes={[encode.note]}
            warnings={encode.warnings}
          />
        )}

        {track.scanned === false && props.scanTrack && (
          <div className={styles.evidenceBox} data-testid="not-read-box">
            <span className={styles.boxLabel}>{notReadLabel(track)}</span>
            <span className={styles.boxRow}>{notReadReason(track)}</span>
            <div className={styles.chipRow}>
              <Button variant="tiny" disabled={scanning} onClick={scanTrack}>
                {scanning ? "Scanning…" : "Scan this track"}
              </Button>
            </div>
            {scanError && (
              <span className={styles.errorLine} role="alert">
                {scanError}
              </span>
            )}
          </div>
        )}

        {note && (
          <div className={styles.pendingNote} data-testid="pending-note">
            {note}
          </div>
        )}

        {writeNotes.map((text) => (
          <div key={text} className={styles.pendingNote} data-testid="write-note">
            {text}
          </div>
        ))}

        {track.duplicate_of !== undefined && track.duplicate_of !== null && <DuplicateBox track={track} />}

        <div className={styles.group}>
          <span className={styles.heading}>Verdict</span>
          <div className={styles.chipRow}>
            <Chip active={chips.keep} onToggle={() => edit("action", false)}>
              Keep
            </Chip>
            <Chip active={chips.remove} onToggle={() => edit("action", true)}>
              Remove
            </Chip>
          </div>
        </div>

        <SelectField
          label="Role"
          value={track.verdict ?? ""}
          options={[...roleChoices[type]]}
          onChange={(event) => edit("verdict", event.target.value)}
        />

        {suggestion && track.suggested_language && (
          <div className={styles.evidenceBox} data-testid="language-box">
            <span className={styles.boxLabel}>Language</span>
            <span className={styles.boxRow}>{suggestion}</span>
            <div className={styles.chipRow}>
              <Button variant="tiny" onClick={() => edit("language", track.suggested_language!.code)}>
                Use {languageName(track.suggested_language.code, languages)}
              </Button>
            </div>
          </div>
        )}

        <SelectField
          label="Language"
          value={track.language ?? ""}
          options={languageOptions(track.language ?? "", languages)}
          onChange={(event) => edit("language", event.target.value)}
        />

        <div className={styles.group}>
          <span className={styles.heading}>Flags</span>
          <div className={styles.chipRow}>
            {flagChoices[type].map((flag) => (
              <Chip key={flag.key} active={flags[flag.key] === true} onToggle={(on) => edit(`flag:${flag.key}`, on)}>
                {flag.label}
              </Chip>
            ))}
          </div>
        </div>

        {type === "subtitle" && (
          <SubtitleTools
            track={track}
            convert={{
              converting,
              otherConverting: props.otherConverting,
              readableLanguages: props.readableLanguages,
              onConvert: props.onConvert,
            }}
            dialogs={{
              onInspect: () => setDialog("inspect"),
              onEdit: () => setDialog("edit"),
              onSync: props.path && props.saveOffset ? () => setDialog("sync") : undefined,
            }}
          />
        )}

        {props.conversion && (
          <Box
            testId="conversion-box"
            label="Converting to text"
            value={conversionValue(props.conversion.done, props.conversion.total)}
            notes={["About half a minute for a film. You can carry on meanwhile."]}
          />
        )}
        {!converting && props.conversionError && (
          <Box testId="conversion-error" label="Couldn't convert to text" notes={[props.conversionError]} />
        )}
        {type === "subtitle" && track.converted_from !== undefined && track.converted_from !== null && (
          <Box
            testId="converted-box"
            label="Converted to text"
            value={`Read from the picture subtitles of track ${track.converted_from}`}
            notes={["It takes that track's place when you Apply or encode."]}
          >
            <AccuracyWarning />
          </Box>
        )}
        {type === "subtitle" && replaced && (
          <Box testId="replaced-box" label="Replaced" value={replaced.value} notes={[replaced.note]} />
        )}
        {reTimed && (
          <Box
            testId="retimed-box"
            label="Re-timed"
            value={reTimed}
            notes={["Written when you Apply or encode this file. Change it with Sync subtitles."]}
          />
        )}

        <div className={styles.evidenceBox} data-testid="evidence-box">
          <span className={styles.boxLabel}>Evidence</span>
          {evidence.length === 0 ? (
            <span className={styles.boxRow}>No evidence recorded.</span>
          ) : (
            evidence.map((line, at) => (
              <span key={at} className={styles.boxRow}>
                {line}
              </span>
            ))
          )}
        </div>
      </div>
      {dialog === "inspect" && (
        <SubtitleInspectorDialog
          bridge={bridge}
          path={props.path}
          trackIndex={track.track_index}
          title={trackDialogTitle(track)}
          meta={trackDialogMeta(track)}
          onReclassify={(kind) => {
            edit("verdict", kind);
            setDialog(null);
          }}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === "edit" && props.loadCues && props.saveCues && (
        <SubtitleEditorDialog
          title={trackDialogTitle(track)}
          meta={trackDialogMeta(track)}
          onLoad={props.loadCues}
          onSave={props.saveCues}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === "sync" && props.path && props.saveOffset && (
        <SyncSubtitlesDialog
          bridge={bridge}
          path={props.path}
          trackIndex={track.track_index}
          title={trackDialogTitle(track)}
          meta={trackDialogMeta(track)}
          onSave={props.saveOffset}
          onClose={() => setDialog(null)}
        />
      )}
    </aside>
  );
}
