// The row of tools under a subtitle track: the inspector, the editor and
// converting a picture track to text and the sync preview, each offered by
// subtitleToolOffers (which never offers the editor for a track that was
// not read, and disables the sync preview for one).

import { Button } from "../controls/Button";
import { WarningIcon } from "../controls/icons";
import { Tooltip } from "../controls/Tooltip";
import type { TrackView } from "../bridge/records";
import { accuracyWarning, languageReadable, subtitleToolOffers } from "./trackDetail";
import styles from "./TrackDetailPane.module.css";

export interface ConvertControl {
  converting: boolean;
  otherConverting: boolean;
  readableLanguages: readonly string[] | null;
  onConvert: () => void;
}

export function AccuracyWarning({ small = false }: { small?: boolean }) {
  return (
    <span className={small ? styles.tipWarning : styles.accuracyWarning}>
      <span className={styles.warningIcon}>
        <WarningIcon size={small ? 12 : 14} />
      </span>
      <span>{accuracyWarning}</span>
    </span>
  );
}

// Opens the track's inspector, editor or sync preview.
export interface SubtitleDialogControl {
  onInspect: () => void;
  onEdit: () => void;
  onSync?: () => void;
}

export function SubtitleTools({
  track,
  convert,
  dialogs,
}: {
  track: TrackView;
  convert: ConvertControl;
  dialogs?: SubtitleDialogControl;
}) {
  const offers = subtitleToolOffers(track);
  const inspect = offers.inspect && dialogs !== undefined;
  const edit = offers.edit && dialogs !== undefined;
  const syncOffer = offers.sync && dialogs?.onSync !== undefined;
  if (!offers.convert && !inspect && !edit && !syncOffer) return null;
  const readable = languageReadable(track, convert.readableLanguages);
  const tip = convert.otherConverting ? (
    "Another track is being converted"
  ) : (
    <>
      Reads the text out of every picture, and puts a text (SRT) track in this one's place when you Apply or encode.
      Plex plays text subtitles without transcoding.
      {readable && !convert.converting && <AccuracyWarning small />}
    </>
  );
  return (
    <>
      <div className={styles.chipRow}>
        {inspect && (
          <Button variant="tiny" onClick={dialogs.onInspect}>
            Inspect Subtitles
          </Button>
        )}
        {edit && (
          <Button variant="tiny" onClick={dialogs.onEdit}>
            Edit subtitles
          </Button>
        )}
        {syncOffer && (
          <Tooltip content={offers.syncEnabled ? false : "Scan this track first"}>
            <Button variant="tiny" disabled={!offers.syncEnabled} onClick={dialogs.onSync}>
              Sync subtitles
            </Button>
          </Tooltip>
        )}
        {offers.convert && (
          <Tooltip content={tip}>
            <Button
              variant="tiny"
              disabled={convert.converting || convert.otherConverting || !readable}
              onClick={convert.onConvert}
            >
              {convert.converting ? "Converting…" : "Convert to text"}
            </Button>
          </Tooltip>
        )}
      </div>
      {offers.convert && !readable && (
        <span className={styles.note}>Convert to text can only read English picture subtitles for now.</span>
      )}
    </>
  );
}
