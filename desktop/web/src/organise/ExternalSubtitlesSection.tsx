// "+ Add subtitle" under a file: attaches a subtitle file chosen in the
// open dialog as a new track of that file.

import { useState } from "react";
import { errorText } from "../bridge/bridge";
import type { BridgeLike } from "../bridge/commands";
import { Button } from "../controls/Button";
import { chooseSubtitleFile } from "../shell/platform";
import styles from "./ExternalSubtitlesSection.module.css";

export interface ExternalSubtitlesSectionProps {
  bridge: BridgeLike;
  attach: (subtitlePath: string) => Promise<unknown>;
  // The list pane lets only the file holding its Tab stop offer these buttons to Tab.
  tabIndex?: number;
}

export function ExternalSubtitlesSection({ bridge, attach, tabIndex }: ExternalSubtitlesSectionProps) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const upload = async () => {
    setError("");
    try {
      const chosen = await chooseSubtitleFile(bridge);
      if (!chosen) return;
      setBusy(true);
      await attach(chosen);
      setOpen(false);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={styles.section} data-testid="external-subtitles">
      {open ? (
        <div className={styles.open}>
          <div className={styles.buttons}>
            <Button variant="tiny" tabIndex={tabIndex} disabled={busy} onClick={() => void upload()}>
              Upload file…
            </Button>
            <Button
              variant="tiny"
              tabIndex={tabIndex}
              onClick={() => {
                setOpen(false);
                setError("");
              }}
            >
              Cancel
            </Button>
          </div>
          {error && (
            <span className={styles.error} role="alert">
              {error}
            </span>
          )}
        </div>
      ) : (
        <button type="button" className={styles.add} tabIndex={tabIndex} onClick={() => setOpen(true)}>
          + Add subtitle
        </button>
      )}
    </div>
  );
}
