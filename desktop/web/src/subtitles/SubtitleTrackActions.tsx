import { useState } from "react";
import type { BridgeLike } from "../bridge/commands";
import type { TrackView } from "../bridge/records";
import { Button } from "../controls/Button";
import { useSessionStore } from "../session/SessionProvider";
import { SubtitleEditorDialog } from "./SubtitleEditorDialog";
import { SubtitleInspectorDialog } from "./SubtitleInspectorDialog";
import { canEditCues, trackDialogMeta, trackDialogTitle } from "./subtitleTrack";
import styles from "./SubtitleTrackActions.module.css";

export interface SubtitleTrackActionsProps {
  bridge: BridgeLike;
  path: string;
  track: TrackView;
  disabled?: boolean;
}

// The buttons that open a subtitle track's inspector and editor, and the
// open dialog bound to the session store.
export function SubtitleTrackActions({ bridge, path, track, disabled = false }: SubtitleTrackActionsProps) {
  const { store } = useSessionStore();
  const [open, setOpen] = useState<"inspect" | "edit" | null>(null);
  const title = trackDialogTitle(track);
  const meta = trackDialogMeta(track);
  const close = () => setOpen(null);
  const trackIndex = track.track_index;

  return (
    <div className={styles.actions}>
      <Button variant="tiny" disabled={disabled} onClick={() => setOpen("inspect")}>
        Inspect Subtitles
      </Button>
      {canEditCues(track) && (
        <Button variant="tiny" disabled={disabled} onClick={() => setOpen("edit")}>
          Edit subtitles
        </Button>
      )}
      {open === "inspect" && (
        <SubtitleInspectorDialog
          bridge={bridge}
          path={path}
          trackIndex={trackIndex}
          title={title}
          meta={meta}
          onReclassify={(kind) => {
            void store.updateTrackField(path, trackIndex, "verdict", kind).catch(() => {});
            close();
          }}
          onClose={close}
        />
      )}
      {open === "edit" && (
        <SubtitleEditorDialog
          title={title}
          meta={meta}
          onLoad={() => store.getSubtitleCuesForEdit(path, trackIndex)}
          onSave={(cues) => store.saveEditedSubtitle(path, trackIndex, cues)}
          onClose={close}
        />
      )}
    </div>
  );
}
