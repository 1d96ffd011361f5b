// The list pane as one Tab stop: which row holds it, and what a row needs to
// take the focus.

import type { KeyboardEvent } from "react";
import type { SessionFileRecord } from "../bridge/records";
import { isExpanded } from "./organiseModel";
import type { KeyboardRow } from "./trackTableModel";

export type Selection =
  | { kind: "track"; path: string; trackIndex: number; reachedBySettling?: boolean }
  | { kind: "rename"; path: string }
  | null;

export type TabStop = { kind: "track"; path: string; trackIndex: number } | { kind: "rename"; path: string };

// The list is one Tab stop: the selected row while the list shows it, else
// the first track row, else the first rename row. The arrows move within.
export function tabStop(
  selection: Selection,
  shown: readonly SessionFileRecord[],
  rows: ReadonlyMap<string, boolean>,
  trackRows: readonly KeyboardRow[],
): TabStop | null {
  const open = shown.filter((file) => !file.error && isExpanded(rows, file.path));
  if (
    selection?.kind === "track" &&
    trackRows.some((r) => r.path === selection.path && r.trackIndex === selection.trackIndex)
  )
    return selection;
  if (selection?.kind === "rename" && open.some((file) => file.path === selection.path && file.rename))
    return selection;
  const first = trackRows[0];
  if (first) return { kind: "track", path: first.path, trackIndex: first.trackIndex };
  const named = open.find((file) => file.rename);
  return named ? { kind: "rename", path: named.path } : null;
}

// A row the focus can reach: by Tab when it is the list's stop, else by the
// arrows and the pointer; Enter or Space on it selects it.
export function rowFocus(isStop: boolean, selected: boolean) {
  return {
    tabIndex: isStop ? 0 : -1,
    "data-row-selected": selected ? "true" : "false",
    onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => {
      if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
      event.preventDefault();
      event.currentTarget.click();
    },
  };
}
