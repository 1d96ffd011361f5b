// The row of tools under a subtitle track. Converting a picture track to
// text lives here; the inspector, the editor and the sync preview join this
// row as their dialogs arrive, each offered by subtitleToolOffers (which
// never offers the editor for a track that was not read).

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

export function SubtitleTools({ track, convert }: { track: TrackView; convert: ConvertControl }) {
  const offers = subtitleToolOffers(track);
  if (!offers.convert) return null;
  const readable = languageReadable(track, convert.readableLanguages);
  const tip = convert.otherConverting ? (
    "Another track is being converted"
  ) : (
    <>
      Reads the text out of every picture, and puts a text (SRT) track in this one's place when you Apply or encode. Plex plays text
      subtitles without transcoding.
      {readable && !convert.converting && <AccuracyWarning small />}
    </>
  );
  return (
    <>
      <div className={styles.chipRow}>
        <Tooltip content={tip}>
          <Button variant="tiny" disabled={convert.converting || convert.otherConverting || !readable} onClick={convert.onConvert}>
            {convert.converting ? "Converting…" : "Convert to text"}
          </Button>
        </Tooltip>
      </div>
      {!readable && <span className={styles.note}>Convert to text can only read English picture subtitles for now.</span>}
    </>
  );
}
