import { memo } from "react";
import type { SessionFileRecord } from "../bridge/records";
import { Badge } from "../controls/Badge";
import { countText, durationText, fileName } from "../format/text";
import { useSessionFile, useSessionPaths, useSessionSelector } from "./SessionProvider";
import styles from "./SessionFileList.module.css";

// One file as the scanner last reported it; it alone redraws when its
// record changes.
export const SessionFileRow = memo(function SessionFileRow({ path }: { path: string }) {
  const file = useSessionFile(path);
  return file ? <FileRow file={file} /> : null;
});

function FileRow({ file }: { file: SessionFileRecord }) {
  const tracks = file.tracks ?? [];
  const reading = tracks.filter((track) => track.scanning === true).length;
  return (
    <li className={styles.fileRow} data-path={file.path}>
      <div className={styles.fileMain}>
        <span className={styles.fileName}>{fileName(file.path)}</span>
        <span className={styles.filePath}>{file.path}</span>
        {file.error ? <span className={styles.fileError}>{file.error}</span> : null}
      </div>
      <div className={styles.fileMeta}>
        {file.container ? <span className={styles.mono}>{file.container}</span> : null}
        {typeof file.duration_ms === "number" ? (
          <span className={styles.mono}>{durationText(file.duration_ms)}</span>
        ) : null}
        {!file.error ? <span>{countText(tracks.length, "track", "tracks")}</span> : null}
        {file.error ? (
          <Badge status="remove">Unreadable</Badge>
        ) : file.analyzing || reading > 0 ? (
          <Badge status="pending">Reading</Badge>
        ) : (
          <Badge status="keep">Ready</Badge>
        )}
      </div>
    </li>
  );
}

export function SessionFileList() {
  const scanning = useSessionSelector((state) => state.scanning);
  const skipped = useSessionSelector((state) => state.skipped);
  const paths = useSessionPaths();
  return (
    <section className={styles.list} aria-label="Files">
      <div className={styles.summary}>
        <span data-testid="file-count">{countText(paths.length, "file", "files")}</span>
        {scanning ? <span className={styles.scanning}>Scanning…</span> : null}
        {skipped.length > 0 ? (
          <span className={styles.skipped}>{countText(skipped.length, "item skipped", "items skipped")}</span>
        ) : null}
      </div>
      <ul className={styles.files}>
        {paths.map((path) => (
          <SessionFileRow key={path} path={path} />
        ))}
      </ul>
    </section>
  );
}
