import { Button } from "../controls/Button";
import styles from "./UpdateBanner.module.css";
import { downloadPercent, type Updater } from "./useUpdater";

// The floating card that offers a release and follows its download.
export function UpdateBanner({ updater }: { updater: Updater }) {
  const { status, update, progress, error, promptDismissed } = updater;
  const shown =
    !promptDismissed &&
    (status === "available" || status === "downloading" || status === "installing" || (status === "error" && update));
  if (!shown) return null;
  const percent = downloadPercent(progress);
  // Escape from inside the card does what its Later or Dismiss button does.
  const dismissable = status === "available" || status === "error";
  return (
    <section
      className={styles.card}
      role="status"
      aria-label="Update available"
      onKeyDown={(event) => {
        if (event.key === "Escape" && dismissable) updater.dismissPrompt();
      }}
    >
      <h2 className={styles.title}>Update available</h2>
      {status === "available" && update && (
        <>
          <p className={styles.text}>
            QuillBarrow {update.version} is available — you're on {update.currentVersion}.
          </p>
          <div className={styles.actions}>
            <Button variant="primary" onClick={() => void updater.installUpdate()}>
              Update now
            </Button>
            <Button onClick={updater.dismissPrompt}>Later</Button>
          </div>
        </>
      )}
      {status === "downloading" && (
        <>
          <p className={styles.text}>Downloading update{percent === null ? "…" : ` — ${percent}%`}</p>
          <div className={styles.progressTrack}>
            <div className={styles.progressFill} data-testid="update-progress" style={{ width: `${percent ?? 30}%` }} />
          </div>
        </>
      )}
      {status === "installing" && <p className={styles.text}>Installing update — QuillBarrow will restart shortly…</p>}
      {status === "error" && (
        <>
          <p className={styles.errorText}>{error}</p>
          <div className={styles.actions}>
            <Button onClick={() => void updater.installUpdate()}>Try again</Button>
            <Button onClick={updater.dismissPrompt}>Dismiss</Button>
          </div>
        </>
      )}
    </section>
  );
}

// What the native updater answers in a build made without an update
// address, and what the user is told instead.
export const noUpdateEndpointText = "Updater does not have any endpoints set.";
export const updatesNotBuiltInText =
  "This copy of QuillBarrow doesn't check for updates: it was built without an update address.";

// The words for a check that failed.
export function failedCheckText(error: string | null | undefined): string {
  return error === noUpdateEndpointText ? updatesNotBuiltInText : `Couldn't check for updates: ${error ?? ""}`;
}

// The About group's words for the updater's state.
export function aboutUpdateText(updater: Pick<Updater, "status" | "update" | "error">): string | null {
  switch (updater.status) {
    case "up_to_date":
      return "You're up to date.";
    case "available":
      return updater.update ? `Version ${updater.update.version} is available.` : null;
    case "downloading":
      return "Downloading update…";
    case "installing":
      return "Installing — QuillBarrow will restart shortly…";
    case "error":
      return failedCheckText(updater.error);
    default:
      return null;
  }
}
