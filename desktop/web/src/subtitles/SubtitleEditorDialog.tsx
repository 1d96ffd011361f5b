import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import type { SubtitleCue } from "../bridge/records";
import { classNames } from "../controls/Button";
import { Tooltip } from "../controls/Tooltip";
import editor from "./CueEditor.module.css";
import { ListMessage, SaveFooter, SubtitleDialog, subtitleDialogStyles as styles } from "./SubtitleDialog";
import { cueStartText } from "./subtitleKinds";

export interface SubtitleEditorDialogProps {
  title: string;
  meta: string;
  onLoad: () => Promise<SubtitleCue[]>;
  onSave: (cues: SubtitleCue[]) => Promise<unknown>;
  onClose: () => void;
}

// Every cue of a text track, with a button to take each line out. Nothing
// is sent until Save; the cues go back exactly as they came, less the
// removed ones.
export function SubtitleEditorDialog({ title, meta, onLoad, onSave, onClose }: SubtitleEditorDialogProps) {
  const [cues, setCues] = useState<SubtitleCue[] | null>(null);
  const [removed, setRemoved] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const load = useRef(onLoad);

  useEffect(() => {
    let current = true;
    load.current().then(
      (list) => current && setCues(list),
      (failure: unknown) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
  }, []);

  // An empty track with nothing taken out has nothing to save: saving it
  // would only replace the track with an empty copy.
  const nothingToSave = cues === null || (cues.length === 0 && removed === 0);

  const save = () => {
    if (cues === null || nothingToSave) return;
    setSaving(true);
    setError(null);
    onSave(cues).then(onClose, (failure: unknown) => {
      setError(errorText(failure));
      setSaving(false);
    });
  };

  const footer = (
    <SaveFooter
      note="Removed lines aren't written until you save."
      saving={saving}
      nothingToSave={nothingToSave}
      onCancel={onClose}
      onSave={save}
    />
  );

  return (
    <SubtitleDialog
      title={`Edit subtitles — ${title}`}
      meta={meta}
      closeLabel="Close subtitle editor"
      onClose={onClose}
      footer={footer}
    >
      <div className={styles.cueList}>
        {error !== null && <ListMessage error>{error}</ListMessage>}
        {error === null && cues === null && <ListMessage>Loading…</ListMessage>}
        {cues !== null && cues.length === 0 && (
          <ListMessage>
            {removed > 0 ? "No lines left — every cue has been removed." : "This track has no lines."}
          </ListMessage>
        )}
        {cues?.map((cue, position) => {
          const start = cueStartText(cue.start_ms);
          return (
            <div key={position} className={classNames(styles.cueRow, editor.editRow)} data-testid="cue-row">
              <span className={styles.cueTime}>{start}</span>
              <span className={classNames(styles.cueText, editor.editText)}>{cue.text}</span>
              <Tooltip content="Remove this line">
                <button
                  type="button"
                  className={editor.removeLine}
                  aria-label={`Remove line at ${start}`}
                  onClick={() => {
                    setCues((list) => (list ? list.filter((_, at) => at !== position) : list));
                    setRemoved((count) => count + 1);
                  }}
                >
                  ×
                </button>
              </Tooltip>
            </div>
          );
        })}
      </div>
    </SubtitleDialog>
  );
}
