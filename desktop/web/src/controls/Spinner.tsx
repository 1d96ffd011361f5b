import styles from "./Spinner.module.css";

// A small turning ring, hidden from assistive technology.
export function Spinner() {
  return <span className={styles.spinner} aria-hidden="true" />;
}
