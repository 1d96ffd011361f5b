import { useEffect, useState } from "react";
import { call, followReconnect, type BridgeLike } from "../bridge/commands";
import { Button } from "../controls/Button";
import styles from "./StartupNotices.module.css";

// The notices not yet dismissed, in the order the native side gave them.
export function noticesToShow(notices: readonly string[], dismissed: ReadonlySet<string>): string[] {
  return notices.filter((notice) => !dismissed.has(notice));
}

// What the native side's start-up has to tell the user (files of edits
// that were interrupted and left as they are, or not put back yet), read
// once the page is up and again after a lost connection comes back (a
// restart may have more to say); a failed read shows nothing.
export function useStartupNotices(bridge: BridgeLike): string[] {
  const [notices, setNotices] = useState<string[]>([]);
  useEffect(() => {
    let current = true;
    const read = () =>
      call(bridge, "get_startup_notices", {}).then(
        (found) => current && setNotices(found),
        () => undefined,
      );
    void read();
    const stop = followReconnect(bridge, () => void read());
    return () => {
      current = false;
      stop();
    };
  }, [bridge]);
  return notices;
}

// The card that shows them until it is dismissed.
export function StartupNotices({ bridge }: { bridge: BridgeLike }) {
  const notices = useStartupNotices(bridge);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(new Set());
  const shown = noticesToShow(notices, dismissed);
  if (shown.length === 0) return null;
  const dismiss = () => setDismissed(new Set([...dismissed, ...shown]));
  return (
    <section
      className={styles.card}
      role="status"
      aria-label="Interrupted edits"
      onKeyDown={(event) => {
        if (event.key === "Escape") dismiss();
      }}
    >
      <h2 className={styles.title}>{shown.length === 1 ? "An interrupted edit" : "Interrupted edits"}</h2>
      <ul className={styles.list}>
        {shown.map((notice) => (
          <li key={notice} className={styles.text}>
            {notice}
          </li>
        ))}
      </ul>
      <div className={styles.actions}>
        <Button onClick={dismiss}>Dismiss</Button>
      </div>
    </section>
  );
}
