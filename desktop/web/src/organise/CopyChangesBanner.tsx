import { Button } from "../controls/Button";
import { Tooltip } from "../controls/Tooltip";
import { copyButtonLabel, copyLead, copiedLine, stillReadingLine } from "./copyOffer";
import styles from "./CopyChangesBanner.module.css";

export interface CopyChangesBannerProps {
  count: number;
  noun: "episode" | "file";
  names: readonly string[];
  copiedCount: number | null;
  stillReading: number;
  busy: boolean;
  failure: string | null;
  onCopy: () => void;
}

// The offer to copy the track decisions made on one file onto the other
// files with the same track layout.
export function CopyChangesBanner({
  count,
  noun,
  names,
  copiedCount,
  stillReading,
  busy,
  failure,
  onCopy,
}: CopyChangesBannerProps) {
  if (count <= 0 && copiedCount === null) return null;
  return (
    <section className={styles.banner} aria-label="Copy your changes" data-testid="copy-banner">
      <div className={styles.label}>Copy your changes</div>
      {count > 0 ? (
        <>
          <div className={styles.leadRow}>
            <Tooltip content={<span className={styles.names}>{names.join("\n")}</span>}>
              <span className={styles.lead} tabIndex={0}>
                {copyLead(count, noun)}
              </span>
            </Tooltip>
            <Button variant="primary" className={styles.copyButton} disabled={busy} onClick={onCopy}>
              {copyButtonLabel(count)}
            </Button>
          </div>
          <div className={styles.note}>
            Every change you made to this {noun}'s tracks, all at once, each on the same track in the others: Keep or
            Remove, names, languages, flags and verdicts. Everything else in them stays as it is, filename included.
          </div>
        </>
      ) : (
        <div className={styles.lead}>{copiedLine(copiedCount ?? 0, noun)}</div>
      )}
      {failure !== null && (
        <div className={styles.failure} role="alert">
          {`The changes weren't copied: ${failure}`}
        </div>
      )}
      {stillReading > 0 && <div className={styles.note}>{stillReadingLine(stillReading, noun)}</div>}
    </section>
  );
}
