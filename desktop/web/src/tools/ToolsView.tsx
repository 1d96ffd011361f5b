import { LibraryHealthCheckView, type HealthCheckViewProps } from "./LibraryHealthCheckView";
import styles from "./ToolsView.module.css";

// The Tools page: the list of tools on the left (one, always selected) and
// the library health check on the right.
export function ToolsView(props: HealthCheckViewProps) {
  return (
    <div className={styles.tools}>
      <div className={styles.split}>
        <nav className={styles.pane} aria-label="Tools">
          <h2 className={styles.heading}>Tools</h2>
          <ul className={styles.list}>
            <li>
              <button type="button" className={styles.tool} aria-current="page">
                <span className={styles.toolName}>Library health check</span>
                <span className={styles.toolLine}>Find what Plex will get wrong, without changing anything</span>
              </button>
            </li>
          </ul>
        </nav>
        <LibraryHealthCheckView {...props} />
      </div>
    </div>
  );
}
