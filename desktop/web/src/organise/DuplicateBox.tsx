// The Duplicate box: which track this one copies, and where their words
// differ.

import type { TrackView } from "../bridge/records";
import { duplicateSentences, markDifference, type MarkedText } from "./trackDetail";
import styles from "./TrackDetailPane.module.css";

const shownDifferences = 3;

function Marked({ text }: { text: MarkedText }) {
  const parts: React.ReactNode[] = [];
  if (text.start) parts.push(text.start);
  if (text.marked)
    parts.push(
      <mark key="m" className={styles.differs}>
        {text.marked}
      </mark>,
    );
  if (text.end) parts.push(text.end);
  return (
    <span className={styles.wordingText}>
      {parts.map((part, at) => (
        <span key={at}>
          {at > 0 ? " " : ""}
          {part}
        </span>
      ))}
    </span>
  );
}

export function DuplicateBox({ track }: { track: TrackView }) {
  const differences = track.wording_differences ?? [];
  const more = differences.length - shownDifferences;
  return (
    <div className={styles.evidenceBox} data-testid="duplicate-box">
      <span className={styles.boxLabel}>Duplicate</span>
      {duplicateSentences(track).map((sentence) => (
        <span key={sentence} className={styles.boxRow}>
          {sentence}
        </span>
      ))}
      {differences.slice(0, shownDifferences).map((difference, at) => {
        const marked = markDifference(difference);
        return (
          <div key={at} className={styles.wording} data-testid="wording-difference">
            <span className={styles.wordingTime}>{difference.time}</span>
            <span className={styles.wordingSide}>Track {track.duplicate_of}</span>
            <Marked text={marked.original} />
            <span className={styles.wordingSide}>This track</span>
            <Marked text={marked.copy} />
          </div>
        );
      })}
      {more > 0 && <span className={styles.boxRow}>…and {more} more.</span>}
    </div>
  );
}
