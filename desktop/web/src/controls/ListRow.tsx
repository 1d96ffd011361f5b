import type { CSSProperties, HTMLAttributes, ReactNode } from "react";
import { classNames } from "./Button";
import styles from "./ListRow.module.css";

export interface ListRowProps extends Omit<HTMLAttributes<HTMLDivElement>, "onSelect"> {
  label: ReactNode;
  meta?: ReactNode;
  action?: ReactNode;
  level?: number;
  expandable?: boolean;
  expanded?: boolean;
  selected?: boolean;
  pending?: boolean;
  onSelect?: () => void;
  onToggleExpand?: () => void;
  // The fold button's place in the Tab order (a list with one Tab stop
  // takes it out with -1); the browser's order when absent.
  toggleTabIndex?: number;
}

// The row's left indent in pixels for its level in the tree.
export function rowIndent(level: number): number {
  return 16 + 24 * level;
}

export function ListRow({
  label,
  meta,
  action,
  level = 0,
  expandable = false,
  expanded = false,
  selected = false,
  pending = false,
  onSelect,
  onToggleExpand,
  toggleTabIndex,
  className,
  style,
  onClick,
  ...rest
}: ListRowProps) {
  const indent = { ...style, "--qb-row-indent": `${rowIndent(level)}px` } as CSSProperties;
  return (
    <div
      className={classNames(styles.row, selected && styles.selected, pending && styles.pending, className)}
      style={indent}
      onClick={(event) => {
        onClick?.(event);
        if (expandable) onToggleExpand?.();
        onSelect?.();
      }}
      {...rest}
    >
      {expandable ? (
        // The fold's state sits on a button of its own, which the keyboard
        // reaches; its click goes on to the row, which folds it.
        <button type="button" className={styles.toggle} aria-expanded={expanded} tabIndex={toggleTabIndex}>
          <span className={styles.chevron} aria-hidden="true">
            {expanded ? "▾" : "▸"}
          </span>
          <span className={styles.label}>{label}</span>
        </button>
      ) : (
        <span className={styles.label}>{label}</span>
      )}
      {meta !== undefined && <span className={styles.meta}>{meta}</span>}
      {action !== undefined && (
        <span className={styles.action} onClick={(event) => event.stopPropagation()}>
          {action}
        </span>
      )}
    </div>
  );
}
