import { useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import { call, type BridgeLike } from "../bridge/commands";
import type { SubtitleInspection } from "../bridge/records";
import { Chip } from "../controls/Chip";
import { subtitleKinds, type SubtitleKind } from "../format/trackKinds";
import { ListMessage, SubtitleDialog, subtitleDialogStyles as styles } from "./SubtitleDialog";

export interface SubtitleInspectorDialogProps {
  bridge: BridgeLike;
  path: string;
  trackIndex: number;
  title: string;
  meta: string;
  onReclassify: (kind: SubtitleKind) => void;
  onClose: () => void;
}

// A sample of the track's cues as the scan read them, and the chips that
// reclassify the track. The dialog itself changes nothing.
export function SubtitleInspectorDialog({
  bridge,
  path,
  trackIndex,
  title,
  meta,
  onReclassify,
  onClose,
}: SubtitleInspectorDialogProps) {
  const [inspection, setInspection] = useState<SubtitleInspection | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setInspection(null);
    setError(null);
    call(bridge, "inspect_subtitle_track", { path, trackIndex }).then(
      (answer) => current && setInspection(answer),
      (failure: unknown) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
  }, [bridge, path, trackIndex]);

  return (
    <SubtitleDialog title={title} meta={meta} closeLabel="Close subtitle inspector" onClose={onClose}>
      <div className={styles.cueList}>
        {error !== null && <ListMessage error>{error}</ListMessage>}
        {error === null && inspection === null && <ListMessage>Loading…</ListMessage>}
        {inspection !== null && inspection.cues.length === 0 && <ListMessage>No cues to show.</ListMessage>}
        {inspection?.cues.map((cue, position) => (
          <div key={position} className={styles.cueRow} data-testid="cue-row">
            <span className={styles.cueTime}>{cue.time}</span>
            <span className={styles.cueText}>{cue.text}</span>
          </div>
        ))}
      </div>
      <div className={styles.reclassify}>
        <span className={styles.reclassifyLabel}>Reclassify as:</span>
        {subtitleKinds.map((kind) => (
          <Chip
            key={kind.value}
            active={inspection?.current_kind === kind.value}
            onClick={() => onReclassify(kind.value)}
          >
            {kind.label}
          </Chip>
        ))}
      </div>
    </SubtitleDialog>
  );
}
